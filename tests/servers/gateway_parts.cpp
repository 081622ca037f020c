// Parts of the gateway without sockets: the framing of what clients send
// (messages split across reads, several in one read, FILE3 blocks of binary
// data, garbage), the store and read-back formats, and the command line's
// address arguments.
#include "protocol/framing.h"
#include "protocol/gateway_wire.h"
#include "protocol/wire.h"
#include "gateway/endpoint.h"
#include "gateway/framer.h"
#include "platform/gbk.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using qv::gateway::ClientStreamFramer;
using qv::gateway::FramerLimits;
using qv::gateway::MessageKind;
using Status = ClientStreamFramer::Status;

namespace {

const auto kAllKnown = [](const QByteArray &) { return true; };
const auto kNoneKnown = [](const QByteArray &) { return false; };

// Feeds the pieces and collects every message the framer gives; a Hold at
// the end of the input is flushed as the grace timer would.
QList<QByteArray> frame(const QList<QByteArray> &pieces,
                        const std::function<bool(const QByteArray &)> &known = kAllKnown,
                        ClientStreamFramer *framer = nullptr)
{
    ClientStreamFramer local;
    ClientStreamFramer &f = framer ? *framer : local;
    QList<QByteArray> out;
    for (const QByteArray &p : pieces) {
        f.append(p);
        for (;;) {
            auto r = f.take(known);
            if (r.status != Status::Message)
                break;
            out.append(r.message);
        }
    }
    for (;;) {
        auto r = f.take(known, true);
        if (r.status != Status::Message)
            break;
        out.append(r.message);
    }
    return out;
}

QByteArray gbk(const char *utf8)
{
    return qv::toGbk(QString::fromUtf8(utf8));
}

} // namespace

TEST(GatewayFramer, WholeMessagesOfEveryKind)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        MessageKind kind;
    };
    const QList<Case> cases = {
        {"chat line", gbk("QV!01!!!DEMO1127.0.0.2;甲:(平静地说)你好！(DEMO2"), MessageKind::Relay},
        {"receipt", "QV!01S(DEMO1", MessageKind::Relay},
        {"departure-like", "QV!01!/!DEMO1(DEMO2", MessageKind::Relay},
        {"FILE0", "FILE0(DEMO1", MessageKind::Relay},
        {"FILE2", "FILE25995(DEMO1", MessageKind::Relay},
        {"registration", "GIPDEMO1;127.0.0.2;Alice;1", MessageKind::Registration},
        {"foreign registration", "GIPDEMO1;127.0.0.2;Alice;127.0.0.11-2", MessageKind::Registration},
        {"store", "SFDAT1DEMO1FRND1^a^1^b^c^d^e^f\r\n^^^", MessageKind::Store},
        {"empty store", "SFDAT1DEMO1^^^", MessageKind::Store},
        {"read", "SFDAT2DEMO1", MessageKind::Read},
        {"list request", "C_N", MessageKind::ListRequest},
    };
    for (const Case &c : cases) {
        ClientStreamFramer f;
        f.append(c.bytes);
        auto r = f.take(kAllKnown, true);
        ASSERT_EQ(r.status, Status::Message) << c.name;
        EXPECT_EQ(r.message, c.bytes) << c.name;
        EXPECT_EQ(r.kind, c.kind) << c.name;
        EXPECT_EQ(f.buffered(), 0) << c.name;
    }
}

TEST(GatewayFramer, JoinedMessagesAreSeparated)
{
    const QByteArray a = gbk("QV!01!!!DEMO1127.0.0.2;甲:(说)看(ABCDE)这个(DEMO2");
    const QByteArray b = "QV!01S(DEMO3";
    const QByteArray c = "FILE0(DEMO2";
    const QByteArray reg = "GIPDEMO1;127.0.0.2;Alice;1";
    const QList<QByteArray> got = frame({reg + a + b + c + "C_N" + "SFDAT2DEMO1"});
    ASSERT_EQ(got.size(), 6);
    EXPECT_EQ(got[0], reg);
    EXPECT_EQ(got[1], a);
    EXPECT_EQ(got[2], b);
    EXPECT_EQ(got[3], c);
    EXPECT_EQ(got[4], QByteArray("C_N"));
    EXPECT_EQ(got[5], QByteArray("SFDAT2DEMO1"));
}

