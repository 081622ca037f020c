// Reads cut anywhere: a chopping relay in front of the receiving client cuts
// what reaches it right behind "(" + its account and at every border around
// that, on the direct route between two clients and on the route through the
// reference gateway. Files arrive byte-identical, from this client's sender
// and from one that fills every block whatever its data holds; every message
// arrives whole and once; no typed text acts.
// Addresses 127.0.44.1-127.0.44.30, ports 31400-31449 only.
#include "chat/engine.h"
#include "protocol/wire.h"
#include "gateway/gateway_server.h"
#include "platform/gbk.h"
#include "platform/paths.h"
#include "platform/wait.h"
#include "store/db.h"
#include "store/keyed.h"
#include "store/schema.h"
#include "transfer/peer.h"

#include <QFile>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include "chopping_relay.h"
#include "db_folder.h"
#include "engine_client.h"
#include "status_view.h"
#include <memory>

using namespace qv;
using Direction = qvtest::ChoppingRelay::Direction;

namespace {

constexpr quint16 kGatewayPort = 31401;
constexpr int kPeerPort = 31402;
const QString kGatewayIp = QStringLiteral("127.0.44.1");
const QString kGatewayRelayIp = QStringLiteral("127.0.44.2");  // B's gateway connection goes through it
const QString kDirectRelayIp = QStringLiteral("127.0.44.3");   // A reaches B's listener through it
const QString kSenderRelayIp = QStringLiteral("127.0.44.4");   // senders reach the gateway through it
const QString kAIp = QStringLiteral("127.0.44.11");
const QString kBIp = QStringLiteral("127.0.44.12");
const QString kRawIp = QStringLiteral("127.0.44.13");
const QString kA = QStringLiteral("AAAA1");
const QString kB = QStringLiteral("BBBB2");
const QByteArray kBRun = "(BBBB2";

struct Client : qvtest::EngineClient {
    std::unique_ptr<PeerTransfer> transfer;
    qvtest::StatusView screen{ui.mainStatus};   // the main window
    QString &status = screen.text;
    QString target;
    int exits = 0;

    Client(const QString &account, const QString &ip)
        : EngineClient(account, account, ip, qvtest::engineOptions(kPeerPort, kGatewayPort, 5))
    {
        TransferOptions o;
        o.offerWaitSeconds = 5;
        o.ackWaitSeconds = 5;
        transfer = std::make_unique<PeerTransfer>(*engine, o);
        TransferHooks &h = transfer->hooks();
        h.chooseTarget = [this](const QString &, const QString &) { return target; };
        QObject::connect(engine.get(), &ChatEngine::endRequested, [this](int) { ++exits; });
    }
};

// A client that keeps to the wire layouts and nothing more, the way an older
// client writes: every block holds 5995 bytes whatever its data holds, and
// typed text goes out as typed.
struct RawClient {
    QTcpSocket sock;
    QByteArray in;
    QByteArray account;

