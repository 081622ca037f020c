// The dispatch table: handlers registered by other areas take their message
// kinds from the built-in dispatch, see the connection the message came on,
// answer on it and show lines in the slot; handlers that decline leave the
// built-in behaviour in place.
// Addresses 127.0.8.61-127.0.8.70, ports 28400-28449 only (the station test has .71-.80 and 28450-28499).
#include "chat/engine.h"
#include "chat/handlers.h"
#include "protocol/wire.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/wait.h"
#include "store/db.h"
#include "store/schema.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "db_folder.h"
#include "engine_client.h"
#include <memory>

using namespace qv;
using namespace qv::wire;

namespace {

constexpr int kPeerPort = 28401;
const QString kOwnIp = QStringLiteral("127.0.8.61");
const QString kPeerIp = QStringLiteral("127.0.8.62");
const QString kOwn = QStringLiteral("OWN01");
const QString kPeer = QStringLiteral("PEER2");

// A load-time registration as an area makes it: peer messages of a tag no
// step of the dispatch knows ("QV!01#X#...") reach it on every engine.
QStringList g_unknownTags;
const RegisterHandler unknownTag(PeerKind::Ignored, "test/unknown-tag", [](Inbound &in) {
    if (!in.text.startsWith(QLatin1String("QV!01#X#")))
        return false;
    g_unknownTags << QStringLiteral("%1:%2").arg(in.connection).arg(in.text);
    in.reply(QStringLiteral("QV!01#Y#") + in.identity().myAccount + QStringLiteral("(") + in.text.mid(8, 5));
    return true;
});

struct RawPeer {
    QvSocket sock;
    QList<QByteArray> got;
    explicit RawPeer(const QString &bind)
    {
        sock.setBindAddress(bind);
        QObject::connect(&sock, &QvSocket::dataArrival, &sock, [this](qint64) { got << sock.getBytes(); });
    }
};

class ChatHandlers : public qvtest::DbFolderTest, protected qvtest::EngineClient {
protected:
    static void SetUpTestSuite() { makeDbFolder({QStringLiteral("DATA.LDA"), QStringLiteral("STRSYSU.LDA")}); }

    void SetUp() override
    {
        DbFolderTest::SetUp();
        g_unknownTags.clear();
        makeEngine(kOwn, QStringLiteral("自己"), kOwnIp, qvtest::engineOptions(kPeerPort, kPeerPort + 1, 11));
        QObject::connect(engine.get(), &ChatEngine::messageHandled, engine.get(), [this] { ++handled; });
        ASSERT_TRUE(engine->startListening());
        peer = std::make_unique<RawPeer>(kPeerIp);
        index = engine->chatSockets()->firstClosed();
        peer->sock.connectTo(kOwnIp, kPeerPort);
        ASSERT_TRUE(waitUntil([&] { return peer->sock.isConnected() && engine->chatSocket(index)->isConnected(); }, 5));
    }
    void TearDown() override
    {
        peer.reset();
        engine.reset();
        DbFolderTest::TearDown();
    }

    void send(const QByteArray &bytes)
    {
        const int target = handled + 1;
        ASSERT_TRUE(peer->sock.sendBytes(bytes));
        ASSERT_TRUE(waitUntil([&] { return handled >= target; }, 5));
    }
    void send(const QString &text) { send(toGbk(text)); }
    // Everything the peer got in answer to what was sent so far, and
    // forgotten then. A probe the load-time handler answers goes last: the
    // engine answers in order on the connection, so once the probe's answer
    // is in, every earlier answer is too.
    QByteArray answers()
    {
        const QByteArray probeAnswer = "QV!01#Y#OWN01(SYNC9";
        send(QStringLiteral("QV!01#X#SYNC9probe(OWN01"));
        QByteArray all;
        EXPECT_TRUE(waitUntil([&] {
            all = peer->got.join();
            return all.endsWith(probeAnswer);
        }, 5)) << all.constData();
        peer->got.clear();
        return all.endsWith(probeAnswer) ? all.chopped(probeAnswer.size()) : all;
    }

    std::unique_ptr<RawPeer> peer;
    int index = -1;
    int handled = 0;
};

} // namespace

TEST_F(ChatHandlers, LoadTimeHandlerTakesAnUnknownTagAndAnswersOnItsConnection)
{
    send(QStringLiteral("QV!01#X#PEER2hello(OWN01"));
    EXPECT_EQ(g_unknownTags, QStringList{QStringLiteral("%1:QV!01#X#PEER2hello(OWN01").arg(index)});
    EXPECT_EQ(answers(), QByteArray("QV!01#Y#OWN01(PEER2"));
}