TEST(GatewayFramer, SplitMessagesAreJoined)
{
    const QByteArray msg = gbk("QV!01!!!DEMO1127.0.0.2;甲:(说)括号(不是帐号)也行(DEMO2");
    // Every split point, in two pieces, and one byte at a time.
    for (int cut = 1; cut < msg.size(); ++cut) {
        const QList<QByteArray> got = frame({msg.left(cut), msg.mid(cut)});
        ASSERT_EQ(got.size(), 1) << "cut " << cut;
        EXPECT_EQ(got[0], msg) << "cut " << cut;
    }
    QList<QByteArray> bytes;
    for (char ch : msg)
        bytes.append(QByteArray(1, ch));
    const QList<QByteArray> got = frame(bytes);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0], msg);
}

TEST(GatewayFramer, InTextSuffixOfUnknownAccountIsHeld)
{
    // A read boundary right after "(ABCDE" inside the text: ABCDE is nobody
    // the gateway knows, so the framer waits for more instead of cutting.
    const QByteArray head = "QV!01!!!DEMO1127.0.0.2;A:(x)see (ABCDE";
    const QByteArray tail = ") now(DEMO2";
    ClientStreamFramer f;
    f.append(head);
    const auto known = [](const QByteArray &a) { return a == "DEMO2"; };
    EXPECT_EQ(f.take(known).status, Status::Hold);
    f.append(tail);
    auto r = f.take(known);
    ASSERT_EQ(r.status, Status::Message);
    EXPECT_EQ(r.message, head + tail);
}

TEST(GatewayFramer, MessageToUnknownAddresseeIsTakenWhenWholeElseHeldThenFlushed)
{
    // Messages whose shape holds no peer text are whole at their suffix, to
    // whomever they go: taken at once (so "C_U" goes back at once), also
    // with the head of the next message still arriving behind them.
    for (const QByteArray &whole : {QByteArray("QV!01S(ZZZZZ"), QByteArray("FILE0(ZZZZZ"), QByteArray("FILE4(ZZZZZ"),
                                    QByteArray("FILE5(ZZZZZ"), QByteArray("FILE2123456(ZZZZZ"), QByteArray("FILE2(ZZZZZ")}) {
        for (const QByteArray &behind : {QByteArray(), QByteArray("QV!0")}) {
            ClientStreamFramer f;
            f.append(whole + behind);
            auto r = f.take(kNoneKnown);
            ASSERT_EQ(r.status, Status::Message) << whole.toStdString() << behind.toStdString();
            EXPECT_EQ(r.message, whole);
        }
    }
    // A text may go on behind "(" + an unknown account: held until the grace
    // time has passed, then taken as it is.
    for (const QByteArray &text : {QByteArray("QV!01!!!DEMO1127.0.0.2;A:(x)hi(ZZZZZ"), QByteArray("FILE3\x01(ZZZZZ"),
                                   QByteArray("FILE2 1x(ZZZZZ")}) {
        ClientStreamFramer f;
        f.append(text);
        EXPECT_EQ(f.take(kNoneKnown).status, Status::Hold) << text.toStdString();
        auto r = f.take(kNoneKnown, true);
        ASSERT_EQ(r.status, Status::Message);
        EXPECT_EQ(r.message, text);
    }
}

TEST(GatewayFramer, PartialMarkerAfterSuffixWaits)
{
    // A text to an addressee the gateway does not know, the next head only
    // partly arrived behind it (a receipt there would be whole at once).
    ClientStreamFramer f;
    f.append("QV!01!!!DEMO1127.0.0.2;A:(x)hi(DEMO1QV");
    EXPECT_EQ(f.take(kNoneKnown).status, Status::Hold);
    f.append("!01S(DEMO2");
    auto r1 = f.take(kAllKnown);
    ASSERT_EQ(r1.status, Status::Message);
    EXPECT_EQ(r1.message, QByteArray("QV!01!!!DEMO1127.0.0.2;A:(x)hi(DEMO1"));
    auto r2 = f.take(kAllKnown);
    ASSERT_EQ(r2.status, Status::Message);
    EXPECT_EQ(r2.message, QByteArray("QV!01S(DEMO2"));
}

