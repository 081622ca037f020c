/*
 * Builds and reads each chat-socket and gateway message as text or raw bytes. Peer messages share
 * one shape: "QV!01", a three-character tag, the sender's five-character account, a body, and "("
 * plus the addressee's account. Parsers therefore take fields at fixed indexes and find the suffix
 * by the last "(". Free text goes through guardText, so no "(" followed by an account survives
 * inside a body. FILE messages are built on bytes, and the offer body is GBK-encoded. classify and
 * classifyPeer give the order in which a receiver tests an incoming message, which decides the
 * kind when several prefixes could match.
 */
#include "protocol/wire.h"

#include "platform/gbk.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qv::wire {

namespace {

const QLatin1Char kOpen('(');
const QLatin1String kCrLf("\r\n");
const QLatin1Char kLf('\n');

// Eleven characters long; parseFileOffer counts on that length to find the file name.
QString offerFixedText() { return QStringLiteral("有文件传来，文件名:-"); }

bool isFileDigit(char c) { return c >= '0' && c <= '5'; }

// The tag (positions 6-8) of a "QV!01" message, or empty.
QString tagOf(const QString &message)
{
    // Non-marker messages give an empty tag, so every comparison against a real tag fails.
    return message.startsWith(kMarker) ? midOf(message, 6, 3) : QString();
}

// Chat line start: "QV!01!!!" + sender's account.
QString lineHead(const QString &from, const QString &ip, const QString &name)
{
    // The ";" ends the address for parseChatLine, and the name is guarded but the address is not.
    return kMarker + kTagChat + from + ip + QLatin1Char(';') + guardText(name);
}

// The text between the head and the suffix: position `start1` up to the
// last six characters (the suffix "(" + account).
QString bodyBeforeSuffix(const QString &message, int start1)
{
    // Example: a 30-character message with start1 17 gives n = 30 - 6 - 16 = 8, the characters at
    // indexes 16 to 23. Nothing is left when the body is empty.
    const int n = int(message.size()) - 6 - (start1 - 1);
    return n > 0 ? message.mid(start1 - 1, n) : QString();
}

} // namespace

// --- Fixed texts -----------------------------------------------------------------

QString greetingText() { return QStringLiteral(":(平静地说)你好！"); }

QString greetingEchoLine(const QString &ownName)
{
    return ownName + QStringLiteral(":(平静地说) 你好!");
}

// --- Free text in messages ------------------------------------------------------------

namespace {
bool isAccountChar(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool accountCharsAt(const QString &text, qsizetype pos)
{
    // Also false when pos is past the end, since fewer than five characters remain.
    if (text.size() - pos < 5)
        return false;
    for (qsizetype i = pos; i < pos + 5; ++i) {
        if (!isAccountChar(text.at(i)))
            return false;
    }
    return true;
}
} // namespace

QString guardText(const QString &text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        // Replacing one character keeps the length, so the indexes stay valid. A "(" followed by
        // anything other than five account characters stays as it is.
        if (out.at(i) == kOpen && accountCharsAt(out, i + 1))
            out[i] = QChar(0xFF08);  // （
    }
    return out;
}

QString guardAfterOpen(const QString &text)
{
    QString out = guardText(text);
    if (accountCharsAt(out, 0)) {
        const QChar c = out.at(0);
        // U+FF10 and U+FF21 start the full-width digits and capitals: "AB123" becomes "Ａ" followed
        // by "B123", so the structural "(" before it no longer precedes five account characters.
        out[0] = c.isDigit() ? QChar(0xFF10 + (c.unicode() - '0')) : QChar(0xFF21 + (c.unicode() - 'A'));
    }
    return out;
}

// --- Addressee suffix ----------------------------------------------------------------

QString addresseeSuffix(const QString &account) { return kOpen + account; }

QString cutSuffix(const QString &message)
{
    const qsizetype open = message.lastIndexOf(kOpen);
    // The suffix is the last "(" of a well-formed message. A message without a suffix is cut at
    // any "(" its body holds.
    return open < 0 ? message : message.left(open);
}