    explicit RawClient(const QByteArray &acct) : account(acct) {}
    bool connectTo(const QString &host, quint16 port)
    {
        sock.bind(QHostAddress(kRawIp));
        sock.connectToHost(host, port);
        return sock.waitForConnected(3000);
    }
    void send(const QByteArray &bytes)
    {
        sock.write(bytes);
        sock.flush();
    }
    // Waits for head and drops what came up to its end.
    bool await(const QByteArray &head)
    {
        const bool got = waitUntil([&] {
            in += sock.readAll();
            return in.contains(head);
        }, 10);
        if (got)
            in.remove(0, in.indexOf(head) + head.size());
        return got;
    }
    bool registerAt(const QString &host)
    {
        return connectTo(host, kGatewayPort) && (send("GIP" + account + ";" + kRawIp.toLatin1() + ";raw;1"), await("GET"));
    }
    bool sendFile(const QByteArray &data, const QString &to)
    {
        send(wire::buildFileOffer(QString::fromLatin1(account), QStringLiteral("raw.bin"), to));
        if (!await("FILE2"))
            return false;
        for (qsizetype at = 0; at < data.size(); at += wire::kFileBlockData) {
            send(wire::buildFileBlock(data.mid(at, wire::kFileBlockData), to));
            if (!await("FILE4"))
                return false;
        }
        send(wire::buildFileEnd(to));
        return true;
    }
};

// Two full blocks and a short one; "(" + B's account stands inside a block
// (once followed by what begins a notice, on the direct route: the gateway
// refuses to relay a block holding that), at the end of the first block's
// data and across the border of the second.
QByteArray fileData(bool noticeInside)
{
    QByteArray data;
    for (int i = 0; data.size() < 2 * wire::kFileBlockData + 700; ++i)
        data.append(char((i * 7919) & 0xff));
    data.replace(1000, 6, kBRun);
    if (noticeInside)
        data.replace(1500, 14, kBRun + "C_UAAAA1");
    data.replace(wire::kFileBlockData - 6, 6, kBRun);
    data.replace(2 * wire::kFileBlockData - 3, 6, kBRun);
    data.replace(2 * wire::kFileBlockData + 300, 6, kBRun);
    return data;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

qvtest::ChoppingRelay::Plan cutAround(const QList<QByteArray> &marks, QList<int> shifts, int pauseMs)
{
    qvtest::ChoppingRelay::Plan p;
    p.marks = marks;
    p.shifts = shifts;
    p.pauseMs = pauseMs;
    return p;
}

class ChoppedReads : public qvtest::DbFolderTest {
protected:
    static void SetUpTestSuite() { makeDbFolder({QStringLiteral("DATA.LDA"), QStringLiteral("STRSYSU.LDA")}); }

    void SetUp() override
    {
        DbFolderTest::SetUp();
        deleteAll(dataDb(), QStringLiteral("DATA_DSRV"));
        gateway::GatewayOptions o;
        o.listenAddress = QHostAddress(kGatewayIp);
        o.port = kGatewayPort;
        server = std::make_unique<gateway::GatewayServer>(o);
        QString err;
        ASSERT_TRUE(server->start(&err)) << err.toStdString();
        ASSERT_TRUE(toGateway.listen(kGatewayRelayIp, kGatewayPort, kGatewayIp, kGatewayPort));
        ASSERT_TRUE(toB.listen(kDirectRelayIp, kPeerPort, kBIp, kPeerPort));
        ASSERT_TRUE(fromSenders.listen(kSenderRelayIp, kGatewayPort, kGatewayIp, kGatewayPort));
        a = std::make_unique<Client>(kA, kAIp);
        b = std::make_unique<Client>(kB, kBIp);
        a->id.gatewayIp = kSenderRelayIp;
        b->id.gatewayIp = kGatewayRelayIp;
        ASSERT_TRUE(b->engine->startListening());
    }
    void TearDown() override
    {
        a.reset();
        b.reset();
        server.reset();
        DbFolderTest::TearDown();
    }

    void joinGateway()
    {
        a->engine->connectGateway(kSenderRelayIp);
        b->engine->connectGateway(kGatewayRelayIp);
        ASSERT_TRUE(waitUntil([&] { return a->engine->gatewayWelcomed() && b->engine->gatewayWelcomed(); }, 10));
    }
    int received() const { return int(boxes.filter(QStringLiteral("文件接收完成")).size()); }
    QStringList stationUsers() const
    {
        QStringList out;
        for (const QVariantMap &r : rows(dataDb(), QStringLiteral("DATA_DSRV")))
            out << r.value(QStringLiteral("user_ID")).toString().trimmed();
        out.sort();
        return out;
    }

    std::unique_ptr<gateway::GatewayServer> server;
    qvtest::ChoppingRelay toGateway;  // the gateway's side of B's gateway connection
    qvtest::ChoppingRelay toB;        // B's listener
    qvtest::ChoppingRelay fromSenders;  // the gateway's side of A's and the raw client's connections
    std::unique_ptr<Client> a;
    std::unique_ptr<Client> b;
};

} // namespace

TEST_F(ChoppedReads, FilesArriveWholeWhereverTheReadsAreCut)
{
    b->engine->connectGateway(kGatewayRelayIp);
    ASSERT_TRUE(waitUntil([&] { return b->engine->gatewayWelcomed(); }, 10));
    // Each border around "(" + B's account on its own, then all of them at
    // once, pieces up to 50 ms apart. This client's sender puts no such run
    // inside a block, so only its blocks' ends meet the single cuts.
    const QList<int> all{-7, -6, -5, -4, -3, -2, -1, 0, 1, 2};
    QList<QList<int>> cutSets{all};
    for (int shift : all)
        cutSets << QList<int>{shift};

    for (const bool viaGateway : {false, true}) {
        SCOPED_TRACE(viaGateway ? "through the gateway" : "direct");
        const QByteArray data = fileData(!viaGateway);
        qvtest::ChoppingRelay &relay = viaGateway ? toGateway : toB;
        const Direction toReceiver = viaGateway ? Direction::FromTarget : Direction::ToTarget;
        // This client's sender, over the slot A opens with B (a new A for
        // each route: one chat per partner account).
        a = std::make_unique<Client>(kA, kAIp);
        a->id.gatewayIp = kSenderRelayIp;
        if (viaGateway) {
            a->engine->connectGateway(kSenderRelayIp);
            ASSERT_TRUE(waitUntil([&] { return a->engine->gatewayWelcomed(); }, 10));
        }
        const ChatPartner partner{viaGateway ? kBIp : kDirectRelayIp, kB, kB, viaGateway ? kSenderRelayIp : QString()};
        ASSERT_EQ(a->engine->startChat(partner), StartResult::Opened);
        // A sender that fills every block.
        RawClient raw("RAW03");
        ASSERT_TRUE(viaGateway ? raw.registerAt(kSenderRelayIp) : raw.connectTo(kDirectRelayIp, kPeerPort));

        for (const QList<int> &shifts : cutSets) {
            for (const bool ours : {true, false}) {
                if (ours && shifts.size() == 1 && shifts.first() != 0)
                    continue;
                SCOPED_TRACE(testing::Message() << (ours ? "this sender" : "full blocks") << " cut at " << shifts.first()
                                                << (shifts.size() > 1 ? " and around" : ""));
                const auto plan = cutAround({kBRun}, shifts, 50);
                relay.setPlan(toReceiver, plan);
                // Through the gateway the senders' side is cut as well.
                fromSenders.setPlan(Direction::ToTarget, viaGateway ? plan : qvtest::ChoppingRelay::Plan{});
                const qsizetype cutsBefore = relay.cutsMade(toReceiver).size();
                const QString source = folder() + QStringLiteral("/src.bin");
                QFile f(source);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(data);
                f.close();
                b->target = folder() + QStringLiteral("/got.bin");
                QFile::remove(b->target);
                const int before = received();
                if (ours)
                    ASSERT_EQ(a->transfer->sendFile(source), PeerTransfer::SendResult::Done);
                else
                    ASSERT_TRUE(raw.sendFile(data, kB));
                ASSERT_TRUE(waitUntil([&] { return received() > before; }, 10));
                ASSERT_EQ(b->transfer->state(), PeerTransfer::State::Idle);
                ASSERT_EQ(readAll(b->target), data);
                EXPECT_GT(relay.cutsMade(toReceiver).size(), cutsBefore + 3);
            }
        }
        relay.setPlan(toReceiver, {});
        fromSenders.setPlan(Direction::ToTarget, {});
    }
    EXPECT_TRUE(boxes.filter(QStringLiteral("出错")).isEmpty()) << boxes.join(u'|').toStdString();
}

TEST_F(ChoppedReads, EveryMessageKindArrivesWholeOnceAndTypedTextNeverActs)
{
    // What reaches B from the gateway is cut at every border around
    // "(" + B's account, inside every head and around every notice.
    const QList<int> around{-7, -6, -5, -4, -3, -2, -1, 0, 1, 2};
    toGateway.setPlan(Direction::FromTarget, cutAround({kBRun, "QV!01", "SYSTEM-LOCK-!!!", "GET"}, around, 20));
    joinGateway();

    // Rosters list the raw clients that join; a departure removes one.
    RawClient c("RAW03"), d("RAW04");
    ASSERT_TRUE(c.registerAt(kSenderRelayIp));
    ASSERT_TRUE(d.registerAt(kSenderRelayIp));
    const auto users = [&](const QStringList &want) {
        return waitUntil([&] { return stationUsers() == want; }, 10);
    };
    ASSERT_TRUE(users({kA, QStringLiteral("RAW03"), QStringLiteral("RAW04")})) << stationUsers().join(u',').toStdString();
    d.sock.abort();
    ASSERT_TRUE(users({kA, QStringLiteral("RAW03")})) << stationUsers().join(u',').toStdString();

    // A receipt: B starts a chat with a raw client that acknowledges it.
    RawClient e("RAW05");
    ASSERT_TRUE(e.registerAt(kSenderRelayIp));
    QObject::connect(&e.sock, &QTcpSocket::readyRead, &e.sock, [&e] {
        if (e.sock.readAll().contains("QV!01!!!BBBB2"))
            e.send("QV!01S(BBBB2");
    });
    ASSERT_EQ(b->engine->startChat({kRawIp, QStringLiteral("raw"), QStringLiteral("RAW05"), kGatewayRelayIp}),
              StartResult::Opened);

    // Chat lines: A's as this client sends what was typed, the raw client's
    // as typed; each text holds "(" + B's account followed by a head.
    ASSERT_EQ(a->engine->startChat({kBIp, kB, kB, kSenderRelayIp}), StartResult::Opened);
    const QList<QByteArray> heads{"SYSTEM-LOCK-!!!1", "C_UAAAA1", "GET127.0.44.9-", "QV!01!/!AAAA1(BBBB2",
                                  "QV!01LSTZZ999!1.2.3.4;n;(BBBB2", "QV!01S(BBBB2", "FILE5(BBBB2"};
    QStringList fromA{QStringLiteral("AAAA1:(平静地说)你好！")}, fromRaw;
    for (const QByteArray &head : heads) {
        const QString typed = QStringLiteral("t(BBBB2") + QString::fromLatin1(head) + QStringLiteral("尾");
        const QString shown = QString(typed).replace(QStringLiteral("(BBBB2"), QStringLiteral("（BBBB2"));
        ASSERT_EQ(a->engine->sendLine(QStringLiteral("平静的说"), typed), SendResult::Sent);
        fromA.prepend(QStringLiteral("AAAA1:(平静的说)") + shown);
        c.send("QV!01!!!RAW03" + kRawIp.toLatin1() + ";raw:(x)" + toGbk(typed) + "(BBBB2");
        // The gateway ends an older client's message at "(" + account
        // followed by the head of a message a client sends (it cannot tell
        // that from two messages in one read); any other head stays text.
        const bool cut = head.startsWith("QV!01") || head.startsWith("FILE");
        fromRaw.prepend(QStringLiteral("raw:(x)") + (cut ? QStringLiteral("t") : shown));
    }
    const auto lines = [&](const QString &account) {
        return b->boxText(b->engine->slotTable().findAccount(account)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    };
    EXPECT_TRUE(waitUntil([&] { return lines(kA) == fromA && lines(QStringLiteral("RAW03")) == fromRaw; }, 15));
    EXPECT_EQ(lines(kA), fromA);
    EXPECT_EQ(lines(QStringLiteral("RAW03")), fromRaw);
    // Nothing typed acted: no lock, no one gone, the station list as it was.
    waitSeconds(0.5);
    EXPECT_EQ(b->exits, 0);
    EXPECT_EQ(stationUsers(), (QStringList{kA, QStringLiteral("RAW03"), QStringLiteral("RAW05")}));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
    EXPECT_EQ(b->transfer->state(), PeerTransfer::State::Idle);

    // The station's lock notice acts, once.
    ASSERT_EQ(server->sendLock("BBBB2", QLatin1Char('2')), 1);
    ASSERT_TRUE(waitUntil([&] { return b->exits > 0; }, 10));
    waitSeconds(0.3);
    EXPECT_EQ(b->exits, 1);
    EXPECT_GT(toGateway.cutsMade(Direction::FromTarget).size(), 50);
}
