/*
 * Recognizes and builds the gateway's byte-level messages; every parser returns an empty array or
 * nullopt when the shape does not match. Each account field must pass the five-character check in
 * isAccountBytes. A store message carries an account and CRLF-terminated lines closed by "^^^",
 * and storedLines splits its body back into lines. A read request names one account, and the
 * read-back returns those lines LF-terminated and closed by two CRs. rosterField rewrites a
 * value's separator characters.
 */
#include "chat/gateway_wire.h"

namespace qv::gatewire {

namespace {
const QByteArray kHead("QV!01");
const QByteArray kStore("SFDAT1");
const QByteArray kRead("SFDAT2");
const QByteArray kStoreEnd("^^^");
} // namespace

bool isAccountBytes(const QByteArray &bytes)
{
    // Exactly five characters, each an ASCII digit or uppercase letter: "A12BZ" passes, while
    // "a12bz" and "A12B" fail.
    if (bytes.size() != 5)
        return false;
    for (char c : bytes) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

QByteArray addresseeOf(const QByteArray &message)
{
    // The addressee is the last five bytes and must follow a '('; "hello(A12BZ" yields "A12BZ",
    // and a bare "(A12BZ" also qualifies.
    if (message.size() < 6 || message.at(message.size() - 6) != '(')
        return {};
    const QByteArray acct = message.right(5);
    return isAccountBytes(acct) ? acct : QByteArray();
}

QByteArray headSenderOf(const QByteArray &message)
{
    if (!message.startsWith(kHead) || message.size() < 13)
        return {};
    // After "QV!01" (bytes 0..4) and a three-byte tag (5..7), the sender account sits at 8..12,
    // hence the 13-byte minimum.
    const QByteArray acct = message.mid(8, 5);
    return isAccountBytes(acct) ? acct : QByteArray();
}

bool isStationNotice(const QByteArray &message)
{
    if (!message.startsWith(kHead) || message.size() < 8)
        return false;
    const QByteArray tag = message.mid(5, 3);
    // Tag "!/!" is always a station notice, and "^\\^" and "^/^" never are; any other tag needs a
    // '!' at index 13, right after the sender account.
    if (tag == "!/!")
        return true;
    return tag != "^\\^" && tag != "^/^" && message.size() >= 14 && message.at(13) == '!';
}

QString rosterField(const QString &value)
{
    // '!' and ';' become their fullwidth forms and CR or LF become spaces, so the output is
    // exactly as long as the input.
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        switch (c.unicode()) {
        case '!': out += QChar(0xFF01); break;   // ！
        case ';': out += QChar(0xFF1B); break;   // ；
        case '\r': case '\n': out += QLatin1Char(' '); break;
        default: out += c;
        }
    }
    return out;
}

std::optional<StoreMessage> parseStoreMessage(const QByteArray &message)
{
    // The minimum is prefix, five-byte account and end mark, so an empty body is allowed:
    // "SFDAT1A12BZ^^^" parses with an empty body.
    if (!message.startsWith(kStore) || !message.endsWith(kStoreEnd)
        || message.size() < kStore.size() + 5 + kStoreEnd.size())
        return std::nullopt;
    StoreMessage m;
    m.account = message.mid(kStore.size(), 5);
    if (!isAccountBytes(m.account))
        return std::nullopt;
    const int start = int(kStore.size()) + 5;
    // The body is everything between the account and "^^^", including the last line's CRLF.
    m.body = message.mid(start, message.size() - kStoreEnd.size() - start);
    return m;
}

QByteArray buildStoreMessage(const QByteArray &account, const QList<QByteArray> &lines)
{
    QByteArray out = kStore + account;
    for (const QByteArray &line : lines)
        out += line + "\r\n";
    return out + kStoreEnd;
}

std::optional<QByteArray> parseReadRequest(const QByteArray &message)
{
    // Exactly prefix plus five bytes; any trailing byte rejects the request.
    if (message.size() != kRead.size() + 5 || !message.startsWith(kRead))
        return std::nullopt;
    const QByteArray acct = message.mid(kRead.size());
    if (!isAccountBytes(acct))
        return std::nullopt;
    return acct;
}

QByteArray buildReadRequest(const QByteArray &account)
{
    return kRead + account;
}

QList<QByteArray> storedLines(const QByteArray &body)
{
    QList<QByteArray> lines;
    qsizetype pos = 0;
    // Splits on LF and drops one trailing CR per line; "a\r\nb\r\n" gives ["a","b"] with no empty
    // last entry, because the loop stops once pos reaches the end. An empty body gives an empty
    // list.
    while (pos < body.size()) {
        const qsizetype lf = body.indexOf('\n', pos);
        QByteArray line = lf < 0 ? body.mid(pos) : body.mid(pos, lf - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(line);
        if (lf < 0)
            break;
        pos = lf + 1;
    }
    return lines;
}

QByteArray buildReadBack(const QByteArray &account, const QList<QByteArray> &lines)
{
    QByteArray out = kRead + account + '\n';
    for (const QByteArray &line : lines)
        out += line + '\n';
    return out + "\r\r";
}

QByteArray noFileAnswer()
{
    return "***NOFILE";
}

} // namespace qv::gatewire
