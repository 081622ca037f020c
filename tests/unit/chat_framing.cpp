// Receive framing: chunks as reads deliver them, split and joined, back into
// the messages that were sent, FILE blocks byte-exact.
#include "protocol/framing.h"
#include "protocol/wire.h"
#include "platform/gbk.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace qv;
using namespace qv::wire;

namespace {

const QString kOwn = QStringLiteral("K9K9K");
const QString kPeer = QStringLiteral("AB12C");

QByteArray chatLine(const QString &text)
{
    return toGbk(buildChatLine(kPeer, QStringLiteral("127.0.0.2"), QStringLiteral("小明"),
                               QStringLiteral("平静的说"), text, kOwn));
}

// Binary data that a GBK decode and encode would not survive, and that holds
// no "(" followed by the own account.
QByteArray binaryData(int size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(rng.bounded(256));
    data.replace('(', ')');
    if (size >= 2) {
        data[0] = char(0x81);  // a GBK lead byte ...
        data[1] = char(0x0A);  // ... with no valid trail byte
    }
    return data;
}

QList<QByteArray> raws(const QList<FramedMessage> &messages)
{
    QList<QByteArray> out;
    for (const FramedMessage &m : messages)
        out << m.raw;
    return out;
}

// Feeds the stream in chunks of the given sizes (cycled) and returns every
// message delivered, with a final flush.
QList<QByteArray> feedInChunks(ReceiveFramer &f, const QByteArray &stream, QList<int> sizes)
{
    QList<QByteArray> out;
    qsizetype pos = 0;
    for (int i = 0; pos < stream.size(); ++i) {
        const int n = sizes[i % sizes.size()];
        out << raws(f.feed(stream.mid(pos, n)));
        pos += n;
    }
    out << raws(f.flush());
    return out;
}

} // namespace

TEST(ChatFraming, ASingleMessageIsDeliveredUnchanged)
{
    struct Case { QByteArray raw; MsgKind kind; };
    const Case cases[] = {
        {chatLine(QStringLiteral("你好(吗)")), MsgKind::Peer},
        {toGbk(buildReceipt(kOwn)), MsgKind::Receipt},
        {toGbk(buildWelcome(QStringLiteral("127.0.0.9"))), MsgKind::Welcome},  // no suffix
        {"GET", MsgKind::Welcome},
        {toGbk(buildWelcome(QString(), buildGreeting(kPeer, QStringLiteral("1.2.3.4"), QStringLiteral("n"), kOwn))),
         MsgKind::Welcome},
        {"C_UAB12C", MsgKind::UserGone},
        {"C_N", MsgKind::ListRequest},
        {"SYSTEM-LOCK-!!!1", MsgKind::LockNotice},
        {toGbk(QStringLiteral("[TF+一行文字")), MsgKind::TextFilePush},
        {QByteArray("\x1c\x1d\x5d\x6d\x41\x4f\x1cTom"), MsgKind::PresenceRecord},
        {"88", MsgKind::Ignored},
        // Addressed to another account: delivered at once all the same.
        {toGbk(buildChatLine(kPeer, QStringLiteral("1.2.3.4"), QStringLiteral("n"), {}, QStringLiteral("x"),
                             QStringLiteral("ZZ000"))),
         MsgKind::Peer},
        {buildFileOffer(kPeer, QStringLiteral("报告.doc"), kOwn), MsgKind::File},
        {buildFileRefusal(kOwn), MsgKind::File},
        {buildFileAccept(12000, kOwn), MsgKind::File},
        {buildFileAck(kOwn), MsgKind::File},
        {buildFileEnd(kOwn), MsgKind::File},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw.toStdString());
        ReceiveFramer f(Via::ChatSocket, kOwn);
        const QList<FramedMessage> out = f.feed(c.raw);
        ASSERT_EQ(out.size(), 1);
        EXPECT_EQ(out[0].raw, c.raw);
        EXPECT_EQ(out[0].text, fromGbk(c.raw));
        EXPECT_EQ(out[0].kind, c.kind);
        EXPECT_EQ(out[0].fileNo, fileNumber(c.raw));
        EXPECT_EQ(f.pendingSize(), 0);
    }
}