QString suffixOf(const QString &message)
{
    const qsizetype open = message.lastIndexOf(kOpen);
    return open < 0 ? QString() : message.mid(open + 1);
}

bool endsWithAddressee(const QByteArray &raw, const QByteArray &account)
{
    // The size test keeps the index of the "(" from going below zero.
    return raw.size() >= account.size() + 1 && raw.endsWith(account)
        && raw.at(raw.size() - account.size() - 1) == '(';
}

// --- Head ------------------------------------------------------------------------

std::optional<ChatHead> parseHead(const QString &message)
{
    // Thirteen characters cover the marker, tag and account. The tag is at indexes 5 to 7 and the
    // account at 8 to 12.
    if (!message.startsWith(kMarker) || message.size() < 13)
        return std::nullopt;
    return ChatHead{message.mid(5, 3), message.mid(8, 5)};
}

// --- Chat lines ------------------------------------------------------------------

std::optional<ChatLine> parseChatLine(const QString &message)
{
    if (tagOf(message) != kTagChat)
        return std::nullopt;
    const QString cut = cutSuffix(message);
    // The address starts at position 14 and runs to the first ";"; the name
    // runs from there to the first ":". A line without them is ignored.
    const qsizetype semi = cut.indexOf(QLatin1Char(';'));
    const qsizetype colon = cut.indexOf(QLatin1Char(':'));
    // A missing ";" (-1) or one inside the head both fail. A ":" missing or before the ";" fails
    // too, so a ":" inside the address rejects the line.
    if (semi < 13 || colon <= semi)
        return std::nullopt;
    ChatLine line;
    line.senderAccount = cut.mid(8, 5);
    line.senderIp = cut.mid(13, semi - 13);
    line.displayName = cut.mid(semi + 1, colon - semi - 1);
    line.name = line.displayName;
    // The builders append "!" (icon) or "_" (card) to the name before ":(", so the final character
    // of the name decides the kind.
    if (line.displayName.endsWith(QLatin1Char('!'))) {
        line.kind = LineKind::Icon;
        line.name.chop(1);
    } else if (line.displayName.endsWith(QLatin1Char('_'))) {
        line.kind = LineKind::Card;
        line.name.chop(1);
    }
    line.shownText = cut.mid(semi + 1);
    line.payload = cut.mid(colon);
    // Only text lines are split: ":(笑)hi" gives expression "笑" and text "hi". Without ")"
    // everything after ":(" is text.
    if (line.kind == LineKind::Text && line.payload.startsWith(QLatin1String(":("))) {
        const qsizetype close = line.payload.indexOf(QLatin1Char(')'), 2);
        if (close >= 0) {
            line.expression = line.payload.mid(2, close - 2);
            line.text = line.payload.mid(close + 1);
        } else {
            line.text = line.payload.mid(2);
        }
    }
    // Read from the whole message, since the cut copy has lost the suffix.
    if (message.contains(kOpen))
        line.addressee = suffixOf(message);
    return line;
}

bool isEmptyChatStart(const QString &message)
{
    return cutSuffix(message) == kMarker + kTagChat;
}

QString buildChatLine(const QString &from, const QString &ip, const QString &name,
                      const QString &expression, const QString &text, const QString &to)
{
    // The expression stands right after the structural "(", so it needs guardAfterOpen and not
    // only guardText.
    return lineHead(from, ip, name) + QLatin1String(":(") + guardAfterOpen(expression) + QLatin1Char(')')
        + guardText(text) + addresseeSuffix(to);
}

QString buildGreeting(const QString &from, const QString &ip, const QString &name,
                      const QString &to)
{
    return lineHead(from, ip, name) + greetingText() + addresseeSuffix(to);
}

