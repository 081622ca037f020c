// Chat wire format: every message kind built to its exact layout, read back,
// and malformed input refused without harm.
#include "protocol/wire.h"
#include "platform/gbk.h"

#include <QRegularExpression>
#include <algorithm>

#include <gtest/gtest.h>

using namespace qv;
using namespace qv::wire;

namespace {

// Accounts here are five digits or capital letters, the same shape the addressee suffix "(" plus
// account takes. In most cases kMe sends and kPeer receives.
const QString kMe = QStringLiteral("AB12C");
const QString kPeer = QStringLiteral("XY34Z");
const QString kIp = QStringLiteral("10.0.0.1");
const QString kName = QStringLiteral("小明");

// Turns a QString into the std::string that gtest prints after a failed expectation.
std::string s(const QString &q) { return q.toStdString(); }

} // namespace

// Each builder's output is compared with its literal text. The shared layout is "QV!01", a
// three-character tag, the sender's account, the body, then "(" and the addressee. A receipt such
// as "QV!01S(XY34Z" carries no tag or sender. The greeting always sends the expression 平静地说 with
// the full-width "！", while its echo line uses a half-width "!" after a blank.
TEST(ChatWire, BuildersGiveTheExactLayouts)
{
    // The card holds ";" fields, a negative number, a full-width "；", a "(hi)" and a CRLF. No "("
    // in it is followed by five digits or capitals, so the card is appended verbatim after the
    // name and "_".
    const QString card = QStringLiteral(
        ":(pic\\ka1.jpg)12;255;-2147483643;01;100;200;1335;2295;楷体_GB2312;10;你好；(hi)\r\n再见");
    // Fields in order: userName, sex, age, phone, email, postcode, address. The reply joins them
    // with "\n", so the address's own line feed lands in the message unchanged.
    Profile p{QStringLiteral("张三"), QStringLiteral("男"), QStringLiteral("20"),
              QStringLiteral("010-1234"), QStringLiteral("zs@example.com"),
              QStringLiteral("100080"), QStringLiteral("北京\n海淀")};
    // Entries are account, address, name and relay. Each builds as account "!" address ";" name
    // ";" with the relay and a "-" only when the relay is non-empty. An empty roster builds an
    // empty string, with no head.
    const QList<RosterEntry> roster{
        {QStringLiteral("AB12C"), QStringLiteral("127.0.0.2"), QStringLiteral("小明"), QString()},
        {QStringLiteral("XY34Z"), QStringLiteral("127.0.0.3"), QStringLiteral("Tom"),
         QStringLiteral("127.0.0.9")},
    };
    struct Case { QString built; QString expected; };
    // More layouts from these cases. infoPageText ends every line with CRLF, but an empty list
    // gives the bare no-info text with no CRLF. A plain registration ends in ";1", and a foreign
    // one ends with the gateway plus "-2". A welcome adds relay and "-" only for a non-empty
    // relay, then the message. A text-file push is "[TF", one op character and an optional
    // argument.
    const Case cases[] = {
        {buildChatLine(kMe, kIp, kName, QStringLiteral("平静的说"), QStringLiteral("你好(吗)"), kPeer),
         QStringLiteral("QV!01!!!AB12C10.0.0.1;小明:(平静的说)你好(吗)(XY34Z")},
        {buildGreeting(kMe, kIp, kName, kPeer),
         QStringLiteral("QV!01!!!AB12C10.0.0.1;小明:(平静地说)你好！(XY34Z")},
        {greetingEchoLine(kName), QStringLiteral("小明:(平静地说) 你好!")},
        {buildIconMessage(kMe, kIp, kName, QStringLiteral("pic\\tb1.gif"), QStringLiteral("送你一朵花"), kPeer),
         QStringLiteral("QV!01!!!AB12C10.0.0.1;小明!:(pic\\tb1.gif)送你一朵花(XY34Z")},
        {buildCardMessage(kMe, kIp, kName, card, kPeer),
         QStringLiteral("QV!01!!!AB12C10.0.0.1;小明_") + card + QStringLiteral("(XY34Z")},
        {buildReceipt(kPeer), QStringLiteral("QV!01S(XY34Z")},
        {buildProfileRequest(kMe, kPeer), QStringLiteral("QV!01!!!AB12C^_^(XY34Z")},
        {buildProfileReply(kPeer, p, kMe),
         QStringLiteral("QV!01!!!XY34Z^+^张三\n男\n20\n010-1234\nzs@example.com\n100080\n北京\n海淀(AB12C")},
        {buildProfileReply(kPeer, std::nullopt, kMe), QStringLiteral("QV!01!!!XY34Z^+^(AB12C")},
        {buildInfoRequest(kMe, kPeer), QStringLiteral("QV!01^/^AB12C(XY34Z")},
        {buildInfoReply(kPeer, infoPageText({QStringLiteral("第一行"), QStringLiteral("第二行")}), kMe),
         QStringLiteral("QV!01^\\^XY34Z第一行\r\n第二行\r\n(AB12C")},
        {infoPageText({}), QStringLiteral("没有信息!")},
        {infoPageText({QStringLiteral("没有信息!")}), QStringLiteral("没有信息!\r\n")},
        {buildRegistration(kMe, QStringLiteral("127.0.0.2"), kName),
         QStringLiteral("GIPAB12C;127.0.0.2;小明;1")},
        {buildForeignRegistration(kMe, QStringLiteral("127.0.0.2"), kName, QStringLiteral("127.0.0.9")),
         QStringLiteral("GIPAB12C;127.0.0.2;小明;127.0.0.9-2")},
        {buildWelcome(QStringLiteral("127.0.0.9")), QStringLiteral("GET127.0.0.9-")},
        {buildWelcome(QString()), QStringLiteral("GET")},
        {buildWelcome(QString(), buildReceipt(kMe)), QStringLiteral("GETQV!01S(AB12C")},
        {buildWelcome(QStringLiteral("127.0.0.9"), buildReceipt(kMe)),
         QStringLiteral("GET127.0.0.9-QV!01S(AB12C")},
        {buildRoster(roster, QStringLiteral("K9K9K")),
         QStringLiteral("QV!01LSTAB12C!127.0.0.2;小明;XY34Z!127.0.0.3;Tom;127.0.0.9-(K9K9K")},
        {buildRoster({}, QStringLiteral("K9K9K")), QString()},
        {buildDeparture(kMe, QStringLiteral("K9K9K")), QStringLiteral("QV!01!/!AB12C(K9K9K")},
        {buildUserGone(kMe), QStringLiteral("C_UAB12C")},
        {buildLockNotice(QLatin1Char('2')), QStringLiteral("SYSTEM-LOCK-!!!2")},
        {buildTextFilePush(QLatin1Char('{'), QStringLiteral("notes.txt")), QStringLiteral("[TF{notes.txt")},
        {buildTextFilePush(QLatin1Char('+'), QStringLiteral("一行")), QStringLiteral("[TF+一行")},
        {buildTextFilePush(QLatin1Char('}')), QStringLiteral("[TF}")},
        {QString(kListRequest), QStringLiteral("C_N")},
        {QString(kBusyReply), QStringLiteral("88")},
    };
    // The expected text is streamed as trace, so a failure shows which layout broke.
    for (const Case &c : cases)
        EXPECT_EQ(c.built, c.expected) << s(c.expected);
}