TEST(GatewayFramer, File3BinaryBlocksByteExact)
{
    QRandomGenerator rng(4711);
    for (int len : {1, 2, 100, 5994, 5995}) {
        QByteArray data(len, '\0');
        for (char &ch : data)
            ch = char(rng.bounded(256));
        // A "(" + account inside the data, followed by bytes that begin no
        // message, must not end the block.
        if (len > 200)
            data.replace(50, 7, "(DEMO2x");
        const QByteArray block = "FILE3" + data + "(DEMO2";
        const QByteArray next = "FILE3" + data.left(10) + "(DEMO2";
        // Whole, joined with the next block, and split at every 997th byte.
        QList<QByteArray> got = frame({block + next});
        ASSERT_EQ(got.size(), 2) << len;
        EXPECT_EQ(got[0], block) << len;
        EXPECT_EQ(got[1], next) << len;
        QList<QByteArray> pieces;
        for (int i = 0; i < block.size(); i += 997)
            pieces.append(block.mid(i, 997));
        got = frame(pieces, kNoneKnown);
        ASSERT_EQ(got.size(), 1) << len;
        EXPECT_EQ(got[0], block) << len;
    }
}

TEST(GatewayFramer, FullFile3PrefersItsFullLength)
{
    // A full block (6006 bytes) whose data holds "(DEMO2" + "QV!01" (which
    // would look like a message boundary) is still taken whole.
    QByteArray data(5995, 'x');
    data.replace(1000, 11, "(DEMO2QV!01");
    const QByteArray block = "FILE3" + data + "(DEMO2";
    ASSERT_EQ(block.size(), 6006);
    const QList<QByteArray> got = frame({block});
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0], block);
}

TEST(GatewayFramer, BlockCutRightBehindAnAccountInItsDataIsHeld)
{
    // A full block whose data holds "(" + a connected user's account, the
    // read cut at every border around it: never taken short.
    QByteArray data(5995, 'x');
    data.replace(2000, 6, "(DEMO2");
    const QByteArray block = "FILE3" + data + "(DEMO2";
    for (int cut = 5 + 2000 - 2; cut <= 5 + 2000 + 8; ++cut) {
        ClientStreamFramer f;
        f.append(block.left(cut));
        EXPECT_NE(f.take(kAllKnown).status, Status::Message) << cut;
        f.append(block.mid(cut));
        const auto r = f.take(kAllKnown);
        ASSERT_EQ(r.status, Status::Message) << cut;
        EXPECT_EQ(r.message, block) << cut;
    }
    // A short block at the end of what has arrived is whole after the grace
    // time, or when a message follows it.
    const QByteArray last = "FILE3" + data.left(100) + "(DEMO2";
    ClientStreamFramer f;
    f.append(last);
    EXPECT_EQ(f.take(kAllKnown).status, Status::Hold);
    EXPECT_EQ(f.take(kAllKnown, true).message, last);
    f.append(last);
    EXPECT_EQ(f.take(kAllKnown).status, Status::Hold);
    f.append("FILE5(DEMO2");
    EXPECT_EQ(f.take(kAllKnown).message, last);
}

TEST(GatewayFramer, GarbageIsDroppedUpToTheNextMarker)
{
    QRandomGenerator rng(99);
    QByteArray garbage(100000, '\0');
    for (char &ch : garbage)
        ch = char(rng.bounded(256));
    garbage.replace("QV!01", "qv!01");
    garbage.replace("FILE", "file");
    garbage.replace("GIP", "gip");
    garbage.replace("SFDAT", "sfdat");
    garbage.replace("C_N", "c_n");
    const QByteArray msg = "QV!01S(DEMO1";
    ClientStreamFramer f;
    const QList<QByteArray> got = frame({garbage, msg}, kAllKnown, &f);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0], msg);
    EXPECT_EQ(f.droppedBytes(), garbage.size());
}

TEST(GatewayFramer, OversizedMessagesAreDropped)
{
    FramerLimits limits;
    limits.maxTextMessage = 4096;
    limits.maxFileMessage = 8192;
    limits.maxStoreMessage = 65536;
    const QByteArray ok = "QV!01S(DEMO1";
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    const QList<Case> cases = {
        {"text without suffix", "QV!01!!!" + QByteArray(10000, 'a')},
        {"file without suffix", "FILE3" + QByteArray(20000, 'b')},
        {"registration without end", "GIP" + QByteArray(5000, 'c')},
        {"store without end", "SFDAT1DEMO1" + QByteArray(100000, 'd')},
        {"bad store account", QByteArray("SFDAT1de mo^^^")},
        {"bad read account", QByteArray("SFDAT2de mo")},
    };
    for (const Case &c : cases) {
        ClientStreamFramer f(limits);
        const QList<QByteArray> got = frame({c.bytes, ok}, kAllKnown, &f);
        ASSERT_FALSE(got.isEmpty()) << c.name;
        EXPECT_EQ(got.last(), ok) << c.name;
        EXPECT_LE(f.buffered(), 0) << c.name;
    }
}