QString buildIconMessage(const QString &from, const QString &ip, const QString &name,
                         const QString &iconTag, const QString &saying, const QString &to)
{
    // The icon tag goes in as given; only the saying is guarded.
    return lineHead(from, ip, name) + QLatin1String("!:(") + iconTag + QLatin1Char(')') + guardText(saying)
        + addresseeSuffix(to);
}

QString buildCardMessage(const QString &from, const QString &ip, const QString &name,
                         const QString &cardPayload, const QString &to)
{
    // The payload's own ":(" opens the picture path; the rest is guarded.
    const qsizetype keep = cardPayload.startsWith(QLatin1String(":(")) ? 2 : 0;
    return lineHead(from, ip, name) + QLatin1Char('_') + cardPayload.left(keep) + guardText(cardPayload.mid(keep))
        + addresseeSuffix(to);
}

// --- Receipt -----------------------------------------------------------------------

QString buildReceipt(const QString &lineSender) { return kReceiptHead + addresseeSuffix(lineSender); }

bool isReceipt(const QString &message) { return message.startsWith(kReceiptHead); }

// --- Profile -------------------------------------------------------------------------

QString buildProfileRequest(const QString &from, const QString &to)
{
    // The request mark lands on positions 14-16 only when from is five characters;
    // parseProfileRequest and classifyPeer look there.
    return kMarker + kTagChat + from + kProfileRequestMark + addresseeSuffix(to);
}

std::optional<ProfileRequest> parseProfileRequest(const QString &message)
{
    if (!message.startsWith(kMarker) || midOf(message, 14, 3) != kProfileRequestMark)
        return std::nullopt;
    // The addressee is taken as the last five characters, which assumes the suffix is "(" plus a
    // five-character account.
    return ProfileRequest{message.mid(8, 5), rightOf(message, 5)};
}

QString buildProfileReply(const QString &from, const std::optional<Profile> &profile,
                          const QString &to)
{
    QString fields;
    if (profile) {
        const Profile &p = *profile;
        // Without a profile the fields stay empty, so the reply has no line feed and
        // parseProfileReply rejects it.
        fields = guardText(QStringList{p.userName, p.sex, p.age, p.phone, p.email, p.postcode, p.address}
                               .join(kLf));
    }
    return kMarker + kTagChat + from + kProfileReplyMark + fields + addresseeSuffix(to);
}

std::optional<ProfileReply> parseProfileReply(const QString &message)
{
    if (!message.startsWith(kMarker) || midOf(message, 14, 3) != kProfileReplyMark
        || !message.contains(kLf))
        return std::nullopt;
    // Position 17 up to the last six characters; six line feeds separate the
    // seven fields, the address keeps any further line feeds.
    const QString body = bodyBeforeSuffix(message, 17);
    QStringList parts;
    qsizetype from = 0;
    // At most six splits. A body "a\nb" gives "a" and "b", and the padding loop below adds five
    // empty fields.
    while (parts.size() < 6) {
        const qsizetype lf = body.indexOf(kLf, from);
        if (lf < 0)
            break;
        parts << body.mid(from, lf - from);
        from = lf + 1;
    }
    parts << body.mid(from);
    while (parts.size() < 7)
        parts << QString();
    ProfileReply r;
    r.senderAccount = message.mid(8, 5);
    r.profile = Profile{parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6]};
    return r;
}

// --- Information page ------------------------------------------------------------------

QString buildInfoRequest(const QString &from, const QString &to)
{
    return kMarker + kTagInfoRequest + from + addresseeSuffix(to);
}

std::optional<InfoRequest> parseInfoRequest(const QString &message)
{
    if (tagOf(message) != kTagInfoRequest)
        return std::nullopt;
    return InfoRequest{message.mid(8, 5)};
}

// Each line ends in CR LF, including the last.
QString infoPageText(const QStringList &lines)
{
    if (lines.isEmpty())
        return QStringLiteral("没有信息!");
    QString page;
    for (const QString &line : lines)
        page += line + kCrLf;
    return page;
}

QString buildInfoReply(const QString &from, const QString &pageText, const QString &to)
{
    return kMarker + kTagInfoReply + from + guardText(pageText) + addresseeSuffix(to);
}