// A parsed line splits the body at the ";" after the ip and the ":" after the name. shownText is
// displayName followed by payload, and payload starts at that ":". Icon lines add "!" to the name
// and card lines add "_". For both, expression and text stay empty.
TEST(ChatWire, ChatLinesReadBackEveryField)
{
    // A card with an empty field and a "(片)" inside its text, to show the card is kept whole as
    // the payload.
    const QString card = QStringLiteral(":(pic\\ka1.jpg)12;255;;01;1;2;3;4;宋体;10;卡(片)文字");
    struct Case {
        QString message;
        LineKind kind;
        QString displayName, name, shownText, payload, expression, text;
    };
    // The first case ends its text in "(" and holds "(b)" too. It still parses, because only the
    // last "(" starts the addressee suffix. An empty expression and text build ":()" and read back
    // as two empty strings.
    const Case cases[] = {
        // A "(" in the text: only the last one starts the suffix.
        {buildChatLine(kMe, kIp, kName, QStringLiteral("笑"), QStringLiteral("a(b)c("), kPeer),
         LineKind::Text, kName, kName, QStringLiteral("小明:(笑)a(b)c("), QStringLiteral(":(笑)a(b)c("),
         QStringLiteral("笑"), QStringLiteral("a(b)c(")},
        {buildGreeting(kMe, kIp, kName, kPeer), LineKind::Text, kName, kName,
         QStringLiteral("小明:(平静地说)你好！"), QStringLiteral(":(平静地说)你好！"),
         QStringLiteral("平静地说"), QStringLiteral("你好！")},
        {buildChatLine(kMe, kIp, kName, QString(), QString(), kPeer), LineKind::Text, kName, kName,
         QStringLiteral("小明:()"), QStringLiteral(":()"), QString(), QString()},
        {buildIconMessage(kMe, kIp, kName, QStringLiteral("pic\\tb1.gif"), QStringLiteral("花"), kPeer),
         LineKind::Icon, QStringLiteral("小明!"), kName, QStringLiteral("小明!:(pic\\tb1.gif)花"),
         QStringLiteral(":(pic\\tb1.gif)花"), QString(), QString()},
        {buildCardMessage(kMe, kIp, kName, card, kPeer), LineKind::Card, QStringLiteral("小明_"), kName,
         QStringLiteral("小明_") + card, card, QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(s(c.message));
        // Returns nullopt when the line cannot be split, and the ASSERT stops the case before the
        // fields are read.
        const std::optional<ChatLine> line = parseChatLine(c.message);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->senderAccount, kMe);
        EXPECT_EQ(line->senderIp, kIp);
        EXPECT_EQ(line->addressee, kPeer);
        EXPECT_EQ(line->kind, c.kind);
        EXPECT_EQ(line->displayName, c.displayName);
        EXPECT_EQ(line->name, c.name);
        EXPECT_EQ(line->shownText, c.shownText);
        EXPECT_EQ(line->payload, c.payload);
        EXPECT_EQ(line->expression, c.expression);
        EXPECT_EQ(line->text, c.text);
        // Every well-formed chat line is also sorted as a chat line by the peer dispatcher and is
        // never taken for an empty start.
        EXPECT_EQ(classifyPeer(c.message), PeerKind::ChatLine);
        EXPECT_FALSE(isEmptyChatStart(c.message));
    }
}

