/*
 * Implements the log-in rules, the account check and password change at the home site, the SYSUSE
 * profile rows and the forced exit. Both site calls first resolve the home site into the session,
 * then send a form whose body joins the site code and fields with "^" through exchangeWithSite,
 * and the answer reader's result decides the outcome. Each SYSUSE helper opens its own DbSession
 * and treats a database that does not open as failure or no data.
 */
#include "account/login.h"

#include "client/session.h"
#include "protocol/answer_readers.h"
#include "account/datachannel.h"
#include "account/homesite.h"
#include "account/siteexchange.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "client/clientui.h"
#include "client/exitcodes.h"
#include "store/db.h"
#include "store/keyed.h"

namespace qv {

const char kPasswordMark[] = "********";

namespace {
// These are bounds in seconds handed to the exchange: the log-in sets only a connect bound, while
// the password change sets both.
constexpr double kHomeConnectSeconds = 21;
constexpr double kPasswordConnectSeconds = 11;
constexpr double kPasswordAnswerSeconds = 21;

bool isDoubleByte(QChar c)
{
    // Counts only a non-ASCII character whose GBK encoding is two bytes.
    return c.unicode() > 0x7f && gbkLength(QString(c)) == 2;
}

RuleResult fail(const QString &message, const QString &text)
{
    // Every failing rule offers the trimmed text without its last character, so "AB12c" becomes
    // "AB12".
    return {false, message, dropLastCharacter(text)};
}
} // namespace

QString dropLastCharacter(const QString &text)
{
    QString t = trimBlanks(text);
    if (!t.isEmpty())
        t.chop(1);
    return t;
}

RuleResult byteLengthRule(const QString &text, int maxBytes)
{
    // Counted in GBK bytes: "中A" is 3 bytes, so it passes a maxBytes of 3 and fails one of 2.
    if (gbkLength(trimBlanks(text)) > maxBytes)
        return fail(QStringLiteral("输入太长!"), text);
    return {};
}

RuleResult loginAccountRule(const QString &text)
{
    const QString t = trimBlanks(text);
    // Characters are checked before length, so lowercase "abc" fails as illegal rather than too
    // long; an empty text passes.
    for (const QChar c : t) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z')))
            return fail(QStringLiteral("输入字符非法,请区分字母大小写!"), text);
    }
    // Every accepted character is one byte, so at most five are allowed: "ABCDE" passes and
    // "ABCDEF" fails.
    if (gbkLength(t) >= 6)
        return fail(QStringLiteral("输入太长!"), text);
    return {};
}

RuleResult loginNameRule(const QString &text)
{
    const QString t = trimBlanks(text);
    for (const QChar c : t) {
        const ushort u = c.unicode();
        const bool ok = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')
            || isDoubleByte(c);
        if (!ok)
            return fail(QStringLiteral("输入字符非法!  "), text);
    }
    if (gbkLength(t) > 10)
        return fail(QStringLiteral("输入太长!"), text);
    // This test uses the untrimmed text, and a blank inside the trimmed text has already failed
    // the character check. An all-blank text empties the box instead of shortening it.
    if (text.contains(QLatin1Char(' '))) {
        if (t.isEmpty())
            return {false, QStringLiteral("不能有空格!"), QString()};
        return fail(QStringLiteral("不能有空格!"), text);
    }
    // "系统信息" passes the earlier checks (four double-byte characters, 8 bytes), so it needs its own
    // rule.
    if (text.contains(QStringLiteral("系统信息")))
        return fail(QStringLiteral("不能含系统信息!"), text);
    return {};
}

RuleResult loginPasswordRule(const QString &text)
{
    return byteLengthRule(text, 10);
}

LoginCheck checkAtHomeSite(ClientSession &session, QvSocket *socket, const QString &account, const QString &password,
                           const std::function<void()> &stationStored)
{
    if (!findHomeSite(session, trimBlanks(account)))
        return LoginCheck::NoHomeSite;
    LoginAnswerReader reader;
    SiteRequest request;
    request.host = session.homeHost;
    request.lines = buildRequestLines(RequestShape::ComputedForm, request.host, session.homePath,
                                      QLatin1String(page::kUselog),
                                      session.siteCode + QLatin1Char('^') + account + QLatin1Char('^') + password);
    request.connectSeconds = kHomeConnectSeconds;
    // The reader decides when the exchange is finished; after each chunk, the records read so far
    // are taken, and each one storeStationRecord accepts runs stationStored.
    const SiteOutcome outcome = exchangeWithSite(socket, request, reader, [&] { return reader.finished(); }, [&] {
        for (const QString &record : reader.takeRecords()) {
            if (storeStationRecord(record) && stationStored)
                stationStored();
        }
    });
    // Only a failed connection has its own result; any other outcome is judged by what the reader
    // saw, and a reader still Waiting becomes NoAnswer.
    if (outcome == SiteOutcome::NoConnection)
        return LoginCheck::NoConnection;

    switch (reader.result()) {
    case LoginAnswerReader::Result::Refused:
        return LoginCheck::Refused;
    case LoginAnswerReader::Result::Accepted:
        return LoginCheck::Accepted;
    case LoginAnswerReader::Result::Waiting:
        break;
    }
    return LoginCheck::NoAnswer;
}