TEST(ChatFraming, JoinedMessagesAreSplit)
{
    // Notices of fixed length first: each cut is fixed by a length, so every
    // message keeps the authority of the read. Behind the first cut at
    // "(" + own account the rest are tails.
    const QList<QByteArray> messages{
        "C_UAB12C",
        "SYSTEM-LOCK-!!!2",
        "C_N",
        chatLine(QStringLiteral("第一行")),
        chatLine(QStringLiteral("第二行 (K9K9K) 括号")),  // the own account inside a text
        toGbk(buildReceipt(kOwn)),
        buildFileAck(kOwn),
        toGbk(buildRoster({{kPeer, QStringLiteral("127.0.0.2"), QStringLiteral("小明"), {}}}, kOwn)),
        chatLine(QStringLiteral("最后")),
    };
    ReceiveFramer f(Via::ChatSocket, kOwn);
    const QList<FramedMessage> out = f.feed(messages.join());
    EXPECT_EQ(raws(out), messages);
    ASSERT_EQ(out.size(), messages.size());
    EXPECT_EQ(out[4].text, fromGbk(messages[4]));
    EXPECT_EQ(out[0].kind, MsgKind::UserGone);
    EXPECT_EQ(out[1].kind, MsgKind::LockNotice);
    for (int i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i].tail, i > 3) << i;
    EXPECT_FALSE(f.holdsText());

    // The gateway's welcome with a roster stays one message, as sent.
    ReceiveFramer g(Via::Gateway, kOwn);
    const QByteArray welcome = toGbk(buildWelcome(QStringLiteral("127.0.0.9"), fromGbk(messages[7])));
    EXPECT_EQ(raws(g.feed(welcome + messages[3])), (QList<QByteArray>{welcome, messages[3]}));
}

TEST(ChatFraming, ALineSplitInThreeReadsIsPutTogether)
{
    const QByteArray line = chatLine(QStringLiteral("中文分三次到达"));
    // Borders inside the head, inside a double-byte character and inside the suffix.
    const int first = 3;
    const int second = int(line.indexOf(toGbk(QStringLiteral("分")))) + 1;
    const int third = int(line.size()) - 3;
    ReceiveFramer f(Via::ChatSocket, kOwn);
    EXPECT_TRUE(f.feed(line.left(first)).isEmpty());
    EXPECT_TRUE(f.holdsText());
    EXPECT_TRUE(f.feed(line.mid(first, second - first)).isEmpty());
    EXPECT_TRUE(f.feed(line.mid(second, third - second)).isEmpty());
    const QList<FramedMessage> out = f.feed(line.mid(third));
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].raw, line);
    EXPECT_EQ(out[0].text, fromGbk(line));
    EXPECT_FALSE(f.holdsText());
}

TEST(ChatFraming, MixedStreamSurvivesEveryChunking)
{
    const QByteArray full = binaryData(kFileBlockData, 7);
    const QByteArray last = binaryData(1234, 8);
    const QList<QByteArray> messages{
        "C_UAB12C",
        toGbk(buildGreeting(kPeer, QStringLiteral("127.0.0.2"), QStringLiteral("小明"), kOwn)),
        buildFileOffer(kPeer, QStringLiteral("图片.bmp"), kOwn),
        chatLine(QStringLiteral("传送中")),
        buildFileBlock(full, kOwn),
        buildFileBlock(last, kOwn),
        toGbk(buildReceipt(kOwn)),
        buildFileEnd(kOwn),
        toGbk(buildInfoReply(kPeer, infoPageText({QStringLiteral("页")}), kOwn)),
    };
    const QByteArray stream = messages.join();
    const QList<QList<int>> chunkings{{1}, {5}, {6}, {7, 13}, {100}, {1460}, {4096}, {6006}, {int(stream.size())}};
    for (const QList<int> &sizes : chunkings) {
        SCOPED_TRACE(sizes.first());
        ReceiveFramer f(Via::Gateway, kOwn);
        EXPECT_EQ(feedInChunks(f, stream, sizes), messages);
        EXPECT_EQ(f.pendingSize(), 0);
    }
}