TEST(ChatWire, MalformedChatLinesAreRefused)
{
    // Each case lacks one rule. The ";" must follow the ip after the five-character head, a ":"
    // must follow the ";", the tag must be "!!!", and the text must begin with "QV!01". The
    // trailing comments name the rule each case breaks.
    const QString cases[] = {
        QStringLiteral("QV!01!!!AB12C10.0.0.1 小明:(x)y(XY34Z"),  // no ";"
        QStringLiteral("QV!01!!!AB12C10.0.0.1;小明 (x)y(XY34Z"),  // no ":"
        QStringLiteral("QV!01!!!AB12C1:2;小明(XY34Z"),            // ":" before ";"
        QStringLiteral("QV!01!!!AB;2C10.0.0.1:x(XY34Z"),          // ";" inside the head
        QStringLiteral("QV!01!!!AB12C;"),                         // nothing after the ";"
        QStringLiteral("QV!01!!!(XY34Z"),
        QStringLiteral("QV!01!!!"),
        QStringLiteral("QV!01"),
        QStringLiteral("QV!01^/^AB12C10.0.0.1;n:(x)y(XY34Z"),     // another tag
        QStringLiteral("!!!AB12C10.0.0.1;n:(x)y(XY34Z"),
        QString(),
    };
    for (const QString &c : cases)
        EXPECT_FALSE(parseChatLine(c)) << s(c);

    // An empty start is the chat head "QV!01!!!" with nothing after it but an optional suffix. One
    // character of sender, as in "A(XY34Z", or another tag makes it false.
    EXPECT_TRUE(isEmptyChatStart(QStringLiteral("QV!01!!!")));
    EXPECT_TRUE(isEmptyChatStart(QStringLiteral("QV!01!!!(XY34Z")));
    EXPECT_FALSE(isEmptyChatStart(QStringLiteral("QV!01!!!A(XY34Z")));
    EXPECT_FALSE(isEmptyChatStart(QStringLiteral("QV!01^/^(XY34Z")));
    // The dispatcher still routes an empty start to the chat-line handler even though
    // parseChatLine refuses it, so that handler sees this case.
    EXPECT_EQ(classifyPeer(QStringLiteral("QV!01!!!(XY34Z")), PeerKind::ChatLine);
}

// cutSuffix drops everything from the last "(" and returns text without "(" whole. suffixOf
// returns what follows the last "(", or empty when there is none.
TEST(ChatWire, SuffixAndHead)
{
    EXPECT_EQ(cutSuffix(QStringLiteral("QV!01!!!AB12C1.2.3.4;n:(x)a(b(XY34Z")),
              QStringLiteral("QV!01!!!AB12C1.2.3.4;n:(x)a(b"));
    EXPECT_EQ(cutSuffix(QStringLiteral("C_N")), QStringLiteral("C_N"));
    EXPECT_EQ(suffixOf(QStringLiteral("QV!01S(XY34Z")), QStringLiteral("XY34Z"));
    EXPECT_EQ(suffixOf(QStringLiteral("C_N")), QString());
    EXPECT_EQ(addresseeSuffix(kPeer), QStringLiteral("(XY34Z"));

    // Works on raw bytes. It needs "(" right before the account at the very end. A blank instead
    // of "(", or the bare account with nothing before it, fails.
    EXPECT_TRUE(endsWithAddressee("FILE4(XY34Z", "XY34Z"));
    EXPECT_FALSE(endsWithAddressee("FILE4(XY34Z", "AB12C"));
    EXPECT_FALSE(endsWithAddressee("FILE4 XY34Z", "XY34Z"));
    EXPECT_FALSE(endsWithAddressee("XY34Z", "XY34Z"));

    // The head is the three-character tag after "QV!01" and the five characters after it. Four
    // account characters, or a different prefix, give nullopt.
    const std::optional<ChatHead> head = parseHead(QStringLiteral("QV!01^/^AB12C(XY34Z"));
    ASSERT_TRUE(head);
    EXPECT_EQ(head->tag, QStringLiteral("^/^"));
    EXPECT_EQ(head->senderAccount, kMe);
    EXPECT_FALSE(parseHead(QStringLiteral("QV!01^/^AB12")));
    EXPECT_FALSE(parseHead(QStringLiteral("QX!01^/^AB12C(XY34Z")));

    // Only the "QV!01S" start is tested, so anything may follow it, even text with no account.
    EXPECT_TRUE(isReceipt(QStringLiteral("QV!01S")));
    EXPECT_TRUE(isReceipt(QStringLiteral("QV!01S(anything at all")));
    EXPECT_FALSE(isReceipt(QStringLiteral("QV!01!!!")));
}

TEST(ChatWire, ProfileRequestAndReply)
{
    // The requester is the sender in the head and the addressee comes from the suffix. A chat line
    // with its "!!!" tag but no "^_^" mark is not a request.
    const std::optional<ProfileRequest> req = parseProfileRequest(buildProfileRequest(kMe, kPeer));
    ASSERT_TRUE(req);
    EXPECT_EQ(req->requester, kMe);
    EXPECT_EQ(req->addressee, kPeer);
    EXPECT_EQ(classifyPeer(buildProfileRequest(kMe, kPeer)), PeerKind::ProfileRequest);
    EXPECT_FALSE(parseProfileRequest(buildChatLine(kMe, kIp, kName, {}, {}, kPeer)));

    // The address keeps its own line feeds and any "(": it runs to the last six characters.
    const Profile full{QStringLiteral("张三"), QStringLiteral("男"), QStringLiteral("20"), QString(),
                       QStringLiteral("zs@example.com"), QStringLiteral("100080"),
                       QStringLiteral("北京\n海淀(东)")};
    // The address "北京\n海淀(东)" holds both a line feed and a "(". Because the reply ends at the last
    // six characters, both survive the read back.
    const QString reply = buildProfileReply(kPeer, full, kMe);
    EXPECT_EQ(classifyPeer(reply), PeerKind::ProfileReply);
    const std::optional<ProfileReply> r = parseProfileReply(reply);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->senderAccount, kPeer);
    EXPECT_EQ(r->profile.userName, full.userName);
    EXPECT_EQ(r->profile.sex, full.sex);
    EXPECT_EQ(r->profile.age, full.age);
    // An empty phone builds two adjacent line feeds and reads back empty, so later fields keep
    // their places.
    EXPECT_EQ(r->profile.phone, QString());
    EXPECT_EQ(r->profile.email, full.email);
    EXPECT_EQ(r->profile.postcode, full.postcode);
    EXPECT_EQ(r->profile.address, full.address);

    // The empty profile has no line feed: the reply is refused.
    const QString empty = buildProfileReply(kPeer, std::nullopt, kMe);
    // With no profile the reply holds no field separator at all. The dispatcher still calls it a
    // profile reply, but parsing refuses it.
    EXPECT_FALSE(empty.contains(QLatin1Char('\n')));
    EXPECT_EQ(classifyPeer(empty), PeerKind::ProfileReply);
    EXPECT_FALSE(parseProfileReply(empty));

    // Fewer fields than seven: the missing ones stay empty.
    const std::optional<ProfileReply> shortReply =
        parseProfileReply(QStringLiteral("QV!01!!!XY34Z^+^名\n女(AB12C"));
    // "名\n女" fills only the first two fields, and the other five read back as empty strings.
    ASSERT_TRUE(shortReply);
    EXPECT_EQ(shortReply->profile.userName, QStringLiteral("名"));
    EXPECT_EQ(shortReply->profile.sex, QStringLiteral("女"));
    EXPECT_EQ(shortReply->profile.address, QString());
    // Cut short before the suffix: no crash.
    EXPECT_TRUE(parseProfileReply(QStringLiteral("QV!01!!!XY34Z^+^\n")));
}