TEST(GatewayFramer, StoreWaitsForItsTerminator)
{
    const QByteArray store = "SFDAT1DEMO1FRND1^name^^^tel^^^addr\r\nPAGE^^^\r\n^^^";
    // "^^^" inside a line (empty fields) does not end the message.
    for (int cut = 1; cut < store.size(); ++cut) {
        ClientStreamFramer f;
        f.append(store.left(cut));
        EXPECT_NE(f.take(kAllKnown).status, Status::Message) << "cut " << cut;
        f.append(store.mid(cut));
        EXPECT_EQ(f.take(kAllKnown).status, Status::Hold);
        auto done = f.take(kAllKnown, true);
        ASSERT_EQ(done.status, Status::Message);
        EXPECT_EQ(done.message, store);
    }
}

TEST(GatewayFramer, FileSplitAtAccountPatternsPassesWhole)
{
    // Data holding "(" + the addressee and "(" + another account followed
    // by the heads of messages (a gateway-only one among them), at the start,
    // back to back, and across the border of a full block.
    QByteArray data = "(DEMO2QV!01LST(DEMO2(DEMO2FILE3(DEMO2SYSTEM-LOCK-!!!1(ZZ99ZQV!01x(ZZ99ZGIPy";
    QRandomGenerator rng(11);
    while (data.size() < 3 * qv::wire::kFileBlockData)
        data.append(char(rng.bounded(256)));
    data.replace(qv::wire::kFileBlockData * 2 - 3, 14, "(DEMO2FILE4(DE");
    data += "(DEMO2C_UDEMO2";

    QList<QByteArray> blocks;
    QByteArray joined, rebuilt;
    for (qsizetype at = 0; at < data.size();) {
        const qsizetype n = qv::wire::fileBlockLength(data.constData() + at, data.size() - at);
        ASSERT_GT(n, 0);
        const QByteArray block = qv::wire::buildFileBlock(data.mid(at, n), QStringLiteral("DEMO2"));
        EXPECT_EQ(qv::gatewire::guardRelayed(block, "DEMO2"), block) << block.left(40).toStdString();
        blocks.append(block);
        joined += block;
        rebuilt += data.mid(at, n);
        at += n;
    }
    EXPECT_EQ(rebuilt, data);
    EXPECT_GT(blocks.size(), 8);

    // The gateway takes every block whole: all in one read, and in reads of
    // 997 bytes.
    EXPECT_EQ(frame({joined}), blocks);
    QList<QByteArray> pieces;
    for (int i = 0; i < joined.size(); i += 997)
        pieces.append(joined.mid(i, 997));
    EXPECT_EQ(frame(pieces, kNoneKnown), blocks);

    // So does the receiving client, and each is a data block.
    qv::ReceiveFramer client(qv::wire::Via::Gateway, QStringLiteral("DEMO2"));
    QList<qv::FramedMessage> got = client.feed(joined);
    got << client.flush();  // the last block is followed by nothing
    ASSERT_EQ(got.size(), blocks.size());
    for (int i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].raw, blocks[i]) << i;
        EXPECT_EQ(got[i].fileNo, 3) << i;
    }
}