TEST(ChatFraming, FullBlockOfBinaryDataSplitAtEveryBorder)
{
    const QByteArray data = binaryData(kFileBlockData, 1);
    ASSERT_NE(toGbk(fromGbk(data)), data);  // a text decode would corrupt it
    const QByteArray block = buildFileBlock(data, kOwn);
    ASSERT_EQ(block.size(), kFileMessageMax);
    const QByteArray next = chatLine(QStringLiteral("紧跟"));
    for (int border = 1; border < block.size(); ++border) {
        ReceiveFramer f(Via::ChatSocket, kOwn);
        QList<FramedMessage> out = f.feed(block.left(border));
        ASSERT_TRUE(out.isEmpty()) << border;
        ASSERT_EQ(f.pendingSize(), border) << border;
        out = f.feed(block.mid(border) + next);  // the last part may be shorter than six bytes
        ASSERT_EQ(out.size(), 2) << border;
        ASSERT_EQ(out[0].raw, block) << border;
        ASSERT_EQ(out[0].fileNo, 3);
        ASSERT_EQ(out[0].kind, MsgKind::File);
        ASSERT_TRUE(out[0].text.isEmpty());
        ASSERT_EQ(fileBlockData(out[0].raw), data) << border;
        ASSERT_EQ(out[1].raw, next) << border;
        ASSERT_EQ(f.pendingSize(), 0) << border;
    }
}

TEST(ChatFraming, AddresseeInsideTheDataDoesNotEndABlock)
{
    // "(" + own account in the middle of the data, and "(" + another valid
    // account at what would be a chunk border.
    QByteArray data = binaryData(600, 2);
    data.replace(100, 8, "(K9K9Kxy");
    data.replace(300, 6, "(AB12C");
    data.replace(400, 11, "(K9K9KQV!0x");  // followed by what looks like a head at first
    const QByteArray block = buildFileBlock(data, kOwn);
    // Also a border right after "(K9K9K": the short block is held, not
    // taken, and the rest completes it.
    for (int border = 1; border < block.size(); ++border) {
        ReceiveFramer f(Via::ChatSocket, kOwn);
        QList<FramedMessage> out = f.feed(block.left(border));
        out << f.feed(block.mid(border));
        ASSERT_TRUE(out.isEmpty()) << border;
        ASSERT_TRUE(f.holdsBlock()) << border;
        out << f.flush();
        ASSERT_EQ(out.size(), 1) << border;
        ASSERT_EQ(out[0].raw, block) << border;
    }
    // The same data in one read.
    ReceiveFramer f(Via::ChatSocket, kOwn);
    EXPECT_TRUE(f.feed(block).isEmpty());
    EXPECT_EQ(raws(f.flush()), QList<QByteArray>{block});

    // A full block is whole at its full length even when its data holds
    // "(" + own account followed by a real head, as long as that part has
    // not ended a read.
    QByteArray fullData = binaryData(kFileBlockData, 11);
    fullData.replace(2000, 11, "(K9K9KQV!01");
    const QByteArray full = buildFileBlock(fullData, kOwn);
    for (int border : {0, 1, 5, 1000, 2004}) {
        ReceiveFramer g(Via::ChatSocket, kOwn);
        QList<FramedMessage> out = g.feed(full.left(border));
        out << g.feed(full.mid(border));
        ASSERT_EQ(out.size(), 1) << border;
        EXPECT_EQ(out[0].raw, full) << border;
    }
}