TEST(ChatWire, InfoPageRequestAndReply)
{
    const QString request = buildInfoRequest(kMe, kPeer);
    EXPECT_EQ(classifyPeer(request), PeerKind::InfoRequest);
    ASSERT_TRUE(parseInfoRequest(request));
    // The requester is the head's sender, AB12C here.
    EXPECT_EQ(parseInfoRequest(request)->requester, kMe);

    // The page holds a "(" of its own. Since the reply cuts only its last six characters, the page
    // reads back unchanged.
    const QString page = QStringLiteral("第一行(含括号)\r\n第二行\r\n");
    const QString reply = buildInfoReply(kPeer, page, kMe);
    EXPECT_EQ(classifyPeer(reply), PeerKind::InfoReply);
    const std::optional<InfoReply> r = parseInfoReply(reply);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->senderAccount, kPeer);
    EXPECT_EQ(r->pageText, page);
    // The no-info text travels like any page and reads back exactly, without a CRLF.
    EXPECT_EQ(parseInfoReply(buildInfoReply(kPeer, infoPageText({}), kMe))->pageText,
              QStringLiteral("没有信息!"));
    // Shorter than head and suffix: an empty page, no crash.
    EXPECT_EQ(parseInfoReply(QStringLiteral("QV!01^\\^XY"))->pageText, QString());
    // A request carries "^/^" and a reply "^\^", so the request is refused here.
    EXPECT_FALSE(parseInfoReply(request));
}

TEST(ChatWire, GatewayRegistration)
{
    struct Case { QString text; bool ok; QString account, ip, name, kind; bool foreign; QString gateway; };
    // Layout: "GIP" account ";" ip ";" name ";" kind. The name takes everything between the second
    // ";" and the last one, so "a;b" stays whole. A kind with "-" marks a foreign user whose own
    // gateway is the part before it. Three fields, or a welcome, are refused.
    const Case cases[] = {
        {buildRegistration(kMe, QStringLiteral("127.0.0.2"), kName), true, kMe,
         QStringLiteral("127.0.0.2"), kName, QStringLiteral("1"), false, QString()},
        {buildForeignRegistration(kMe, QStringLiteral("127.0.0.2"), kName, QStringLiteral("127.0.0.9")),
         true, kMe, QStringLiteral("127.0.0.2"), kName, QStringLiteral("127.0.0.9-2"), true,
         QStringLiteral("127.0.0.9")},
        // A ";" in the name stays in the name.
        {QStringLiteral("GIPAB12C;127.0.0.2;a;b;1"), true, kMe, QStringLiteral("127.0.0.2"),
         QStringLiteral("a;b"), QStringLiteral("1"), false, QString()},
        {QStringLiteral("GIPAB12C;127.0.0.2;1"), false, {}, {}, {}, {}, false, {}},
        {QStringLiteral("GIPAB12C"), false, {}, {}, {}, {}, false, {}},
        {QStringLiteral("GET127.0.0.9-"), false, {}, {}, {}, {}, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(s(c.text));
        const std::optional<Registration> r = parseRegistration(c.text);
        // Checks first that the case parses or fails as expected. Only parsed results go on to the
        // field checks.
        ASSERT_EQ(bool(r), c.ok);
        if (!r)
            continue;
        EXPECT_EQ(r->account, c.account);
        EXPECT_EQ(r->ip, c.ip);
        EXPECT_EQ(r->name, c.name);
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_EQ(r->foreign, c.foreign);
        EXPECT_EQ(r->ownGateway, c.gateway);
    }
}

TEST(ChatWire, GatewayWelcome)
{
    // A greeting from kPeer to kMe, a message that starts with "QV", carried inside a welcome.
    const QString greeting = buildGreeting(kPeer, kIp, kName, kMe);
    struct Case { QString text; QString relay; QString message; };
    // After "GET" comes an optional relay ended by "-", then the message. Without a "-", the whole
    // remainder is the relay. "GET-" gives an empty relay and keeps the message.
    const Case own[] = {
        {QStringLiteral("GET"), QString(), QString()},
        {QStringLiteral("GET") + greeting, QString(), greeting},
        {QStringLiteral("GET127.0.0.9-"), QStringLiteral("127.0.0.9"), QString()},
        {QStringLiteral("GET127.0.0.9-") + greeting, QStringLiteral("127.0.0.9"), greeting},
        {QStringLiteral("GET127.0.0.9"), QStringLiteral("127.0.0.9"), QString()},  // no "-"
        {QStringLiteral("GET-") + greeting, QString(), greeting},
    };
    for (const Case &c : own) {
        SCOPED_TRACE(s(c.text));
        const std::optional<Welcome> w = parseOwnWelcome(c.text);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->relay, c.relay);
        EXPECT_EQ(w->peerMessage, c.message);
        // With an empty relay, buildWelcome adds no "-" (as "GETQV!01S(AB12C" above shows). So the
        // round trip is checked only when the relay is non-empty, the message is empty, or the
        // message starts with "Q", as every case here does.
        if (!c.relay.isEmpty() || c.message.isEmpty() || c.message.startsWith(QLatin1Char('Q'))) {
            const std::optional<Welcome> again = parseOwnWelcome(buildWelcome(c.relay, c.message));
            ASSERT_TRUE(again);
            EXPECT_EQ(again->relay, c.relay);
            EXPECT_EQ(again->peerMessage, c.message);
        }
    }
    // A foreign welcome never carries a relay.
    EXPECT_EQ(parseForeignWelcome(QStringLiteral("GET127.0.0.9-x"))->peerMessage,
              QStringLiteral("127.0.0.9-x"));
    EXPECT_EQ(parseForeignWelcome(QStringLiteral("GET"))->peerMessage, QString());
    EXPECT_TRUE(parseForeignWelcome(QStringLiteral("GET"))->relay.isEmpty());
    // Text shorter than "GET" is not a welcome, and a receipt is not a foreign welcome.
    EXPECT_FALSE(parseOwnWelcome(QStringLiteral("GE")));
    EXPECT_FALSE(parseForeignWelcome(QStringLiteral("QV!01S(AB12C")));
}