TEST(GatewayWire, StoreAndReadBackFormats)
{
    using namespace qv::gatewire;
    const QByteArray store = buildStoreMessage("DEMO1", {"FRND1^Name^20^M^1^a@b^100^Addr", "page"});
    EXPECT_EQ(store, QByteArray("SFDAT1DEMO1FRND1^Name^20^M^1^a@b^100^Addr\r\npage\r\n^^^"));
    auto m = parseStoreMessage(store);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->account, QByteArray("DEMO1"));
    const QList<QByteArray> lines = storedLines(m->body);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(buildReadBack("DEMO1", lines),
              QByteArray("SFDAT2DEMO1\nFRND1^Name^20^M^1^a@b^100^Addr\npage\n\r\r"));
    EXPECT_EQ(buildReadBack("DEMO1", {}), QByteArray("SFDAT2DEMO1\n\r\r"));
    EXPECT_EQ(noFileAnswer(), QByteArray("***NOFILE"));
    EXPECT_EQ(parseReadRequest("SFDAT2DEMO1").value_or(""), QByteArray("DEMO1"));
    EXPECT_FALSE(parseReadRequest("SFDAT2demo1"));
    EXPECT_FALSE(parseReadRequest("SFDAT2DEMO12"));
    EXPECT_EQ(addresseeOf("QV!01S(DEMO1"), QByteArray("DEMO1"));
    EXPECT_EQ(addresseeOf("QV!01S(DEMO"), QByteArray());
    EXPECT_EQ(headSenderOf("QV!01^/^DEMO1(DEMO2"), QByteArray("DEMO1"));
    EXPECT_EQ(headSenderOf("QV!01S(DEMO1"), QByteArray());
    EXPECT_EQ(rosterField(QStringLiteral("a!b;c\r\nd(DEMO1")), QString::fromUtf8("a！b；c  d（DEMO1"));
}

TEST(GatewayWire, RelayedMessagesHoldNoSuffixOfTheirAddressee)
{
    using namespace qv::gatewire;
    struct Case {
        QByteArray in;
        std::optional<QByteArray> out;
    };
    const QByteArray fw("\xA3\xA8");  // （ in GBK
    const QList<Case> cases{
        {"QV!01!!!DEMO21.2.3.4;n:(x)hi(DEMO1", QByteArray("QV!01!!!DEMO21.2.3.4;n:(x)hi(DEMO1")},
        {"QV!01!!!DEMO21.2.3.4;n:(x)(DEMO1SYSTEM-LOCK-!!!1(DEMO1",
         "QV!01!!!DEMO21.2.3.4;n:(x)" + fw + "DEMO1SYSTEM-LOCK-!!!1(DEMO1"},
        {"QV!01!!!DEMO21.2.3.4;n:(x)a(DEMO1b(DEMO1(DEMO1", "QV!01!!!DEMO21.2.3.4;n:(x)a" + fw + "DEMO1b" + fw + "DEMO1(DEMO1"},
        // Another account's suffix inside the text is no danger to this addressee.
        {"QV!01!!!DEMO21.2.3.4;n:(x)(DEMO3C_UDEMO2(DEMO1", QByteArray("QV!01!!!DEMO21.2.3.4;n:(x)(DEMO3C_UDEMO2(DEMO1")},
        // Binary blocks pass unchanged unless a message head stands behind
        // the addressee's suffix inside them.
        {"FILE3ab(DEMO1xy(DEMO1", QByteArray("FILE3ab(DEMO1xy(DEMO1")},
        {"FILE3ab(DEMO1SYSTEM-LOCK-!!!1(DEMO1", std::nullopt},
        {"FILE3ab(DEMO1QV!01LSTX(DEMO1", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(guardRelayed(c.in, "DEMO1"), c.out) << c.in.toStdString();
}

TEST(GatewayEndpoint, AddressAndPortArguments)
{
    struct Case {
        const char *text;
        bool ok;
        const char *addr;
        quint16 port;
    };
    const QList<Case> cases = {
        {"127.0.0.11", true, "127.0.0.11", 8687},
        {"127.0.0.11:18687", true, "127.0.0.11", 18687},
        {":9000", true, "0.0.0.0", 9000},
        {"9000", true, "0.0.0.0", 9000},
        {"*:8687", true, "0.0.0.0", 8687},
        {"localhost:1", true, "127.0.0.1", 1},
        {"[::1]:8687", true, "::1", 8687},
        {"127.0.0.11:65536", false, "", 0},
        {"127.0.0.11:x", false, "", 0},
        {"host.example:80", false, "", 0},
    };
    for (const Case &c : cases) {
        QHostAddress addr;
        quint16 port = 0;
        const bool ok = qv::gateway::parseEndpoint(QString::fromLatin1(c.text), 8687, &addr, &port);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (!ok || !c.ok)
            continue;
        EXPECT_EQ(port, c.port) << c.text;
        if (QByteArray(c.addr) == "0.0.0.0")
            EXPECT_EQ(addr, QHostAddress(QHostAddress::Any)) << c.text;
        else
            EXPECT_EQ(addr, QHostAddress(QString::fromLatin1(c.addr))) << c.text;
    }
}