std::optional<InfoReply> parseInfoReply(const QString &message)
{
    if (tagOf(message) != kTagInfoReply)
        return std::nullopt;
    // The page starts at position 14, right after the five-character account.
    return InfoReply{message.mid(8, 5), bodyBeforeSuffix(message, 14)};
}

// --- Gateway registration and welcome --------------------------------------------------

namespace {
QString registration(const QString &account, const QString &ip, const QString &name,
                     const QString &kind)
{
    // Only the name is guarded; account, ip and kind go in as given.
    return kRegistrationHead + account + QLatin1Char(';') + ip + QLatin1Char(';') + guardText(name)
        + QLatin1Char(';') + kind;
}
} // namespace

QString buildRegistration(const QString &account, const QString &ip, const QString &name)
{
    return registration(account, ip, name, QStringLiteral("1"));
}

QString buildForeignRegistration(const QString &account, const QString &ip,
                                 const QString &name, const QString &ownGateway)
{
    return registration(account, ip, name, ownGateway + QLatin1String("-2"));
}

std::optional<Registration> parseRegistration(const QString &text)
{
    if (!text.startsWith(kRegistrationHead))
        return std::nullopt;
    // account ";" ip ";" name ";" kind: the name is what stands between the
    // second and the last ";", so a ";" in a name does no harm.
    const qsizetype s1 = text.indexOf(QLatin1Char(';'), 3);
    const qsizetype s2 = s1 < 0 ? -1 : text.indexOf(QLatin1Char(';'), s1 + 1);
    const qsizetype s3 = text.lastIndexOf(QLatin1Char(';'));
    if (s2 < 0 || s3 <= s2)
        return std::nullopt;
    Registration r;
    r.account = text.mid(3, s1 - 3);
    r.ip = text.mid(s1 + 1, s2 - s1 - 1);
    r.name = text.mid(s2 + 1, s3 - s2 - 1);
    r.kind = text.mid(s3 + 1);
    // Kind "1" never ends in "-2", so only foreign registrations set ownGateway.
    r.foreign = r.kind.endsWith(QLatin1String("-2"));
    if (r.foreign)
        r.ownGateway = r.kind.chopped(2);
    return r;
}

QString buildWelcome(const QString &relay, const QString &peerMessage)
{
    QString w = kWelcomeHead;
    if (!relay.isEmpty())
        w += relay + QLatin1Char('-');
    return w + peerMessage;
}

std::optional<Welcome> parseOwnWelcome(const QString &text)
{
    if (!text.startsWith(kWelcomeHead))
        return std::nullopt;
    Welcome w;
    if (text.size() == 3)
        return w;
    // A fourth character equal to "Q" is taken as the start of "QV!01", so a relay beginning with
    // "Q" would read as a peer message.
    if (text.at(3) == kMarker.front()) {
        w.peerMessage = text.mid(3);
        return w;
    }
    // The relay ends at the first "-" after "GET", so any "-" inside it ends it early.
    const qsizetype dash = text.indexOf(QLatin1Char('-'), 3);
    if (dash < 0) {
        w.relay = text.mid(3);
        return w;
    }
    w.relay = text.mid(3, dash - 3);
    w.peerMessage = text.mid(dash + 1);
    return w;
}

std::optional<Welcome> parseForeignWelcome(const QString &text)
{
    if (!text.startsWith(kWelcomeHead))
        return std::nullopt;
    return Welcome{QString(), text.mid(3)};
}

// --- Station roster and departure ---------------------------------------------------------

QString buildRoster(const QList<RosterEntry> &entries, const QString &to, const QString &tag)
{
    // An empty roster would be exactly "QV!01" plus a tag and a suffix, so nothing is built.
    if (entries.isEmpty())
        return QString();
    QString r = kMarker + tag;
    for (const RosterEntry &e : entries) {
        r += e.account + QLatin1Char('!') + e.address + QLatin1Char(';') + e.name
            + QLatin1Char(';');
        if (!e.relay.isEmpty())
            r += e.relay + QLatin1Char('-');
    }
    return r + addresseeSuffix(to);
}