TEST(ChatWire, StationRosterAndDeparture)
{
    // The second name holds "(猫)" and the third entry has an empty name and relay. This checks
    // that neither a "(" inside the body nor empty fields shift the entries.
    const QList<RosterEntry> entries{
        {QStringLiteral("AB12C"), QStringLiteral("127.0.0.2"), QStringLiteral("小明"), QString()},
        {QStringLiteral("XY34Z"), QStringLiteral("127.0.0.3"), QStringLiteral("Tom(猫)"),
         QStringLiteral("127.0.0.9")},
        {QStringLiteral("K9K9K"), QStringLiteral("127.0.0.4"), QString(), QString()},
    };
    // The tag is the third argument. A roster sent with "LST" or with the chat tag "!!!" is
    // classed as a peer message from the gateway and as a roster by the dispatcher.
    for (const QString &tag : {QStringLiteral("LST"), QStringLiteral("!!!")}) {
        const QString roster = buildRoster(entries, QStringLiteral("ZZ000"), tag);
        SCOPED_TRACE(s(roster));
        EXPECT_EQ(classify(roster, Via::Gateway), MsgKind::Peer);
        EXPECT_EQ(classifyPeer(roster), PeerKind::Roster);
        const std::optional<QList<RosterEntry>> parsed = parseRoster(roster);
        ASSERT_TRUE(parsed);
        ASSERT_EQ(parsed->size(), entries.size());
        for (int i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(parsed->at(i).account, entries[i].account);
            EXPECT_EQ(parsed->at(i).address, entries[i].address);
            EXPECT_EQ(parsed->at(i).name, entries[i].name);
            EXPECT_EQ(parsed->at(i).relay, entries[i].relay);
        }
    }
    // Without a suffix, and with an entry cut short: no crash.
    const std::optional<QList<RosterEntry>> bare =
        parseRoster(QStringLiteral("QV!01LSTAB12C!127.0.0.2;n;XY34Z!1.2"));
    // With no suffix, the last entry is read up to the end of the text: its address is "1.2" and
    // its name is empty.
    ASSERT_TRUE(bare);
    ASSERT_EQ(bare->size(), 2);
    EXPECT_EQ(bare->at(1).account, QStringLiteral("XY34Z"));
    EXPECT_EQ(bare->at(1).address, QStringLiteral("1.2"));
    EXPECT_EQ(bare->at(1).name, QString());
    EXPECT_FALSE(parseRoster(buildGreeting(kMe, kIp, kName, kPeer)));
    // The reserved tags are never a roster.
    EXPECT_FALSE(isRoster(QStringLiteral("QV!01!/!AB12C!x;y;")));
    // "!/!" is the departure tag and "^/^" the info-request tag. A "!" after the account does not
    // make either of them a roster.
    EXPECT_FALSE(isRoster(QStringLiteral("QV!01^/^AB12C!x;y;")));

    const QString departure = buildDeparture(kMe, QStringLiteral("ZZ000"));
    EXPECT_EQ(classifyPeer(departure), PeerKind::Departure);
    ASSERT_TRUE(parseDeparture(departure));
    // The departing account comes from the head. A receipt carries no head and is refused.
    EXPECT_EQ(*parseDeparture(departure), kMe);
    EXPECT_FALSE(parseDeparture(buildReceipt(kMe)));
}

TEST(ChatWire, Notices)
{
    // The account is whatever follows "C_U", so "C_U" alone gives an empty account rather than
    // nullopt.
    EXPECT_EQ(parseUserGone(QStringLiteral("C_UAB12C")), kMe);
    EXPECT_EQ(parseUserGone(QStringLiteral("C_U")), QString());
    EXPECT_FALSE(parseUserGone(QStringLiteral("C_N")));

    // Both the list request and the busy reply must match exactly: a trailing blank or a third "8"
    // fails.
    EXPECT_TRUE(isListRequest(QStringLiteral("C_N")));
    EXPECT_FALSE(isListRequest(QStringLiteral("C_N ")));
    EXPECT_TRUE(isBusyReply(QStringLiteral("88")));
    EXPECT_FALSE(isBusyReply(QStringLiteral("888")));

    // The notice carries one character after "SYSTEM-LOCK-!!!", which is null when nothing
    // follows. Dropping one "!" makes it no notice.
    EXPECT_EQ(parseLockNotice(QStringLiteral("SYSTEM-LOCK-!!!1")), QChar(u'1'));
    EXPECT_EQ(parseLockNotice(QStringLiteral("SYSTEM-LOCK-!!!")), QChar());
    EXPECT_FALSE(parseLockNotice(QStringLiteral("SYSTEM-LOCK-!!")));

    // The op is the character right after "[TF" and the argument is the rest, backslashes kept. A
    // bare "[TF" gives a null op and empty argument.
    const std::optional<TextFilePush> open = parseTextFilePush(QStringLiteral("[TF{a\\b.txt"));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->op, QChar(u'{'));
    EXPECT_EQ(open->argument, QStringLiteral("a\\b.txt"));
    const std::optional<TextFilePush> bare = parseTextFilePush(QStringLiteral("[TF"));
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->op.isNull());
    EXPECT_TRUE(bare->argument.isEmpty());
    EXPECT_FALSE(parseTextFilePush(QStringLiteral("[T")));
}