TEST(ChatFraming, OnlyTheOwnAccountEndsAFileMessage)
{
    ReceiveFramer f(Via::ChatSocket, kOwn);
    // A block that ends in another valid account is not whole for us.
    const QByteArray stray = buildFileBlock(binaryData(50, 3), QStringLiteral("ZZ000"));
    EXPECT_TRUE(f.feed(stray).isEmpty());
    EXPECT_TRUE(f.holdsFile());

    // Before the own account is known, any valid account ends it.
    ReceiveFramer early(Via::ChatSocket);
    EXPECT_TRUE(early.feed(stray).isEmpty());
    EXPECT_EQ(raws(early.flush()), QList<QByteArray>{stray});
}

TEST(ChatFraming, LastChunkShorterThanSixBytes)
{
    const QByteArray block = buildFileBlock(binaryData(40, 4), kOwn);
    for (int tail = 1; tail < 6; ++tail) {
        ReceiveFramer f(Via::Gateway, kOwn);
        EXPECT_TRUE(f.feed(block.left(block.size() - tail)).isEmpty());
        EXPECT_TRUE(f.feed(block.right(tail)).isEmpty());
        EXPECT_TRUE(f.holdsBlock());
        const QList<FramedMessage> out = f.flush();
        ASSERT_EQ(out.size(), 1);
        EXPECT_EQ(out[0].raw, block);
    }
    // FILE4 in three reads of 2, 4 and 5 bytes.
    ReceiveFramer f(Via::ChatSocket, kOwn);
    const QByteArray ack = buildFileAck(kOwn);
    EXPECT_TRUE(f.feed(ack.left(2)).isEmpty());
    EXPECT_TRUE(f.feed(ack.mid(2, 4)).isEmpty());
    EXPECT_EQ(raws(f.feed(ack.mid(6))), QList<QByteArray>{ack});
}

TEST(ChatFraming, ResetForgetsThePendingMessage)
{
    const QByteArray block = buildFileBlock(binaryData(3000, 5), kOwn);
    const QByteArray line = chatLine(QStringLiteral("新连接"));

    // Without a reset the next connection's chat line is taken as block data.
    ReceiveFramer stale(Via::ChatSocket, kOwn);
    stale.feed(block.left(1000));
    stale.feed(line);
    const QList<FramedMessage> swallowed = stale.flush();
    ASSERT_EQ(swallowed.size(), 1);
    EXPECT_EQ(swallowed[0].fileNo, 3);

    ReceiveFramer f(Via::ChatSocket, kOwn);
    f.feed(block.left(1000));
    EXPECT_TRUE(f.holdsFile());
    f.reset();
    EXPECT_EQ(f.pendingSize(), 0);
    EXPECT_FALSE(f.holdsFile());
    const QList<FramedMessage> out = f.feed(line);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].raw, line);
    EXPECT_EQ(out[0].kind, MsgKind::Peer);

    // A held text tail goes too.
    f.feed(line.left(10));
    EXPECT_TRUE(f.holdsText());
    f.reset();
    EXPECT_TRUE(f.flush().isEmpty());
}

TEST(ChatFraming, PendingFileMessageIsCapped)
{
    ReceiveFramer f(Via::ChatSocket, kOwn);
    const QByteArray junk = QByteArray("FILE3") + binaryData(4000, 6);
    EXPECT_TRUE(f.feed(junk).isEmpty());
    EXPECT_TRUE(f.feed(binaryData(4000, 9)).isEmpty());
    EXPECT_LE(f.pendingSize(), ReceiveFramer::kFilePendingCap);
    EXPECT_FALSE(f.holdsFile());
    EXPECT_EQ(f.droppedBytes(), 8005);
    // The connection goes on with whole messages.
    const QByteArray line = chatLine(QStringLiteral("之后"));
    EXPECT_EQ(raws(f.feed(line)), QList<QByteArray>{line});
}

