#pragma once
// Chat wire format: every message that travels on a chat socket (port 8686),
// on the gateway connection (8687) and through a gateway between clients.
//
// Messages are GBK text, one per send, with no length field and no
// terminator. The text builders and parsers work on decoded text (QString);
// a position counts characters from 1, a Chinese character counts one. The
// FILE messages carry raw bytes and are built and read as QByteArray.
//
// Parsers never fail hard: malformed input gives std::nullopt.
#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace qv::wire {

// --- Fixed texts -------------------------------------------------------------

inline constexpr QLatin1String kMarker("QV!01");         // positions 1-5
inline constexpr QLatin1String kTagChat("!!!");          // chat line, greeting, icon, card, profile
inline constexpr QLatin1String kTagInfoRequest("^/^");
inline constexpr QLatin1String kTagInfoReply("^\\^");
inline constexpr QLatin1String kTagDeparture("!/!");
inline constexpr QLatin1String kProfileRequestMark("^_^"); // positions 14-16
inline constexpr QLatin1String kProfileReplyMark("^+^");   // positions 14-16
inline constexpr QLatin1String kReceiptHead("QV!01S");
inline constexpr QLatin1String kRegistrationHead("GIP");
inline constexpr QLatin1String kWelcomeHead("GET");
inline constexpr QLatin1String kUserGoneHead("C_U");
inline constexpr QLatin1String kListRequest("C_N");      // the whole message
inline constexpr QLatin1String kLockHead("SYSTEM-LOCK-!!!");
inline constexpr QLatin1String kPushHead("[TF");
inline constexpr QLatin1String kBusyReply("88");         // the whole message

// The part of a greeting after the display name, up to the addressee suffix.
QString greetingText();              // ":(平静地说)你好！"
// The caller's own line in its chat box after a successful start: the name
// and ":(平静地说) 你好!" (a blank and a half-width "!", unlike the greeting).
QString greetingEchoLine(const QString &ownName);

// --- Free text in messages ----------------------------------------------------

// A free text as it goes into a message (a typed line, an expression, a
// display name, a profile field, a page): every "(" directly followed by five
// characters from 0-9 and A-Z goes out as the full-width "（". Readers end a
// message at "(" + an account followed by the next message's head, so text
// guarded this way is never cut in two: what a user types arrives whole and
// nothing of it is taken for a message of its own.
QString guardText(const QString &text);
// A guarded text that stands directly after a structural "(" (the expression
// of a chat line): when it begins with five account characters, its first
// character also goes out in its full-width form.
QString guardAfterOpen(const QString &text);

// --- Addressee suffix ----------------------------------------------------------

// "(" + account: the end of every message from one client to another.
QString addresseeSuffix(const QString &account);
// The message cut before its last "(", or unchanged when it has none.
QString cutSuffix(const QString &message);
// The text after the last "(" (the addressee's account of a well-formed
// message); empty when the message has no "(".
QString suffixOf(const QString &message);
// True when the raw message ends with "(" + account exactly.
bool endsWithAddressee(const QByteArray &raw, const QByteArray &account);

// --- Head ----------------------------------------------------------------------

// Positions 1-13: "QV!01", a three-character tag, the sender's account.
struct ChatHead {
    QString tag;
    QString senderAccount;
};
std::optional<ChatHead> parseHead(const QString &message);

// --- Chat lines (tag "!!!") ----------------------------------------------------

enum class LineKind { Text, Icon, Card };

struct ChatLine {
    QString senderAccount;  // positions 9-13
    QString senderIp;       // position 14 up to the first ";"
    QString displayName;    // after the first ";" up to the first ":", with its mark
    QString name;           // the display name without a final "!" (icon) or "_" (card)
    LineKind kind = LineKind::Text;
    QString shownText;      // suffix cut: everything after the first ";" (what a text line shows)
    QString payload;        // suffix cut: from the first ":" to the end (icon tag text, card payload)
    QString expression;     // text line: between ":(" and the next ")"
    QString text;           // text line: after that ")"
    QString addressee;      // after the last "("; empty when there is no "("
};

// Reads a chat line, greeting, icon or card message (the whole message,
// suffix included). nullopt when the message is not "QV!01!!!..." or lacks
// the ";" after the address or the ":" after the name.
std::optional<ChatLine> parseChatLine(const QString &message);
// True for the malformed start of chat: a "!!!" message that is exactly
// "QV!01!!!" once the suffix is cut.
bool isEmptyChatStart(const QString &message);

QString buildChatLine(const QString &from, const QString &ip, const QString &name,
                      const QString &expression, const QString &text, const QString &to);
QString buildGreeting(const QString &from, const QString &ip, const QString &name,
                      const QString &to);
// name + "!:(" + icon tag + ")" + saying
QString buildIconMessage(const QString &from, const QString &ip, const QString &name,
                         const QString &iconTag, const QString &saying, const QString &to);
// name + "_" + payload; the card payload begins with ":(".
QString buildCardMessage(const QString &from, const QString &ip, const QString &name,
                         const QString &cardPayload, const QString &to);