PasswordChange changePasswordAtSite(ClientSession &session, QvSocket *s, const QString &account, const QString &oldPassword,
                                    const QString &newPassword)
{
    if (!findHomeSite(session, trimBlanks(account)))
        return PasswordChange::NoHomeSite;
    // The connecting window appears only once the home site is known and is hidden whatever the
    // exchange's outcome.
    ClientUi::of(session.ui).showConnecting();
    PasswordChangeReader reader;
    SiteRequest request;
    request.host = session.homeHost;
    request.lines = buildRequestLines(RequestShape::ComputedForm, request.host, session.homePath,
                                      QLatin1String(page::kGmm),
                                      session.siteCode + QLatin1Char('^') + account + QLatin1Char('^')
                                          + oldPassword + QLatin1Char('^') + newPassword);
    request.connectSeconds = kPasswordConnectSeconds;
    request.answerSeconds = kPasswordAnswerSeconds;
    const SiteOutcome outcome = exchangeWithSite(
        s, request, reader, [&] { return reader.result() != PasswordChangeReader::Result::Waiting; });
    ClientUi::of(session.ui).hideConnecting();
    // Any outcome but Answered is NoAnswer; after an answer, every result other than Changed
    // counts as Refused.
    if (outcome != SiteOutcome::Answered)
        return PasswordChange::NoAnswer;
    return reader.result() == PasswordChangeReader::Result::Changed ? PasswordChange::Changed
                                                                    : PasswordChange::Refused;
}

QString loginCheckMessage(LoginCheck check)
{
    switch (check) {
    case LoginCheck::NoHomeSite:
        return QStringLiteral("此帐号没有找到主宿HTM,请更新 ZHFP.LDA 文件!");
    case LoginCheck::NoConnection:
        return QStringLiteral("连接失败，可能线路太忙，请重试！");
    case LoginCheck::NoAnswer:
        return QStringLiteral("接连继线!");
    case LoginCheck::Refused:
        return QStringLiteral("登入失败，请检查帐号和密码是否正确!");
    case LoginCheck::Accepted:
        break;
    }
    return QString();
}

bool storeLoginRow(const QString &account, const QString &displayName)
{
    DbSession session(DbFile::StrSysU);
    if (!session.isOpen())
        return false;
    QVariantMap values;
    values.insert(QStringLiteral("zh"), account);
    values.insert(QStringLiteral("YHM"), displayName);
    values.insert(QStringLiteral("yhmm"), QString::fromLatin1(kPasswordMark));
    // The row is found by the trimmed account, but zh is written as given; the result is false
    // when the database does not open or upsert returns no value.
    return upsert(session.db(), QStringLiteral("SYSUSE"), {{QStringLiteral("zh"), trimBlanks(account)}}, values)
        .has_value();
}

QString lastDisplayName(const QString &account)
{
    if (trimBlanks(account).isEmpty())
        return QString();
    DbSession session(DbFile::StrSysU);
    if (!session.isOpen())
        return QString();
    const auto r = findRow(session.db(), QStringLiteral("SYSUSE"), {{QStringLiteral("zh"), trimBlanks(account)}});
    return r ? trimBlanks(fieldText(*r, QStringLiteral("YHM"))) : QString();
}

QString onlyLoggedInAccount()
{
    DbSession session(DbFile::StrSysU);
    if (!session.isOpen())
        return QString();
    const QList<QVariantMap> all = rows(session.db(), QStringLiteral("SYSUSE"));
    return all.size() == 1 ? trimBlanks(fieldText(all.first(), QStringLiteral("zh"))) : QString();
}

bool lockSys(const QString &account)
{
    DbSession session(DbFile::StrSysU);
    if (!session.isOpen())
        return false;
    // True only when deleteFound removed a row; a database that does not open gives false.
    return deleteFound(session.db(), QStringLiteral("SYSUSE"), {{QStringLiteral("zh"), trimBlanks(account)}});
}

QString forcedExitText()
{
    return QStringLiteral("有其它用户正在使用你的帐号\r\n非正常退出！");
}

void forcedExit(const ClientUi &ui)
{
    // The box comes before ui.end, which ends the client with the normal exit code.
    msgOk(forcedExitText());
    ui.end(kExitNormal);
}

} // namespace qv