TEST(ChatFraming, UnfinishedTailIsNotHeldForEver)
{
    const QByteArray line = chatLine(QStringLiteral("未完"));
    const QByteArray part = line.left(line.size() - 8);

    // Delivered as it is when the next read begins a new message ...
    ReceiveFramer a(Via::ChatSocket, kOwn);
    EXPECT_TRUE(a.feed(part).isEmpty());
    const QByteArray receipt = toGbk(buildReceipt(kOwn));
    EXPECT_EQ(raws(a.feed(receipt)), (QList<QByteArray>{part, receipt}));

    // ... on flush ...
    ReceiveFramer b(Via::ChatSocket, kOwn);
    EXPECT_TRUE(b.feed(part).isEmpty());
    const QList<FramedMessage> flushed = b.flush();
    ASSERT_EQ(flushed.size(), 1);
    EXPECT_EQ(flushed[0].raw, part);
    EXPECT_EQ(flushed[0].kind, MsgKind::Peer);
    EXPECT_FALSE(b.holdsText());

    // ... and when it grows beyond the bound.
    ReceiveFramer c(Via::ChatSocket, kOwn);
    const QByteArray big = QByteArray("QV!01^\\^AB12C") + QByteArray(ReceiveFramer::kTextHoldCap, 'x');
    EXPECT_EQ(raws(c.feed(big)), QList<QByteArray>{big});

    // A short head such as "88" at the start of a read continues the tail.
    ReceiveFramer d(Via::Gateway, kOwn);
    const QByteArray roster =
        toGbk(buildRoster({{kPeer, QStringLiteral("127.0.0.88"), QStringLiteral("n"), {}}}, kOwn));
    const qsizetype border = roster.indexOf("88");
    EXPECT_TRUE(d.feed(roster.left(border)).isEmpty());
    EXPECT_EQ(raws(d.feed(roster.mid(border))), QList<QByteArray>{roster});

    // A message addressed with a short account is held, then flushed unchanged.
    ReceiveFramer e(Via::ChatSocket, kOwn);
    const QByteArray odd = toGbk(QStringLiteral("QV!01S(ABCD"));
    EXPECT_TRUE(e.feed(odd).isEmpty());
    EXPECT_EQ(raws(e.flush()), QList<QByteArray>{odd});
}

TEST(ChatFraming, FlushLeavesAPendingFileMessage)
{
    ReceiveFramer f(Via::ChatSocket, kOwn);
    const QByteArray block = buildFileBlock(binaryData(100, 10), kOwn);
    f.feed(block.left(50));
    EXPECT_TRUE(f.flush().isEmpty());
    EXPECT_TRUE(f.holdsFile());
    EXPECT_TRUE(f.feed(block.mid(50)).isEmpty());
    EXPECT_EQ(raws(f.flush()), QList<QByteArray>{block});
}

namespace {

// Every head a client reads, each as a whole message of its kind.
const QList<QByteArray> kEmbeddedHeads{
    "GET127.0.0.9-", "GET", "GIPAB12C;1.2.3.4;n;1", "C_UAB12C", "C_N", "SYSTEM-LOCK-!!!1", "[TF{x.txt", "88",
    "QV!01S", "QV!01LSTZZ999!1.2.3.4;n;", "QV!01!/!AB12C", "QV!01!!!AB12C1.2.3.4;n:(x)y",
    "FILE0", "FILE1AB12C", "FILE2", "FILE3data", "FILE4", "FILE5",
};

// A chat line as an older client writes it: the text goes out as typed.
QByteArray rawChatLine(const QByteArray &text)
{
    return "QV!01!!!" + kPeer.toLatin1() + "127.0.0.2;" + toGbk(QStringLiteral("小明")) + ":(x)" + text + "("
        + kOwn.toLatin1();
}

bool peerMaySend(const FramedMessage &m)
{
    return m.kind == MsgKind::File || m.kind == MsgKind::Receipt || m.kind == MsgKind::Peer;
}

} // namespace