// --- Receipt -------------------------------------------------------------------

// "QV!01S(" + the account of the sender of the acknowledged line.
QString buildReceipt(const QString &lineSender);
// Only the first six characters count.
bool isReceipt(const QString &message);

// --- Profile request and reply -------------------------------------------------

// The fields of the local profile table, in wire order.
struct Profile {
    QString userName;   // YHM
    QString sex;        // XCW
    QString age;        // NL
    QString phone;      // DH
    QString email;      // LX
    QString postcode;   // LP
    QString address;    // DZ
};

// "QV!01!!!" + from + "^_^(" + to
QString buildProfileRequest(const QString &from, const QString &to);
struct ProfileRequest {
    QString requester;  // positions 9-13
    QString addressee;  // the last five characters
};
std::optional<ProfileRequest> parseProfileRequest(const QString &message);

// "QV!01!!!" + from + "^+^" + the seven fields joined by LF + "(" + to;
// nothing between "^+^" and "(" when there is no profile.
QString buildProfileReply(const QString &from, const std::optional<Profile> &profile,
                          const QString &to);
struct ProfileReply {
    QString senderAccount;  // positions 9-13
    Profile profile;
};
// nullopt when the message is no profile reply or contains no line feed
// (the empty profile, "对方信息错误，不能加为好友!").
std::optional<ProfileReply> parseProfileReply(const QString &message);

// --- Information page ----------------------------------------------------------

// "QV!01^/^" + from + "(" + to
QString buildInfoRequest(const QString &from, const QString &to);
struct InfoRequest {
    QString requester;  // positions 9-13
};
std::optional<InfoRequest> parseInfoRequest(const QString &message);

// The page text of a reply: each line followed by CR LF, or "没有信息!"
// alone when there are no lines.
QString infoPageText(const QStringList &lines);
// "QV!01^\^" + from + page text + "(" + to
QString buildInfoReply(const QString &from, const QString &pageText, const QString &to);
struct InfoReply {
    QString senderAccount;  // positions 9-13
    QString pageText;       // position 14 up to the last six characters
};
std::optional<InfoReply> parseInfoReply(const QString &message);

// --- Gateway registration and welcome ------------------------------------------

// "GIP" + account + ";" + ip + ";" + name + ";" + kind
struct Registration {
    QString account;
    QString ip;
    QString name;
    QString kind;         // "1", or the own gateway's address + "-2"
    bool foreign = false; // kind ends with "-2"
    QString ownGateway;   // foreign: the kind without "-2"
};
// On the gateway connection: kind "1".
QString buildRegistration(const QString &account, const QString &ip, const QString &name);
// At a foreign gateway: kind = own gateway's address + "-2".
QString buildForeignRegistration(const QString &account, const QString &ip,
                                 const QString &name, const QString &ownGateway);
std::optional<Registration> parseRegistration(const QString &text);

// "GET" [+ relay + "-"] [+ one peer message]
struct Welcome {
    QString relay;        // empty: no relay address
    QString peerMessage;  // empty: no peer message
};
// A relay is written only when it is not empty. The peer message should
// begin with "QV!01" when there is no relay.
QString buildWelcome(const QString &relay, const QString &peerMessage = QString());
// The own gateway's welcome: a fourth character other than "Q" starts a relay
// that runs to the first "-"; the rest after it is the peer message. "GET"
// alone gives neither; a relay without "-" takes the whole rest and leaves
// no peer message. nullopt unless the text begins with "GET".
std::optional<Welcome> parseOwnWelcome(const QString &text);
// A foreign gateway's welcome: everything from the fourth character is the
// peer message; there is never a relay.
std::optional<Welcome> parseForeignWelcome(const QString &text);

// --- Station roster and departure ----------------------------------------------

struct RosterEntry {
    QString account;
    QString address;
    QString name;
    QString relay;  // empty: the entry has no relay address
};
// "QV!01" + tag + entries + "(" + to; each entry is account + "!" + address +
// ";" + name + ";" [+ relay + "-"]. Empty when there are no entries (an
// empty roster would read as a malformed chat start). The tag must not be
// "^\^", "^/^" or "!/!".
QString buildRoster(const QList<RosterEntry> &entries, const QString &to,
                    const QString &tag = QStringLiteral("LST"));
// True when the message (suffix cut) is a roster: "QV!01" head, tag none of
// "^\^", "^/^", "!/!", and "!" at position 14.
bool isRoster(const QString &message);
// The entries of a roster (whole message, suffix included or not).
std::optional<QList<RosterEntry>> parseRoster(const QString &message);

// "QV!01!/!" + account + "(" + to
QString buildDeparture(const QString &account, const QString &to);
// The account of the user who left (positions 9-13).
std::optional<QString> parseDeparture(const QString &message);

// --- Notices -------------------------------------------------------------------

// "C_U" + account
QString buildUserGone(const QString &account);
// The rest from position 4.
std::optional<QString> parseUserGone(const QString &text);