// A FILE handler sees the raw bytes (binary block data included) and the
// connection; the built-in refusal of an offer no longer runs.
TEST_F(ChatHandlers, FileHandlerTakesFileMessagesWithTheirBytes)
{
    QList<QPair<int, QByteArray>> files;
    engine->handlers().add(MsgKind::File, QStringLiteral("test/file"), [&](Inbound &in) {
        files.append({in.connection, in.message.raw});
        EXPECT_FALSE(in.viaGateway());
        EXPECT_EQ(in.socket(), engine->chatSocket(index));
        return true;
    });
    const QByteArray block = buildFileBlock(QByteArray("\x00\xff\x81(\x01", 5), kOwn);
    send(buildFileOffer(kPeer, QStringLiteral("a.txt"), kOwn));
    send(block);
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].first, index);
    EXPECT_EQ(files[1].second, block);
    EXPECT_TRUE(answers().isEmpty());
}

// Handlers run in order; one that declines passes the message on, and when
// all decline the built-in step runs as before. A chat line's step is the
// dispatch's own: no area registers for it.
TEST_F(ChatHandlers, DecliningHandlersLeaveTheBuiltInStep)
{
    ASSERT_FALSE(engine->handlers().has(PeerKind::ChatLine));
    QStringList calls;
    bool take = false;
    engine->handlers().add(PeerKind::ChatLine, QStringLiteral("test/second"), [&](Inbound &) {
        calls << QStringLiteral("second");
        return take;
    }, 1);
    engine->handlers().add(PeerKind::ChatLine, QStringLiteral("test/first"), [&](Inbound &) {
        calls << QStringLiteral("first");
        return false;
    });
    const QString line = buildChatLine(kPeer, kPeerIp, QStringLiteral("小明"), QStringLiteral("平静的说"),
                                       QStringLiteral("你好"), kOwn);
    send(line);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_EQ(answers(), QByteArray("QV!01S(PEER2"));
    EXPECT_EQ(table.peerAccount[1], kPeer);
    EXPECT_TRUE(table.boxes[table.box[1]].text.contains(QStringLiteral("你好")));

    take = true;
    peer->got.clear();
    const QString before = table.boxes[table.box[1]].text;
    send(line);
    EXPECT_TRUE(answers().isEmpty());
    EXPECT_EQ(table.boxes[table.box[1]].text, before);

    engine->handlers().remove(QStringLiteral("test/second"));
    engine->handlers().remove(QStringLiteral("test/first"));
    EXPECT_FALSE(engine->handlers().has(PeerKind::ChatLine));
}

// A chat line's content handler gets the slot the line went to and shows
// it there; slot bookkeeping and the receipt stay the dispatch's.
TEST_F(ChatHandlers, CardContentHandlerShowsItsLineInTheSlot)
{
    engine->handlers().add(LineKind::Card, QStringLiteral("test/card"), [](Inbound &in) {
        in.showLine(in.line->name + QStringLiteral(":卡 ") + in.line->payload);
        return true;
    });
    send(buildCardMessage(kPeer, kPeerIp, QStringLiteral("小明"), QStringLiteral(":(k1)卡片"), kOwn));
    EXPECT_EQ(table.peerAccount[1], kPeer);
    EXPECT_EQ(table.boxes[table.box[1]].text, QStringLiteral("小明:卡 :(k1)卡片\r\n"));
    EXPECT_EQ(table.place[1].buttonColour, kSlotUnread);
    EXPECT_TRUE(engine->cardQueue().isEmpty());
    EXPECT_EQ(answers(), QByteArray("QV!01S(PEER2"));
}

// An expected reply is one this client asked for by the socket's purpose
// mark; settling it clears the mark so a second reply is not taken.
TEST_F(ChatHandlers, ExpectedReplyFollowsThePurposeMark)
{
    int taken = 0;
    engine->handlers().add(PeerKind::ProfileReply, QStringLiteral("test/profile"), [&](Inbound &in) {
        if (in.replyExpected(QStringLiteral("FL"))) {
            in.settleReply();
            ++taken;
        }
        return true;
    });
    Profile profile;
    profile.userName = QStringLiteral("小明");
    const QString reply = buildProfileReply(kPeer, profile, kOwn);
    send(reply);
    EXPECT_EQ(taken, 0);
    engine->chatSocket(index)->setTag(QStringLiteral("FL"));
    send(reply);
    send(reply);
    EXPECT_EQ(taken, 1);
    EXPECT_TRUE(engine->chatSocket(index)->tag().isEmpty());
}