bool isRoster(const QString &message)
{
    const QString tag = tagOf(message);
    // The "!" at position 14 sits right after the first entry's five-character account, which
    // tells a roster from a chat line, whose position 14 starts the address.
    return !tag.isEmpty() && tag != kTagInfoReply && tag != kTagInfoRequest
        && tag != kTagDeparture && midOf(message, 14, 1) == QLatin1String("!");
}

namespace {
RosterEntry parseRosterEntry(const QString &entry)
{
    // account "!" address ";" name ";" [relay "-"]
    RosterEntry e;
    // Index 5 is the entry's "!", so the address starts at index 6.
    e.account = entry.left(5);
    const QString rest = entry.mid(6);
    const qsizetype s1 = rest.indexOf(QLatin1Char(';'));
    if (s1 < 0) {
        e.address = rest;
        return e;
    }
    e.address = rest.left(s1);
    const qsizetype s2 = rest.lastIndexOf(QLatin1Char(';'));
    // With a single ";" the rest after it is the name and there is no relay.
    if (s2 == s1) {
        e.name = rest.mid(s1 + 1);
        return e;
    }
    e.name = rest.mid(s1 + 1, s2 - s1 - 1);
    const QString tail = rest.mid(s2 + 1);
    // A tail without a closing "-" is dropped rather than taken as a relay.
    if (tail.endsWith(QLatin1Char('-')))
        e.relay = tail.chopped(1);
    return e;
}
} // namespace

std::optional<QList<RosterEntry>> parseRoster(const QString &message)
{
    const QString cut = cutSuffix(message);
    if (!isRoster(cut))
        return std::nullopt;
    // The first entry starts at position 9; each next one starts five
    // characters before the next "!" found after the current entry's "!".
    QList<RosterEntry> entries;
    // Index 8 is right after marker and tag. The search starts six characters into the entry, past
    // its own "!", so bang - 5 is always beyond start and the loop always advances.
    qsizetype start = 8;
    while (start < cut.size()) {
        const qsizetype bang = cut.indexOf(QLatin1Char('!'), start + 6);
        const qsizetype next = bang < 0 ? cut.size() : bang - 5;
        entries << parseRosterEntry(cut.mid(start, next - start));
        start = next;
    }
    return entries;
}

QString buildDeparture(const QString &account, const QString &to)
{
    return kMarker + kTagDeparture + account + addresseeSuffix(to);
}

std::optional<QString> parseDeparture(const QString &message)
{
    const QString cut = cutSuffix(message);
    // The tag is read after the suffix is cut, as classifyPeer does.
    if (tagOf(cut) != kTagDeparture)
        return std::nullopt;
    return cut.mid(8, 5);
}

// --- Notices ---------------------------------------------------------------------------------

QString buildUserGone(const QString &account) { return kUserGoneHead + account; }

std::optional<QString> parseUserGone(const QString &text)
{
    if (!text.startsWith(kUserGoneHead))
        return std::nullopt;
    return text.mid(3);
}

bool isListRequest(const QString &text) { return text == kListRequest; }
bool isBusyReply(const QString &text) { return text == kBusyReply; }

QString buildLockNotice(QChar reason) { return kLockHead + reason; }

std::optional<QChar> parseLockNotice(const QString &text)
{
    if (!text.startsWith(kLockHead))
        return std::nullopt;
    // Index 15 is position 16, the first character after the fifteen-character head.
    return text.size() > 15 ? text.at(15) : QChar();
}

QString buildTextFilePush(QChar op, const QString &argument)
{
    return kPushHead + op + argument;
}

std::optional<TextFilePush> parseTextFilePush(const QString &text)
{
    if (!text.startsWith(kPushHead))
        return std::nullopt;
    TextFilePush p;
    // A bare "[TF" leaves op null and argument empty.
    if (text.size() > 3)
        p.op = text.at(3);
    p.argument = text.mid(4);
    return p;
}

