/*
 * Reads and builds gateway messages as raw bytes, with no decoding. It covers account checks, the
 * routing reads of a relayed message, and a rewrite that stops a peer's text from ending early at
 * a client. It also builds and parses the friend-data store's messages. Every function is pure and
 * works only on its arguments and the four markers. A store message parses into account and body,
 * storedLines splits the body, and the lines go back through buildReadBack, or noFileAnswer when
 * nothing is stored.
 */
#include "protocol/gateway_wire.h"

namespace qv::gatewire {

namespace {
const QByteArray kHead("QV!01");
const QByteArray kStore("SFDAT1");
const QByteArray kRead("SFDAT2");
const QByteArray kStoreEnd("^^^");
} // namespace

bool isAccountBytes(const QByteArray &bytes)
{
    if (bytes.size() != 5)
        return false;
    for (char c : bytes) {
        // Only ASCII digits and upper-case letters pass, so lower-case letters and any byte at or
        // above 0x80 fail: "ab123" is not an account.
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

QByteArray addresseeOf(const QByteArray &message)
{
    // The "(" must sit exactly six bytes from the end, so the five bytes after it close the
    // message: "hi(AB123" gives "AB123", while "hi(AB12" gives empty.
    if (message.size() < 6 || message.at(message.size() - 6) != '(')
        return {};
    const QByteArray acct = message.right(5);
    return isAccountBytes(acct) ? acct : QByteArray();
}

QByteArray headSenderOf(const QByteArray &message)
{
    if (!message.startsWith(kHead) || message.size() < 13)
        return {};
    const QByteArray acct = message.mid(8, 5);
    return isAccountBytes(acct) ? acct : QByteArray();
}

std::optional<QByteArray> guardRelayed(const QByteArray &message, const QByteArray &to)
{
    static const char *const kClientHeads[] = {"QV!01", "FILE0", "FILE1", "FILE2", "FILE3", "FILE4", "FILE5",
                                               "GET", "GIP", "C_U", "C_N", "SYSTEM-LOCK-!!!", "[TF", "88"};
    const QByteArray pattern = '(' + to;
    const qsizetype suffixAt = message.size() - pattern.size();
    // With no addressee, or a message no longer than "(" + to, nothing comes before the final
    // suffix, so there is nothing to guard.
    if (to.isEmpty() || suffixAt <= 0)
        return message;
    const bool file = message.startsWith("FILE");
    QByteArray out;
    qsizetype from = 0;
    // Stopping before suffixAt leaves the final "(" + to untouched. For to "AB123", the message
    // "x(AB123QV!01y(AB123" (19 bytes, suffixAt 13) has its match at 1 rewritten and its match at
    // 13 kept.
    for (qsizetype at = message.indexOf(pattern); at >= 0 && at < suffixAt; at = message.indexOf(pattern, at + 1)) {
        if (file) {
            const qsizetype next = at + pattern.size();
            for (const char *head : kClientHeads) {
                if (message.mid(next).startsWith(head))
                    return std::nullopt;
            }
            // A FILE message is never copied: out stays empty and from stays 0, so a message that
            // passes every check is returned exactly as it came.
            continue;
        }
        out += message.mid(from, at - from);
        out += "\xA3\xA8";  // （
        // Only the "(" is replaced; the five account bytes after it are copied with the next
        // piece.
        from = at + 1;
    }
    if (from == 0)
        return message;
    out += message.mid(from);
    return out;
}

bool isStationNotice(const QByteArray &message)
{
    if (!message.startsWith(kHead) || message.size() < 8)
        return false;
    const QByteArray tag = message.mid(5, 3);
    if (tag == "!/!")
        return true;
    // Byte 13 (zero-based) is the header's position 14; any message shorter than 14 bytes is not
    // taken for a roster.
    return tag != "^\\^" && tag != "^/^" && message.size() >= 14 && message.at(13) == '!';
}

QString rosterField(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        switch (c.unicode()) {
        case '!': out += QChar(0xFF01); break;   // ！
        case ';': out += QChar(0xFF1B); break;   // ；
        case '(': out += QChar(0xFF08); break;   // （
        case '\r': case '\n': out += QLatin1Char(' '); break;
        default: out += c;
        }
    }
    return out;
}

std::optional<StoreMessage> parseStoreMessage(const QByteArray &message)
{
    // The message must be at least 14 bytes (6 + 5 + 3), so the account and "^^^" can never
    // overlap.
    if (!message.startsWith(kStore) || !message.endsWith(kStoreEnd)
        || message.size() < kStore.size() + 5 + kStoreEnd.size())
        return std::nullopt;
    StoreMessage m;
    m.account = message.mid(kStore.size(), 5);
    if (!isAccountBytes(m.account))
        return std::nullopt;
    const int start = int(kStore.size()) + 5;
    // For "SFDAT1AB123x\r\n^^^" (17 bytes), the body starts at 11 and runs 17 - 3 - 11 = 3 bytes,
    // giving "x\r\n".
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
    // An LF at the end stops the loop at pos == size, so "a\r\nb\r\n" gives "a" and "b", and an
    // empty body gives no lines.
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
