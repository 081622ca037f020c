#include "account/login.h"

#include "account/answer_readers.h"
#include "account/datachannel.h"
#include "account/homesite.h"
#include "account/sitepost.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/wait.h"
#include "start/sockets.h"
#include "start/startup.h"
#include "start/state.h"
#include "store/db.h"
#include "store/keyed.h"

namespace qv {

const char kPasswordMark[] = "********";

namespace {
constexpr double kHomeConnectSeconds = 21;

bool isDoubleByte(QChar c)
{
    return c.unicode() > 0x7f && gbkLength(QString(c)) == 2;
}

RuleResult fail(const QString &message, const QString &text)
{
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
    if (gbkLength(trimBlanks(text)) > maxBytes)
        return fail(QStringLiteral("输入太长!"), text);
    return {};
}

RuleResult loginAccountRule(const QString &text)
{
    const QString t = trimBlanks(text);
    for (const QChar c : t) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z')))
            return fail(QStringLiteral("输入字符非法,请区分字母大小写!"), text);
    }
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
    if (text.contains(QLatin1Char(' '))) {
        if (t.isEmpty())
            return {false, QStringLiteral("不能有空格!"), QString()};
        return fail(QStringLiteral("不能有空格!"), text);
    }
    if (text.contains(QStringLiteral("系统信息")))
        return fail(QStringLiteral("不能含系统信息!"), text);
    return {};
}

RuleResult loginPasswordRule(const QString &text)
{
    return byteLengthRule(text, 10);
}

LoginCheck checkAtHomeSite(const QString &account, const QString &password,
                           const std::function<void()> &stationStored)
{
    if (!findHomeSite(trimBlanks(account)))
        return LoginCheck::NoHomeSite;
    QvSocket *s = wskz1();
    s->setTag(QString());
    if (!connectHomeSite(s, gHomeHost, kHomeConnectSeconds)) {
        s->close();
        return LoginCheck::NoConnection;
    }

    LoginAnswerReader reader;
    auto drain = [&] {
        if (s->bytesAvailable() > 0)
            reader.feed(s->getBytes());
        for (const QString &record : reader.takeRecords()) {
            if (storeStationRecord(record) && stationStored)
                stationStored();
        }
    };
    const auto onData = QObject::connect(s, &QvSocket::dataArrival, s, [&](qint64) { drain(); });
    const auto onClosed = QObject::connect(s, &QvSocket::closed, s, [&] {
        drain();
        reader.serverClosed();
    });
    const auto onError = QObject::connect(s, &QvSocket::error, s, [&](int, const QString &) {
        drain();
        reader.serverClosed();
    });

    s->setTag(QString());
    postForm(s, gHomeHost, gHomePath, QLatin1String(page::kUselog),
             gSiteCode + QLatin1Char('^') + account + QLatin1Char('^') + password);
    // The answer ends the wait, so does the end of the connection; a site
    // that holds the connection silently gets a bound.
    waitUntil([&] { return reader.finished() || s->state() != QvSocket::Connected; }, settings().answerWaitSeconds);
    drain();

    QObject::disconnect(onData);
    QObject::disconnect(onClosed);
    QObject::disconnect(onError);
    s->close();
    s->setTag(QString());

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
    return upsert(session.db(), QStringLiteral("SYSUSE"), {{QStringLiteral("zh"), trimBlanks(account)}}, values)
        .has_value();
}

bool lockSys(const QString &account)
{
    DbSession session(DbFile::StrSysU);
    if (!session.isOpen())
        return false;
    return deleteFound(session.db(), QStringLiteral("SYSUSE"), {{QStringLiteral("zh"), trimBlanks(account)}});
}

QString forcedExitText()
{
    return QStringLiteral("有其它用户正在使用你的帐号\r\n非正常退出！");
}

void forcedExit()
{
    msgOk(forcedExitText());
    endProcess(kExitNormal);
}

} // namespace qv