bool isListRequest(const QString &text);   // exactly "C_N"
bool isBusyReply(const QString &text);     // exactly "88"

// "SYSTEM-LOCK-!!!" + reason
QString buildLockNotice(QChar reason);
// The reason at position 16; a null QChar when the notice has none.
std::optional<QChar> parseLockNotice(const QString &text);

// "[TF" + operation + argument: "{" open the file named by the argument,
// "+" write the argument as one line, "}" close.
struct TextFilePush {
    QChar op;          // position 4; null when missing
    QString argument;  // from position 5
};
QString buildTextFilePush(QChar op, const QString &argument = QString());
std::optional<TextFilePush> parseTextFilePush(const QString &text);

// --- FILE messages (raw bytes) -------------------------------------------------

inline constexpr int kFileBlockData = 5995;   // data bytes in a full FILE3 block
inline constexpr int kFileMessageMax = 6006;  // "FILE3" + 5995 + "(" + account

// 0 to 5 when the raw message begins with "FILE0".."FILE5", else -1.
int fileNumber(const QByteArray &raw);

// FILE1: "FILE1" + sender's account + "有文件传来，文件名:-" + name + "(" + to
QByteArray buildFileOffer(const QString &from, const QString &fileName, const QString &to);
// FILE0: "FILE0(" + the offer's sender
QByteArray buildFileRefusal(const QString &to);
// FILE2: "FILE2" + count in decimal + "(" + the offer's sender
QByteArray buildFileAccept(qint64 count, const QString &to);
// FILE3: "FILE3" + data (1 to 5995 bytes) + "(" + to
QByteArray buildFileBlock(const QByteArray &data, const QString &to);
// FILE4: "FILE4(" + the block's sender
QByteArray buildFileAck(const QString &to);
// FILE5: "FILE5(" + to
QByteArray buildFileEnd(const QString &to);

struct FileOffer {
    QString sender;     // characters 6-10
    QString fileName;   // character 22 to the seventh from the end
    QString shownText;  // character 6 up to the suffix (account, fixed text, name)
    QString addressee;  // the last five characters
};
// nullopt for a message that is no FILE1 or is shorter than its fixed parts.
std::optional<FileOffer> parseFileOffer(const QByteArray &raw);
// The FILE2 count (characters 6 to the seventh from the end) read like the
// old Val(): leading blanks, a sign and the digits that follow; 0 when there
// are none. A negative count is returned as is.
std::optional<qint64> parseFileAccept(const QByteArray &raw);
// The data bytes of a FILE3 (between the 5-byte head and the 6-byte suffix).
std::optional<QByteArray> fileBlockData(const QByteArray &raw);
// The same bytes without a copy; a null view for what is no FILE3.
QByteArrayView fileBlockView(const QByteArray &raw);
// How many of the `size` bytes at `data` (at most kFileBlockData) go into
// the next FILE3 block. A receiver (and a gateway) takes "(" + an account at
// the end of what it has read as the end of a block, and a network may end a
// read anywhere; so no block may hold "(" + five account characters (blanks
// allowed at their ends) in its data: a block ends right after the "(" of
// the first such pattern, and the next block begins with the characters
// behind it. The only pattern in a block is then its own suffix, and no cut
// of the stream can make a block look whole before its end.
qsizetype fileBlockLength(const char *data, qsizetype size);

// --- Classification --------------------------------------------------------------

// Which connection a message arrived on: the two receive handlers test in
// different orders.
enum class Via { ChatSocket, Gateway };

enum class MsgKind {
    Ignored,         // nothing matches (the busy reply "88" included)
    File,            // FILE0..FILE5
    LockNotice,      // "SYSTEM-LOCK-!!!"
    Welcome,         // "GET": own welcome (gateway) or foreign welcome (chat socket)
    TextFilePush,    // "[TF" (chat socket only)
    UserGone,        // "C_U"
    Receipt,         // "QV!01S"
    Peer,            // "QV!01": to the peer-message dispatch
    ListRequest,     // exactly "C_N" (chat socket only)
    PresenceRecord,  // anything else of at least seven characters (chat socket only)
};

// The first matching test of the receive handler of that connection.
// Chat socket: FILE, lock, GET, [TF, C_U, receipt, QV!01, C_N, presence.
// Gateway: C_U, FILE, lock, receipt, GET, QV!01.
MsgKind classify(const QString &text, Via via);

enum class PeerKind {
    InfoReply,       // tag "^\^"
    InfoRequest,     // tag "^/^"
    ProfileRequest,  // "^_^" at positions 14-16
    ProfileReply,    // "^+^" at positions 14-16
    Departure,       // (suffix cut) tag "!/!"
    Roster,          // (suffix cut) "!" at position 14
    ChatLine,        // (suffix cut) tag "!!!": chat line, greeting, icon, card
    Ignored,
};
// The step of the peer-message dispatch that takes the message (whole
// message, suffix included).
PeerKind classifyPeer(const QString &message);

} // namespace qv::wire