// --- FILE messages ---------------------------------------------------------------------------

int fileNumber(const QByteArray &raw)
{
    if (raw.size() < 5 || !raw.startsWith("FILE") || !isFileDigit(raw.at(4)))
        return -1;
    return raw.at(4) - '0';
}

namespace {
QByteArray fileMessage(char digit, const QByteArray &middle, const QString &to)
{
    // The account is written as Latin-1 bytes after the "(".
    return QByteArray("FILE") + digit + middle + '(' + to.toLatin1();
}
} // namespace

QByteArray buildFileOffer(const QString &from, const QString &fileName, const QString &to)
{
    // The sender, fixed text and file name are encoded together, so a Chinese file name goes out
    // as GBK.
    return fileMessage('1', toGbk(from + offerFixedText() + fileName), to);
}

QByteArray buildFileRefusal(const QString &to) { return fileMessage('0', {}, to); }

QByteArray buildFileAccept(qint64 count, const QString &to)
{
    return fileMessage('2', QByteArray::number(count), to);
}

QByteArray buildFileBlock(const QByteArray &data, const QString &to)
{
    return fileMessage('3', data, to);
}

QByteArray buildFileAck(const QString &to) { return fileMessage('4', {}, to); }

QByteArray buildFileEnd(const QString &to) { return fileMessage('5', {}, to); }

std::optional<FileOffer> parseFileOffer(const QByteArray &raw)
{
    if (fileNumber(raw) != 1)
        return std::nullopt;
    // Positions are counted in decoded characters, so the bytes are decoded before any slicing.
    const QString text = fromGbk(raw);
    // "FILE1" (5) + account (5) + the fixed text (11) + name + "(" + account (6)
    if (text.size() < 21 + 6)
        return std::nullopt;
    FileOffer o;
    o.sender = text.mid(5, 5);
    // The name lies between index 21 and the six-character suffix.
    o.fileName = text.mid(21, text.size() - 21 - 6);
    o.shownText = text.mid(5, text.size() - 5 - 6);
    o.addressee = text.right(5);
    return o;
}

std::optional<qint64> parseFileAccept(const QByteArray &raw)
{
    if (fileNumber(raw) != 2 || raw.size() < 11)
        return std::nullopt;
    // The count lies between the 5-byte "FILE2" head and the 6-byte suffix; the size test of 11
    // guarantees both fit.
    const QByteArray count = raw.mid(5, raw.size() - 11);
    qsizetype i = 0;
    while (i < count.size() && count.at(i) == ' ')
        ++i;
    bool negative = false;
    if (i < count.size() && (count.at(i) == '-' || count.at(i) == '+'))
        negative = count.at(i++) == '-';
    qint64 value = 0;
    for (; i < count.size() && count.at(i) >= '0' && count.at(i) <= '9'; ++i) {
        // Stops before value * 10 + 9 could overflow; the remaining digits are dropped, so an
        // overlong count reads as its leading digits.
        if (value > (std::numeric_limits<qint64>::max() - 9) / 10)
            break;
        value = value * 10 + (count.at(i) - '0');
    }
    return negative ? -value : value;
}

std::optional<QByteArray> fileBlockData(const QByteArray &raw)
{
    if (fileNumber(raw) != 3 || raw.size() < 11)
        return std::nullopt;
    return raw.mid(5, raw.size() - 11);
}

QByteArrayView fileBlockView(const QByteArray &raw)
{
    if (fileNumber(raw) != 3 || raw.size() < 11)
        return {};
    // The view points into raw and lasts only as long as raw does.
    return QByteArrayView(raw).sliced(5, raw.size() - 11);
}

