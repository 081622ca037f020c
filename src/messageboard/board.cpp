/*
 * Checks the message-board input boxes, builds the "^"-separated payloads and runs the two site
 * exchanges, leaving a message and collecting messages. Both exchanges go through postAndRead,
 * which posts a computed form to the session's home host and path and reads the answer with a
 * reader until it leaves Waiting. leaveMessage first looks up the recipient's home site and puts
 * the session's own site back on every return. collectMessages uses the home site that
 * findHomeSite sets for the sender.
 */
#include "messageboard/board.h"

#include "client/session.h"
#include "protocol/answer_readers.h"
#include "account/homesite.h"
#include "account/siteexchange.h"
#include "platform/gbk.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "client/clientui.h"

#include <QFile>

namespace qv {

namespace {
constexpr double kConnectSeconds = 21;

// Only a NoConnection outcome is handled by callers. Any other outcome leaves the answer to the
// reader, and a reader still Waiting becomes NoAnswer.
template <typename Reader>
SiteOutcome postAndRead(ClientSession &session, QvSocket *s, const QString &mark, const QString &page, const QString &payload, Reader &reader)
{
    SiteRequest request;
    request.host = session.homeHost;
    request.lines = buildRequestLines(RequestShape::ComputedForm, request.host, session.homePath, page, payload);
    request.mark = mark;
    request.connectSeconds = kConnectSeconds;
    ClientUi::of(session.ui).showConnecting();
    const SiteOutcome outcome =
        exchangeWithSite(s, request, reader, [&] { return reader.result() != Reader::Result::Waiting; });
    ClientUi::of(session.ui).hideConnecting();
    return outcome;
}
} // namespace

RuleResult recipientRule(const QString &text)
{
    const QString t = trimBlanks(text);
    // The suggested text is the untrimmed input minus its last character. The checks themselves
    // run on the trimmed text.
    QString fixed = text;
    fixed.chop(1);
    for (const QChar c : t) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z')))
            return {false, QStringLiteral("输入字符非法,请区分字母大小写!"), fixed};
    }
    // Five characters is the most allowed: "ABCDEF" is refused as too long, with "ABCDE" offered
    // as the fix. An empty box passes both checks.
    if (t.size() >= 6)
        return {false, QStringLiteral("输入太长!"), fixed};
    return {};
}

RuleResult contentRule(const QString &text)
{
    const QString t = trimBlanks(text);
    // Length is counted in GBK bytes, so a Chinese character counts as two. When too long, the
    // suggestion is the trimmed text minus its last character.
    if (gbkLength(t) >= 256) {
        QString fixed = t;
        fixed.chop(1);
        return {false, QStringLiteral("输入太长!"), fixed};
    }
    // "^" separates the payload's fields, so these characters are swapped for full-width or
    // typographic forms. An empty message tells the caller it was only a silent replacement.
    if (text.contains(QLatin1Char(' ')) || text.contains(QLatin1Char('^')) || text.contains(QLatin1Char('\''))) {
        QString fixed = text;
        fixed.replace(QLatin1Char(' '), QChar(0x3000));
        fixed.replace(QLatin1Char('^'), QChar(0xFF3E));
        fixed.replace(QLatin1Char('\''), QChar(0x2019));
        return {false, QString(), fixed};
    }
    return {};
}

QStringList contentLines(const QString &content)
{
    QString text = content;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    // One extra CR LF is added before the text goes through the scratch file. If the file cannot
    // be written or reopened, the same bytes are split in memory instead.
    const QByteArray bytes = toGbk(text) + "\r\n";
    QFile f(installPath(QStringLiteral("luyuan.tmp")));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(bytes);
        f.close();
        if (f.open(QIODevice::ReadOnly))
            return readLines(fromGbk(f.readAll()));
    }
    return readLines(fromGbk(bytes));
}