TEST(ChatFraming, TextHoldingAHeadBehindTheOwnAccountTakesNoAuthority)
{
    for (const Via via : {Via::ChatSocket, Via::Gateway}) {
        for (const QByteArray &head : kEmbeddedHeads) {
            SCOPED_TRACE(head.toStdString());
            const QByteArray text = "before(" + kOwn.toLatin1() + head + "after";
            const QByteArray line = rawChatLine(text);
            ReceiveFramer f(via, kOwn);
            QList<FramedMessage> out = f.feed(line);
            out << f.flush();
            ASSERT_FALSE(out.isEmpty());
            EXPECT_FALSE(out[0].tail);
            EXPECT_EQ(out[0].kind, MsgKind::Peer);
            // Only a peer's own kinds are cut off, and only as tails; any
            // other head, a roster's and a departure's too, stays in the
            // text, which arrives whole.
            const bool station = head.startsWith("QV!01LST") || head.startsWith("QV!01!/!");
            const bool peerHead = (head.startsWith("QV!01") && !station) || head.startsWith("FILE");
            if (!peerHead)
                EXPECT_EQ(raws(out), QList<QByteArray>{line});
            for (int i = 1; i < out.size(); ++i) {
                EXPECT_TRUE(out[i].tail) << i;
                EXPECT_TRUE(peerMaySend(out[i])) << i;
            }
            EXPECT_EQ(raws(out).join(), line);
        }
    }
}

TEST(ChatFraming, ReadThatContinuesAnUnfinishedMessageIsATail)
{
    const QByteArray lock = "SYSTEM-LOCK-!!!1";
    const QByteArray line = rawChatLine("before" + lock + "after");
    const qsizetype border = line.indexOf(lock);

    // The rest of an unfinished line that begins like a lock notice is the
    // line's text.
    ReceiveFramer a(Via::Gateway, kOwn);
    EXPECT_TRUE(a.feed(line.left(border)).isEmpty());
    EXPECT_EQ(raws(a.feed(line.mid(border))), QList<QByteArray>{line});

    // A message that begins after an unfinished one, or after one delivered
    // unfinished by flush(), is a tail; the read after that is not.
    const QByteArray roster =
        toGbk(buildRoster({{QStringLiteral("ZZ999"), QStringLiteral("1.2.3.4"), QStringLiteral("n"), {}}}, kOwn));
    ReceiveFramer b(Via::Gateway, kOwn);
    EXPECT_TRUE(b.feed(line.left(border)).isEmpty());
    const QList<FramedMessage> out = b.feed(roster);
    ASSERT_EQ(out.size(), 2);
    EXPECT_TRUE(out[1].tail);

    ReceiveFramer c(Via::Gateway, kOwn);
    EXPECT_TRUE(c.feed(line.left(border)).isEmpty());
    EXPECT_EQ(c.flush().size(), 1);
    const QList<FramedMessage> after = c.feed(lock);
    ASSERT_EQ(after.size(), 1);
    EXPECT_TRUE(after[0].tail);
    const QList<FramedMessage> next = c.feed(lock);
    ASSERT_EQ(next.size(), 1);
    EXPECT_FALSE(next[0].tail);
    EXPECT_EQ(next[0].kind, MsgKind::LockNotice);
}