namespace {
// True when the five bytes at p could pass for an account in an addressee
// suffix to any receiver: account characters, with blanks allowed at either
// end (a receiver that trims blanks before its test takes those too).
bool suffixLikeAccount(const char *p)
{
    const auto accountChar = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); };
    int first = 0, last = 5;
    // Blanks are trimmed from both ends, and an all-blank run leaves an empty range, which all_of
    // accepts: "(" plus five blanks also counts as a pattern.
    while (first < last && p[first] == ' ')
        ++first;
    while (last > first && p[last - 1] == ' ')
        --last;
    return std::all_of(p + first, p + last, accountChar);
}
} // namespace

qsizetype fileBlockLength(const char *data, qsizetype size)
{
    constexpr qsizetype kPattern = 6;  // "(" + five account characters
    // Only the first kFileBlockData bytes are searched, since a block holds no more.
    size = qMin<qsizetype>(size, kFileBlockData);
    // A pattern cut by the block's full size is split between two blocks
    // and so held whole by neither.
    const char *const end = data + size;
    for (const char *p = data; (p = static_cast<const char *>(std::memchr(p, '(', size_t(end - p)))) != nullptr; ++p) {
        if (end - p < kPattern)
            break;
        if (suffixLikeAccount(p + 1))
            return p + 1 - data;
    }
    return size;
}

// --- Classification --------------------------------------------------------------------------

MsgKind classify(const QString &text, Via via)
{
    // The same FILE0 to FILE5 test as fileNumber, done here on decoded text.
    const bool file = text.size() >= 5 && text.startsWith(QLatin1String("FILE"))
        && text.at(4) >= QLatin1Char('0') && text.at(4) <= QLatin1Char('5');
    // The gateway tests "C_U" first and never reports pushes, list requests or presence records.
    if (via == Via::Gateway) {
        if (text.startsWith(kUserGoneHead))
            return MsgKind::UserGone;
        if (file)
            return MsgKind::File;
        if (text.startsWith(kLockHead))
            return MsgKind::LockNotice;
        if (text.startsWith(kReceiptHead))
            return MsgKind::Receipt;
        if (text.startsWith(kWelcomeHead))
            return MsgKind::Welcome;
        if (text.startsWith(kMarker))
            return MsgKind::Peer;
        return MsgKind::Ignored;
    }
    if (file)
        return MsgKind::File;
    if (text.startsWith(kLockHead))
        return MsgKind::LockNotice;
    if (text.startsWith(kWelcomeHead))
        return MsgKind::Welcome;
    if (text.startsWith(kPushHead))
        return MsgKind::TextFilePush;
    if (text.startsWith(kUserGoneHead))
        return MsgKind::UserGone;
    if (text.startsWith(kReceiptHead))
        return MsgKind::Receipt;
    if (text.startsWith(kMarker))
        return MsgKind::Peer;
    if (text == kListRequest)
        return MsgKind::ListRequest;
    // Anything unmatched of seven or more characters is taken as a presence record; shorter text
    // such as "88" is ignored.
    if (text.size() >= 7)
        return MsgKind::PresenceRecord;
    return MsgKind::Ignored;
}

PeerKind classifyPeer(const QString &message)
{
    if (!message.startsWith(kMarker))
        return PeerKind::Ignored;
    const QString tag = tagOf(message);
    // Info tags and the profile marks are tested on the whole message. A profile message has tag
    // "!!!", so its mark must be tested before the chat-line step would take it.
    if (tag == kTagInfoReply)
        return PeerKind::InfoReply;
    if (tag == kTagInfoRequest)
        return PeerKind::InfoRequest;
    const QString mark = midOf(message, 14, 3);
    if (mark == kProfileRequestMark)
        return PeerKind::ProfileRequest;
    if (mark == kProfileReplyMark)
        return PeerKind::ProfileReply;
    const QString cut = cutSuffix(message);
    const QString cutTag = tagOf(cut);
    if (cutTag == kTagDeparture)
        return PeerKind::Departure;
    if (isRoster(cut))
        return PeerKind::Roster;
    if (cutTag == kTagChat)
        return PeerKind::ChatLine;
    return PeerKind::Ignored;
}

} // namespace qv::wire