// The same text can be sorted differently on a chat socket and from the gateway. File, lock,
// welcome, user-gone, receipt and "QV!01" texts match on both. Text-file pushes and the list
// request count only on a chat socket. There, text of seven or more characters that nothing else
// claims is a presence record, while six characters are ignored. From the gateway such text is
// ignored.
TEST(ChatWire, ReceiveHandlersTestInTheirOrder)
{
    struct Case { QString text; MsgKind chat; MsgKind gateway; };
    const Case cases[] = {
        {QStringLiteral("FILE4(AB12C"), MsgKind::File, MsgKind::File},
        {QStringLiteral("FILE6(AB12C"), MsgKind::PresenceRecord, MsgKind::Ignored},
        {QStringLiteral("SYSTEM-LOCK-!!!1"), MsgKind::LockNotice, MsgKind::LockNotice},
        {QStringLiteral("SYSTEM-LOCK-!!"), MsgKind::PresenceRecord, MsgKind::Ignored},
        {QStringLiteral("GET127.0.0.9-"), MsgKind::Welcome, MsgKind::Welcome},
        {QStringLiteral("GET"), MsgKind::Welcome, MsgKind::Welcome},
        {QStringLiteral("[TF+line"), MsgKind::TextFilePush, MsgKind::Ignored},
        {QStringLiteral("C_UAB12C"), MsgKind::UserGone, MsgKind::UserGone},
        {QStringLiteral("QV!01S(AB12C"), MsgKind::Receipt, MsgKind::Receipt},
        {QStringLiteral("QV!01S"), MsgKind::Receipt, MsgKind::Receipt},
        {QStringLiteral("QV!01!!!AB12C1.2.3.4;n:()x(XY34Z"), MsgKind::Peer, MsgKind::Peer},
        {QStringLiteral("QV!01"), MsgKind::Peer, MsgKind::Peer},
        {QStringLiteral("C_N"), MsgKind::ListRequest, MsgKind::Ignored},
        {QStringLiteral("C_N1234"), MsgKind::PresenceRecord, MsgKind::Ignored},
        {QStringLiteral("1234567"), MsgKind::PresenceRecord, MsgKind::Ignored},
        {QStringLiteral("123456"), MsgKind::Ignored, MsgKind::Ignored},
        {QStringLiteral("88"), MsgKind::Ignored, MsgKind::Ignored},
        {QString(), MsgKind::Ignored, MsgKind::Ignored},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(classify(c.text, Via::ChatSocket), c.chat) << s(c.text);
        EXPECT_EQ(classify(c.text, Via::Gateway), c.gateway) << s(c.text);
    }
}

TEST(ChatWire, PeerDispatchSteps)
{
    struct Case { QString message; PeerKind kind; };
    // The order of tests decides the outcome. The profile marks count before the tag is checked,
    // and "!" right after the account makes a roster even with the chat tag. The suffix is cut
    // before the roster test. An unknown tag with no ";" is ignored, and so are receipts and list
    // requests, which classify has already routed.
    const Case cases[] = {
        {QStringLiteral("QV!01^\\^AB12Cpage(XY34Z"), PeerKind::InfoReply},
        {QStringLiteral("QV!01^/^AB12C(XY34Z"), PeerKind::InfoRequest},
        {QStringLiteral("QV!01!!!AB12C^_^(XY34Z"), PeerKind::ProfileRequest},
        {QStringLiteral("QV!01!!!AB12C^+^a\nb(XY34Z"), PeerKind::ProfileReply},
        // The profile marks count before the suffix is cut, whatever the tag.
        {QStringLiteral("QV!01XYZAB12C^_^(XY34Z"), PeerKind::ProfileRequest},
        {QStringLiteral("QV!01!/!AB12C(XY34Z"), PeerKind::Departure},
        // "!" at position 14 is a roster, even with the chat tag.
        {QStringLiteral("QV!01!!!AB12C!1.2.3.4;n;(XY34Z"), PeerKind::Roster},
        {QStringLiteral("QV!01!!!AB12C1.2.3.4;n:()x(XY34Z"), PeerKind::ChatLine},
        // The suffix is cut first: a roster-like text after the last "(" does not count.
        {QStringLiteral("QV!01XYZAB12C(!bc"), PeerKind::Ignored},
        {QStringLiteral("QV!01XYZAB12C1.2.3.4(XY34Z"), PeerKind::Ignored},
        {QStringLiteral("QV!01S(XY34Z"), PeerKind::Ignored},
        {QStringLiteral("C_N"), PeerKind::Ignored},
    };
    // The message itself is the trace for a failed case.
    for (const Case &c : cases)
        EXPECT_EQ(classifyPeer(c.message), c.kind) << s(c.message);
}