QString leavePayload(const QString &siteCode, const QString &recipient, const QString &sender,
                     const QStringList &lines)
{
    // The recipient and sender are joined with no separator, and each line ends in "^^". For
    // example, site code S, recipient ABCDE, sender FGHIJ and lines ["hi", "there"] give
    // "S^ABCDEFGHIJhi^^there^^".
    QString p = siteCode + QLatin1Char('^') + recipient + sender;
    for (const QString &line : lines)
        p += line + QLatin1String("^^");
    return p;
}

QString collectPayload(const QString &siteCode, const QString &sender)
{
    return siteCode + QLatin1Char('^') + sender;
}

QString boardMessage(BoardResult r)
{
    switch (r) {
    case BoardResult::NoRecipient: return QStringLiteral("留言发给誰？");
    case BoardResult::NoContent: return QStringLiteral("留言没有内容！");
    case BoardResult::BadRecipient: return QStringLiteral("输入字符非法,请区分字母大小写!");
    case BoardResult::NoHomeSite: return QStringLiteral("此帐号没有找到主宿HTM,请更新 ZHFP.LDA 文件!");
    case BoardResult::NoConnection: return QStringLiteral("连接失败！");
    case BoardResult::NoAnswer: return QStringLiteral("连接失败，留言失败！");
    case BoardResult::Stored: return QStringLiteral("留言成功！");
    case BoardResult::NoAccount: return QStringLiteral("没有这个帐号!");
    case BoardResult::NoMessages: return QStringLiteral("没有你的留言!");
    // Messages has no text here, because the collected messages are returned through the
    // out-parameter.
    case BoardResult::Messages: break;
    }
    return QString();
}

BoardResult leaveMessage(ClientSession &session, QvSocket *s, const QString &recipientIn, const QString &sender, const QString &content)
{
    const QString recipient = trimBlanks(recipientIn);
    if (recipient.isEmpty())
        return BoardResult::NoRecipient;
    if (trimBlanks(content).isEmpty())
        return BoardResult::NoContent;
    // Recipient and sender follow each other with no separator: the site
    // can only split them when the recipient is a full account.
    if (!isAccountText(recipient))
        return BoardResult::BadRecipient;
    // The recipient's site serves this one request; the own site stays.
    struct Restore {
        ClientSession &session;
        QString host = session.homeHost, path = session.homePath;
        ~Restore() { session.homeHost = host; session.homePath = path; }
    } restore{session};
    if (!findHomeSite(session, recipient))
        return BoardResult::NoHomeSite;
    MessageLeaveReader reader;
    if (postAndRead(session, s, QStringLiteral("F"), QLatin1String(page::kLuyan),
                    leavePayload(session.siteCode, recipient, sender, contentLines(content)), reader)
        == SiteOutcome::NoConnection)
        return BoardResult::NoConnection;
    switch (reader.result()) {
    case MessageLeaveReader::Result::Stored: return BoardResult::Stored;
    case MessageLeaveReader::Result::NoAccount: return BoardResult::NoAccount;
    case MessageLeaveReader::Result::Waiting: break;
    }
    return BoardResult::NoAnswer;
}

BoardResult collectMessages(ClientSession &session, QvSocket *s, const QString &sender, QString *messages)
{
    if (!findHomeSite(session, trimBlanks(sender)))
        return BoardResult::NoHomeSite;
    MessageCollectReader reader;
    if (postAndRead(session, s, QStringLiteral("S"), QLatin1String(page::kLuyan1), collectPayload(session.siteCode, sender),
                    reader)
        == SiteOutcome::NoConnection)
        return BoardResult::NoConnection;
    switch (reader.result()) {
    case MessageCollectReader::Result::Messages:
        // messages may be null, in which case only the result kind is returned.
        if (messages)
            *messages = reader.messages();
        return BoardResult::Messages;
    case MessageCollectReader::Result::None:
        return BoardResult::NoMessages;
    case MessageCollectReader::Result::Waiting:
        break;
    }
    return BoardResult::NoAnswer;
}

} // namespace qv