TEST(ChatFraming, BlockCutRightBehindTheOwnAccountInItsDataIsTakenWhole)
{
    // A sender that fills every block whatever its data holds: "(" + own
    // account inside a full block (once followed by what looks like a
    // notice), the read cut at every border around it.
    QByteArray data = binaryData(kFileBlockData, 12);
    data.replace(1000, 14, "(" + kOwn.toLatin1() + "C_UAB12C");
    data.replace(3000, 6, "(" + kOwn.toLatin1());
    const QByteArray block = buildFileBlock(data, kOwn);
    QList<qsizetype> borders;
    for (const qsizetype run : {1000, 3000})
        for (qsizetype border = 5 + run - 2; border <= 5 + run + 16; ++border)
            borders << border;
    for (const Via via : {Via::ChatSocket, Via::Gateway}) {
        for (const qsizetype border : borders) {
            ReceiveFramer f(via, kOwn);
            QList<FramedMessage> out = f.feed(block.left(border));
            EXPECT_TRUE(out.isEmpty()) << border;
            out << f.feed(block.mid(border));
            ASSERT_EQ(raws(out), QList<QByteArray>{block}) << border;
        }
    }

    // A short block that ends a read is held until nothing more comes ...
    const QByteArray last = buildFileBlock(binaryData(300, 13), kOwn);
    ReceiveFramer f(Via::Gateway, kOwn);
    EXPECT_TRUE(f.feed(last).isEmpty());
    EXPECT_TRUE(f.holdsBlock());
    EXPECT_EQ(raws(f.flush()), QList<QByteArray>{last});
    EXPECT_FALSE(f.holdsBlock());
    // ... or until the next message begins: a peer's, or a notice of the
    // station's, which keeps its authority.
    const QList<QByteArray> nexts{buildFileEnd(kOwn), chatLine(QStringLiteral("又一行")), "C_UAB12C",
                                  "SYSTEM-LOCK-!!!1"};
    for (const QByteArray &next : nexts) {
        ReceiveFramer g(Via::Gateway, kOwn);
        EXPECT_TRUE(g.feed(last).isEmpty());
        const QList<FramedMessage> got = g.feed(next);
        ASSERT_EQ(raws(got), (QList<QByteArray>{last, next})) << next.toStdString();
        if (!next.startsWith("FILE") && !next.startsWith("QV!01"))
            EXPECT_FALSE(got[1].tail) << next.toStdString();
    }
}

TEST(ChatFraming, StationMessagesInOneReadAllKeepTheirAuthority)
{
    // A burst of the station's own messages, from the start of a read: every
    // one acts. Behind a relayed line the rest is a peer's text.
    const auto roster = [](int i) {
        return toGbk(buildRoster({{QStringLiteral("U%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("127.0.5.9"),
                                   QStringLiteral("用户%1").arg(i), {}}},
                                 kOwn));
    };
    QList<QByteArray> burst;
    for (int i = 0; i < 1200; ++i)
        burst << roster(i);
    burst << toGbk(buildDeparture(QStringLiteral("U0007"), kOwn));
    const QByteArray welcome = toGbk(buildWelcome(QStringLiteral("127.0.0.9"), fromGbk(roster(5000))));
    const QByteArray line = chatLine(QStringLiteral("之后"));
    const QByteArray departure = toGbk(buildDeparture(QStringLiteral("U0008"), kOwn));

    const QByteArray stream = welcome + burst.join();
    for (const int size : {int(stream.size()), 4096, 997, 14}) {
        SCOPED_TRACE(size);
        ReceiveFramer f(Via::Gateway, kOwn);
        QList<FramedMessage> out;
        for (qsizetype pos = 0; pos < stream.size(); pos += size)
            out << f.feed(stream.mid(pos, size));
        out << f.flush();
        for (int i = 0; i < out.size() && i <= burst.size(); ++i)
            ASSERT_EQ(out[i].raw, i == 0 ? welcome : burst[i - 1]) << i << " " << out[i].raw.toStdString();
        ASSERT_EQ(out.size(), 1 + burst.size());
        for (int i = 0; i < out.size(); ++i) {
            ASSERT_FALSE(out[i].tail) << i;
            ASSERT_EQ(out[i].raw, i == 0 ? welcome : burst[i - 1]) << i;
        }
    }

    // A relayed line ends the run: a departure and a roster behind it are
    // its text, shown whole.
    ReceiveFramer g(Via::Gateway, kOwn);
    const QList<FramedMessage> out = g.feed(burst[0] + line + departure + roster(9));
    ASSERT_EQ(out.size(), 2);
    EXPECT_FALSE(out[1].tail);
    EXPECT_EQ(out[1].raw, line + departure + roster(9));
    EXPECT_EQ(classifyPeer(out[1].text), PeerKind::ChatLine);

    // On a chat socket no message speaks for a station: a roster behind a
    // roster is text as well.
    ReceiveFramer c(Via::ChatSocket, kOwn);
    EXPECT_EQ(c.feed(roster(1) + roster(2)).size(), 1);
}