TEST(ChatWire, FileMessages)
{
    struct Case { QByteArray built; QByteArray expected; int number; };
    // Nine raw bytes: a NUL, 0xff, a full "(AB12C" and 0x81. A block carries them unchanged
    // between "FILE3" and the suffix.
    const QByteArray data("\x00\xff(AB12C\x81", 9);
    // Each file message is "FILE", a digit from 0 to 5, a body and "(" plus an account. The offer
    // text is GBK encoded. The accept count is written in decimal; 123456789012 needs more than 32
    // bits.
    const Case cases[] = {
        {buildFileOffer(kMe, QStringLiteral("报告.doc"), kPeer),
         toGbk(QStringLiteral("FILE1AB12C有文件传来，文件名:-报告.doc(XY34Z")), 1},
        {buildFileRefusal(kMe), QByteArray("FILE0(AB12C"), 0},
        {buildFileAccept(0, kMe), QByteArray("FILE20(AB12C"), 2},
        {buildFileAccept(123456789012, kMe), QByteArray("FILE2123456789012(AB12C"), 2},
        {buildFileBlock(data, kPeer), QByteArray("FILE3") + data + "(XY34Z", 3},
        {buildFileAck(kMe), QByteArray("FILE4(AB12C"), 4},
        {buildFileEnd(kPeer), QByteArray("FILE5(XY34Z"), 5},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.built, c.expected);
        EXPECT_EQ(fileNumber(c.built), c.number);
    }
    // Digits outside 0 to 5, or no digit at all, give -1.
    EXPECT_EQ(fileNumber("FILE6(AB12C"), -1);
    EXPECT_EQ(fileNumber("FILE"), -1);
    EXPECT_EQ(fileNumber("QV!01S"), -1);

    // The file name runs to the last "(", so "报(告).doc" survives. shownText is the whole body
    // between "FILE1" and the suffix.
    const std::optional<FileOffer> offer =
        parseFileOffer(buildFileOffer(kMe, QStringLiteral("报(告).doc"), kPeer));
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->sender, kMe);
    EXPECT_EQ(offer->fileName, QStringLiteral("报(告).doc"));
    EXPECT_EQ(offer->shownText, QStringLiteral("AB12C有文件传来，文件名:-报(告).doc"));
    EXPECT_EQ(offer->addressee, kPeer);
    // Shorter than its fixed parts: ignored. An empty name is still an offer.
    EXPECT_FALSE(parseFileOffer(toGbk(QStringLiteral("FILE1AB12C有文件传来(XY34Z"))));
    // Without the "-" that ends the fixed text the offer is refused, yet an empty name after it is
    // accepted.
    EXPECT_EQ(parseFileOffer(buildFileOffer(kMe, QString(), kPeer))->fileName, QString());
    EXPECT_FALSE(parseFileOffer(buildFileAck(kMe)));

    struct Count { QByteArray raw; std::optional<qint64> value; };
    // The count reads like a leading integer: a leading blank is skipped, a sign is kept, reading
    // stops at the first non-digit ("12x9" gives 12), and no digits gives 0. A suffix cut to four
    // account characters, or another file number, gives nullopt.
    const Count counts[] = {
        {"FILE20(AB12C", 0},
        {"FILE25995(AB12C", 5995},
        {"FILE2 42(AB12C", 42},
        {"FILE2-7(AB12C", -7},
        {"FILE212x9(AB12C", 12},
        {"FILE2abc(AB12C", 0},
        {"FILE2(AB12C", 0},
        {"FILE2(AB12", std::nullopt},
        {"FILE4(AB12C", std::nullopt},
    };
    for (const Count &c : counts)
        EXPECT_EQ(parseFileAccept(c.raw), c.value) << c.raw.toStdString();

    // Block data reads back byte for byte. A block with no data gives an empty array, and a short
    // suffix or a FILE5 gives nullopt.
    EXPECT_EQ(fileBlockData(buildFileBlock(data, kPeer)), data);
    EXPECT_EQ(fileBlockData("FILE3(AB12C"), QByteArray());
    EXPECT_FALSE(fileBlockData("FILE3(AB12"));
    EXPECT_FALSE(fileBlockData(buildFileEnd(kPeer)));
}

TEST(ChatWire, NoFileBlockHoldsAnAccountPattern)
{
    // A block ends right after the "(" of "(" + five account characters, so
    // the pattern is split between two blocks and held whole by neither.
    const QByteArray x(kFileBlockData, 'x');
    struct Case {
        QByteArray data;
        qsizetype length;
    };
    // fileBlockLength returns how many bytes the next block takes, at most kFileBlockData. A "("
    // followed by five account characters forces a cut just after the "(": "x(AB12C..." gives 2
    // and "(AB1(XY34Z9" gives 5. A pattern still open at the end, as in "tail(AB12", does not. In
    // the last case the "(" sits three bytes before the limit, so its pattern crosses it and only
    // the limit applies.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"(AB12C", 1},
        {"AB12C", 5},
        {"x(AB12CQV!01LST", 2},
        {"x(AB12CSYSTEM-LOCK-!!!1", 2},
        {"((AB12C(XY34Z", 2},
        {"AB12C(XY34Z", 6},
        {"(AB1(XY34Z9", 5},
        {"(ab12c)(AB12)(AB1?C", 19},  // no five account characters after any "("
        {"tail(AB12", 9},               // the pattern may go on in the next block
        {"a(AB   z", 2},                // blanks at the ends pass a trimming test
        {"a(     z", 2},
        {"a( A B z", 8},                // a blank inside does not
        {x + "y", kFileBlockData},
        {x.left(kFileBlockData - 6) + "(AB12C", kFileBlockData - 5},
        {x.left(kFileBlockData - 3) + "(AB12C", kFileBlockData},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fileBlockLength(c.data.constData(), c.data.size()), c.length) << c.data.left(40).toStdString();
    // The view shows the data of a built block. A non-block message gives a null view.
    const QByteArray data("\x00(AB12C", 7);
    EXPECT_EQ(fileBlockView(buildFileBlock(data, kPeer)).toByteArray(), data);
    EXPECT_TRUE(fileBlockView(buildFileEnd(kPeer)).isNull());
}

TEST(ChatWire, NoCutOfTheSentBlocksLooksLikeTheEndOfABlock)
{
    // A receiver that takes a read ending in "(" + an account (blanks
    // trimmed) as a whole block: whatever prefix of a block a read holds,
    // only the whole block ends that way.
    const auto endsLikeABlock = [](const QByteArray &bytes) {
        // A read looks like a block end when its sixth-from-last byte is "(" and its last five
        // bytes, blanks trimmed, are all digits or capitals. Five blanks trim to nothing, and
        // all_of over nothing is true.
        if (bytes.size() < 6 || bytes.at(bytes.size() - 6) != '(')
            return false;
        QByteArray account = bytes.right(5);
        while (account.startsWith(' '))
            account.remove(0, 1);
        while (account.endsWith(' '))
            account.chop(1);
        return std::all_of(account.begin(), account.end(),
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
    };
    // Pseudo-random bytes fill three blocks. At i = 0, and every 997 and 1499 steps after, account
    // patterns and blank-padded look-alikes are mixed in.
    QByteArray data;
    for (int i = 0; data.size() < 3 * kFileBlockData; ++i) {
        data.append(char((i * 7919) & 0xff));
        if (i % 997 == 0)
            data += "(BBBB2";
        if (i % 1499 == 0)
            data += "((AB 12(   C)(";
    }
    // One pattern ends exactly at the first block limit and another starts three bytes before the
    // second, so both sides of a boundary are tested.
    data.replace(kFileBlockData - 6, 6, "(BBBB2");
    data.replace(2 * kFileBlockData - 3, 6, "(BBBB2");
    QByteArray rebuilt;
    for (qsizetype at = 0; at < data.size();) {
        const qsizetype n = fileBlockLength(data.constData() + at, data.size() - at);
        // A zero length would never advance the loop.
        ASSERT_GT(n, 0);
        const QByteArray block = buildFileBlock(data.mid(at, n), QStringLiteral("BBBB2"));
        // Every proper prefix of a built block is checked, including prefixes that end inside the
        // data.
        for (qsizetype cut = 1; cut < block.size(); ++cut)
            ASSERT_FALSE(endsLikeABlock(block.left(cut))) << at << " " << cut;
        ASSERT_TRUE(endsLikeABlock(block));
        rebuilt += data.mid(at, n);
        at += n;
    }
    // Joining the cut data restores the input, so no byte is lost or repeated.
    EXPECT_EQ(rebuilt, data);
}

TEST(ChatWire, FreeTextNeverHoldsAnAddresseeSuffix)
{
    // Five digits or capitals after a "(", the shape of an addressee suffix.
    const QRegularExpression suffixLike(QStringLiteral("\\([0-9A-Z]{5}"));
    // Each text holds "(" + an account, once followed by a head and once not.
    const QStringList texts{
        QStringLiteral("看(K9K9KSYSTEM-LOCK-!!!1"), QStringLiteral("(K9K9KC_UAB12C"), QStringLiteral("a(AB12C)b"),
        QStringLiteral("((K9K9KQV!01LSTZZ999!1.2.3.4;n;"), QStringLiteral("x(ABCDEFGH"),
    };
    for (const QString &t : texts) {
        SCOPED_TRACE(t.toStdString());
        // Each builder gets the text in every free field: name, expression, text, card, all seven
        // profile fields and an info page.
        const QList<QString> built{
            buildChatLine(QStringLiteral("AB12C"), QStringLiteral("1.2.3.4"), t, QStringLiteral("说"), t,
                          QStringLiteral("K9K9K")),
            buildChatLine(QStringLiteral("AB12C"), QStringLiteral("1.2.3.4"), t, t, t, QStringLiteral("K9K9K")),
            buildGreeting(QStringLiteral("AB12C"), QStringLiteral("1.2.3.4"), t, QStringLiteral("K9K9K")),
            buildIconMessage(QStringLiteral("AB12C"), QStringLiteral("1.2.3.4"), t, QStringLiteral("pic\\a.gif"), t,
                             QStringLiteral("K9K9K")),
            buildCardMessage(QStringLiteral("AB12C"), QStringLiteral("1.2.3.4"), t, QStringLiteral(":(p.bmp)") + t,
                             QStringLiteral("K9K9K")),
            buildProfileReply(QStringLiteral("AB12C"), Profile{t, t, t, t, t, t, t}, QStringLiteral("K9K9K")),
            buildInfoReply(QStringLiteral("AB12C"), infoPageText({t}), QStringLiteral("K9K9K")),
        };
        for (const QString &m : built) {
            // Drops the six-character suffix so only the body is searched.
            const QString body = m.left(m.size() - 6);
            EXPECT_FALSE(body.contains(suffixLike)) << m.toStdString();
            EXPECT_TRUE(m.endsWith(QStringLiteral("(K9K9K")));
        }
        // A registration carries no suffix, so its whole text is searched.
        EXPECT_FALSE(buildRegistration(QStringLiteral("AB12C"), QStringLiteral("1.2.3.4"), t).contains(suffixLike));
        // The text reads back whole, with the full-width "（".
        const auto line = parseChatLine(built[0]);
        ASSERT_TRUE(line);
        // guardText turns a "(" that is followed by five account characters into the full-width
        // "（". One character replaces one, so the length stays the same.
        EXPECT_EQ(line->text, guardText(t));
        EXPECT_EQ(line->text.size(), t.size());
    }
    // An expression that begins with five account characters right after
    // the line's own "(".
    const QString m = buildChatLine(QStringLiteral("AB12C"), QStringLiteral("1.2.3.4"), QStringLiteral("n"),
                                    QStringLiteral("K9K9KC_UAB12C"), QStringLiteral("t"), QStringLiteral("K9K9K"));
    // Here the "(" before the expression belongs to the line's own ":(" layout. The guard changes
    // the first account character instead.
    EXPECT_FALSE(m.left(m.size() - 6).contains(suffixLike)) << m.toStdString();
    // The "K" right after the line's "(" is read back in its full-width form "Ｋ", which breaks the
    // pattern without touching the layout.
    EXPECT_EQ(parseChatLine(m)->expression, QStringLiteral("Ｋ9K9KC_UAB12C"));
    // Text without such a pattern is unchanged.
    EXPECT_EQ(guardText(QStringLiteral("(笑)(AB12)(ab12c)")), QStringLiteral("(笑)(AB12)(ab12c)"));
}
