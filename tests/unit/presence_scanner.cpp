// The LAN scanner against raw loopback peers in the same process: the probe
// side and the answering side of the exchange, records and the list end cut
// by the network, duplicates, hostile peers, the busy reply and one whole
// cycle over a small loopback range.
// Addresses 127.0.11.1-127.0.11.30, ports 28500-28549 only.
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/wait.h"
#include "protocol/presence_record.h"
#include "presence/scanner.h"
#include "store/db.h"
#include "store/keyed.h"
#include "store/schema.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "db_folder.h"
#include <memory>

using namespace qv;

namespace {

constexpr int kPort = 28501;
const QString kOwnIp = QStringLiteral("127.0.11.1");
const QString kPeerIp = QStringLiteral("127.0.11.2");
const QString kOwn = QStringLiteral("OWN01");

QString rec(const QString &ip, const QString &name, const QString &account, const QString &relay = {})
{
    ScanRecord r;
    r.address = ip;
    r.name = name;
    r.account = account;
    r.relay = relay;
    return buildScanRecord(r);
}

// A raw client or server socket that records what it receives.
struct Raw {
    QvSocket sock;
    QString got;
    explicit Raw(const QString &bind)
    {
        sock.setBindAddress(bind);
        QObject::connect(&sock, &QvSocket::dataArrival, &sock, [this](qint64) { got += sock.getText(); });
    }
};

// A raw answering peer: listens on its address, takes one caller.
struct RawPeer {
    QvSocket listener;
    Raw conn;
    int requests = 0;
    explicit RawPeer(const QString &ip) : conn(ip)
    {
        listener.setBindAddress(ip);
        listener.setLocalPort(kPort);
        QObject::connect(&listener, &QvSocket::connectionRequest, &listener, [this](int id) {
            ++requests;
            conn.sock.close();
            conn.got.clear();
            conn.sock.accept(id);
        });
    }
    bool listen() { return listener.listen(); }
    // Each piece is one send, with a short pause so that it arrives on its own.
    void sendPieces(const QStringList &pieces)
    {
        for (const QString &p : pieces) {
            conn.sock.sendText(p);
            waitSeconds(0.08);
        }
    }
};

class PresenceScanner : public qvtest::DbFolderTest {
protected:
    static void SetUpTestSuite()
    {
        DbFolderTest::SetUpTestSuite();
    }

    void SetUp() override
    {
        DbFolderTest::SetUp();
        settings().scanPort = kPort;
        settings().bindAddress = QString();
        settings().scanRanges = {QStringLiteral("127.0.11.1-127.0.11.30")};
        settings().scanBatchSize = 10;
        settings().scanBatchWaitSeconds = 0.4;
        id.myAccount = kOwn;
        id.myUserName = QStringLiteral("自己");
        id.myIp = kOwnIp;
        id.gatewayMark.clear();
        scanner = std::make_unique<Scanner>(id);
        scanner->setLoopbackOnly(true);
        ASSERT_TRUE(scanner->load(QStringLiteral("shouf1_test")));
        deleteAll(db(), QStringLiteral("DATA_ALL"));
        scanner->listener()->setBindAddress(kOwnIp);
        for (int i = 0; i < Scanner::kSockets; ++i)
            scanner->probes()->at(i)->setBindAddress(kOwnIp);
        scanner->hooks().secondLogin = [this] { ++secondLogins; };
    }
    void TearDown() override
    {
        scanner.reset();
        DbFolderTest::TearDown();
    }

    QSqlDatabase db() const { return scanner->db(); }
    QList<QVariantMap> all() const { return rows(db(), QStringLiteral("DATA_ALL")); }
    int countAddress(const QString &ip) const
    {
        int n = 0;
        for (const QVariantMap &r : all())
            n += fieldText(r, QStringLiteral("IP_ID")) == ip;
        return n;
    }
    void addRow(const QString &ip, const QString &name, const QString &account)
    {
        qv::addRow(db(), QStringLiteral("DATA_ALL"),
                   {{QStringLiteral("IP_ID"), ip}, {QStringLiteral("Name"), name}, {QStringLiteral("user_ID"), account}});
    }

    Identity id;
    std::unique_ptr<Scanner> scanner;
    int secondLogins = 0;
};

// The scan ranges are read into batches of one /24 block each, without .0
// and .255; the default range gives 26 batches per third octet, the last one
// 251-254.
TEST(PresenceScanBatches, RangesAndBatches)
{
    bool ok = false;
    auto b = scanBatches({QStringLiteral("127.0.11.1-127.0.11.30")}, 10, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(b.size(), 3);
    EXPECT_EQ(b[0].first(), QStringLiteral("127.0.11.1"));
    EXPECT_EQ(b[2].last(), QStringLiteral("127.0.11.30"));

    b = scanBatches({QStringLiteral("192.168.0.0/16")}, 10, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(b.size(), 256 * 26);
    EXPECT_EQ(b[0], QStringList({"192.168.0.1", "192.168.0.2", "192.168.0.3", "192.168.0.4", "192.168.0.5",
                                 "192.168.0.6", "192.168.0.7", "192.168.0.8", "192.168.0.9", "192.168.0.10"}));
    EXPECT_EQ(b[25], QStringList({"192.168.0.251", "192.168.0.252", "192.168.0.253", "192.168.0.254"}));
    EXPECT_EQ(b[26].first(), QStringLiteral("192.168.1.1"));
    for (const QStringList &batch : b)
        for (const QString &a : batch)
            ASSERT_FALSE(a.endsWith(QLatin1String(".0")) || a.endsWith(QLatin1String(".255"))) << a.toStdString();

    // A span across a block border starts a new batch at the border.
    b = scanBatches({QStringLiteral("10.0.0.250-10.0.1.3")}, 10, &ok);
    ASSERT_EQ(b.size(), 2);
    EXPECT_EQ(b[0], QStringList({"10.0.0.250", "10.0.0.251", "10.0.0.252", "10.0.0.253", "10.0.0.254"}));
    EXPECT_EQ(b[1], QStringList({"10.0.1.1", "10.0.1.2", "10.0.1.3"}));

    QString bad;
    scanBatches({QStringLiteral("127.0.11.1-127.0.11.x")}, 10, &ok, &bad);
    EXPECT_FALSE(ok);
    EXPECT_EQ(bad, QStringLiteral("127.0.11.1-127.0.11.x"));
}

TEST_F(PresenceScanner, LoopbackGuardRefusesOtherAddresses)
{
    EXPECT_FALSE(scanner->probe(QStringLiteral("192.168.1.5")));
    for (int i = 0; i < Scanner::kSockets; ++i)
        EXPECT_EQ(scanner->probes()->at(i)->state(), QvSocket::Closed);
}

// Probe side: records and the list end cut anywhere by the network are put
// together; the peer's users are stored once; the users the peer did not
// report are sent back, and the probe closes.
TEST_F(PresenceScanner, ProbeJoinsSplitRecordsAndSendsBackWhatThePeerLacks)
{
    addRow(QStringLiteral("127.0.11.8"), QStringLiteral("Eight"), QStringLiteral("EIGHT"));
    addRow(QStringLiteral("127.0.11.9"), QStringLiteral("Nine"), QStringLiteral("NINE9"));
    RawPeer peer(kPeerIp);
    ASSERT_TRUE(peer.listen());
    ASSERT_TRUE(scanner->probe(kPeerIp));
    ASSERT_TRUE(waitUntil([&] { return peer.conn.got == QLatin1String(kScanHello); }, 5)) << peer.conn.got.toStdString();

    const QString own = rec(kPeerIp, QStringLiteral("Peer"), QStringLiteral("PEER2"));
    const QString third = rec(QStringLiteral("127.0.11.3"), QStringLiteral("三号"), QStringLiteral("THRE3"), QStringLiteral("127.0.11.20"));
    const QString nine = rec(QStringLiteral("127.0.11.9"), QStringLiteral("Nine"), QStringLiteral("NINE9"));
    peer.sendPieces({own.left(4), own.mid(4) + third.left(9), third.mid(9) + nine + third + QStringLiteral("KKKKKKK{"),
                     QStringLiteral("[")});
    ASSERT_TRUE(waitUntil([&] { return scanner->probes()->at(0)->state() == QvSocket::Closed; }, 5));

    EXPECT_EQ(countAddress(kPeerIp), 1);
    EXPECT_EQ(countAddress(QStringLiteral("127.0.11.3")), 1);
    EXPECT_EQ(countAddress(QStringLiteral("127.0.11.9")), 1);
    EXPECT_EQ(all().size(), 4);
    const auto t = findRow(db(), QStringLiteral("DATA_ALL"), {{QStringLiteral("IP_ID"), QStringLiteral("127.0.11.3")}});
    ASSERT_TRUE(t);
    EXPECT_EQ(fieldText(*t, QStringLiteral("Name")), QStringLiteral("三号"));
    EXPECT_EQ(fieldText(*t, QStringLiteral("user_ID")), QStringLiteral("THRE3"));
    EXPECT_EQ(fieldText(*t, QStringLiteral("BZ")), QStringLiteral("127.0.11.20"));
    EXPECT_EQ(field(*t, QStringLiteral("up_send")).toInt(), 1);

    // Sent back, each record whole: every row but those DATA_ALL had already
    // when the peer reported them (127.0.11.9, and 127.0.11.3 reported twice);
    // the peer's own record too (its answering side ignores it).
    const QString eight = rec(QStringLiteral("127.0.11.8"), QStringLiteral("Eight"), QStringLiteral("EIGHT"));
    ASSERT_TRUE(waitUntil([&] { return peer.conn.got.contains(eight) && peer.conn.got.contains(own); }, 5))
        << peer.conn.got.toStdString();
    waitSeconds(0.1);
    EXPECT_FALSE(peer.conn.got.contains(QLatin1String("NINE9")));
    EXPECT_EQ(peer.conn.got.count(QLatin1Char('\n')), 2) << peer.conn.got.toStdString();
    EXPECT_FALSE(peer.conn.got.contains(QLatin1String("THRE3")));
}

// Hostile peers: garbage lines are skipped; a record naming the own account
// from an address other than the peer's is no reason to leave; only the
// peer's own record naming the own account is.
TEST_F(PresenceScanner, HostilePeerRecords)
{
    struct Case {
        const char *what;
        QString ownRecordAccount;   // account in the peer's own record
        int secondLogins;
    };
    const Case cases[] = {
        {"third-party record with the own account", QStringLiteral("PEER2"), 0},
        {"peer's own record with the own account", kOwn, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        deleteAll(db(), QStringLiteral("DATA_ALL"));
        secondLogins = 0;
        boxes.clear();
        RawPeer peer(kPeerIp);
        ASSERT_TRUE(peer.listen());
        ASSERT_TRUE(scanner->probe(kPeerIp));
        ASSERT_TRUE(waitUntil([&] { return !peer.conn.got.isEmpty(); }, 5));
        const QString garbage = QStringLiteral("short\n\x1c\x1c\x1c\x1c\x1c\x1c\x1cno mark here\n!!!!!!!!!!!!\n")
                                + QChar(0x4e00) + QStringLiteral("abcdefg!ABCDE\n");
        const QString claim = rec(QStringLiteral("127.0.11.5"), QStringLiteral("Fake"), kOwn);
        const QString longName = rec(QStringLiteral("127.0.11.6"), QStringLiteral("ABCDEFGHIJKLMN"), QStringLiteral("LONG6"));
        peer.sendPieces({garbage + claim + longName, rec(kPeerIp, QStringLiteral("Peer"), c.ownRecordAccount)
                                                         + QLatin1String(kScanListEnd)});
        waitUntil([&] { return scanner->probes()->at(0)->state() == QvSocket::Closed || secondLogins > 0; }, 5);
        EXPECT_EQ(secondLogins, c.secondLogins);
        const auto l = findRow(db(), QStringLiteral("DATA_ALL"), {{QStringLiteral("IP_ID"), QStringLiteral("127.0.11.6")}});
        ASSERT_TRUE(l);
        EXPECT_EQ(fieldText(*l, QStringLiteral("Name")), QStringLiteral("ABCDEFGHIJ"));
        EXPECT_TRUE(boxes.contains(QStringLiteral("出错！  ")));
        for (const QVariantMap &r : all())
            EXPECT_EQ(fieldText(r, QStringLiteral("user_ID")).size(), 5) << fieldText(r, QStringLiteral("IP_ID")).toStdString();
        scanner->probes()->closeAll();
    }
}

// Answering side: a hello cut in two still gets the own record, every known
// user and the list end, each record with its line feed; the records the
// caller sends back are stored once, also when cut between reads.
TEST_F(PresenceScanner, AnsweringSideSendsListAndStoresBackSentUsersOnce)
{
    id.gatewayMark = QStringLiteral("127.0.11.29");
    addRow(QStringLiteral("127.0.11.8"), QStringLiteral("Eight"), QStringLiteral("EIGHT"));
    ASSERT_TRUE(scanner->ensureListening());
    Raw caller(kPeerIp);
    ASSERT_TRUE(caller.sock.connectTo(kOwnIp, kPort));
    ASSERT_TRUE(waitUntil([&] { return caller.sock.isConnected(); }, 5));
    caller.sock.sendText(QStringLiteral("KKKKK"));
    waitSeconds(0.08);
    caller.sock.sendText(QStringLiteral("KK{++"));
    ASSERT_TRUE(waitUntil([&] { return caller.got.endsWith(QLatin1String(kScanListEnd)); }, 5)) << caller.got.toStdString();
    EXPECT_EQ(caller.got, rec(kOwnIp, QStringLiteral("自己"), kOwn, QStringLiteral("127.0.11.29"))
                              + rec(QStringLiteral("127.0.11.8"), QStringLiteral("Eight"), QStringLiteral("EIGHT"))
                              + QLatin1String(kScanListEnd));

    const QString eight = rec(QStringLiteral("127.0.11.8"), QStringLiteral("Eight"), QStringLiteral("EIGHT"));
    const QString four = rec(QStringLiteral("127.0.11.4"), QStringLiteral("Four"), QStringLiteral("FOUR4"));
    caller.sock.sendText(eight + four.left(3));
    waitSeconds(0.08);
    caller.sock.sendText(four.mid(3) + four);
    ASSERT_TRUE(waitUntil([&] { return countAddress(QStringLiteral("127.0.11.4")) > 0; }, 5));
    waitSeconds(0.1);
    EXPECT_EQ(countAddress(QStringLiteral("127.0.11.4")), 1);
    EXPECT_EQ(countAddress(QStringLiteral("127.0.11.8")), 1);
    EXPECT_EQ(all().size(), 2);

    // The caller closes: the answering socket is free again.
    caller.sock.close();
    EXPECT_TRUE(waitUntil([&] { return scanner->answers()->at(0)->state() == QvSocket::Closed; }, 5));
}

// All 26 answering sockets in use: the next caller gets the busy reply.
TEST_F(PresenceScanner, BusyReplyWhenAllAnsweringSocketsAreTaken)
{
    ASSERT_TRUE(scanner->ensureListening());
    std::vector<std::unique_ptr<Raw>> callers;
    for (int i = 0; i < Scanner::kSockets + 1; ++i) {
        callers.push_back(std::make_unique<Raw>(kPeerIp));
        ASSERT_TRUE(callers.back()->sock.connectTo(kOwnIp, kPort));
        ASSERT_TRUE(waitUntil([&] { return callers.back()->sock.isConnected(); }, 5));
        if (i < Scanner::kSockets)
            ASSERT_TRUE(waitUntil([&] { return scanner->answers()->firstClosed() != i; }, 5)) << i;
    }
    EXPECT_TRUE(waitUntil([&] { return callers.back()->got == QLatin1String(kScanBusy); }, 5));
    EXPECT_EQ(scanner->answers()->firstClosed(), -1);
}

// One whole cycle over 127.0.11.1-30: the own address and an address the
// web list already brought are never probed; the peer is found; the end of
// the cycle is reported.
TEST_F(PresenceScanner, CycleSkipsOwnAndKnownAddresses)
{
    RawPeer peer(kPeerIp);
    RawPeer known(QStringLiteral("127.0.11.3"));
    ASSERT_TRUE(peer.listen());
    ASSERT_TRUE(known.listen());
    QObject::connect(&peer.conn.sock, &QvSocket::dataArrival, &peer.conn.sock, [&](qint64) {
        if (peer.conn.got.contains(QLatin1String(kScanHello)))
            peer.conn.sock.sendText(rec(kPeerIp, QStringLiteral("Peer"), QStringLiteral("PEER2"))
                                    + QLatin1String(kScanListEnd));
    });
    int ownRequests = 0;
    QObject::connect(scanner->listener(), &QvSocket::connectionRequest, scanner.get(), [&](int) { ++ownRequests; });
    scanner->hooks().fetchWebList = [this] {
        addRow(QStringLiteral("127.0.11.3"), QStringLiteral("Web"), QStringLiteral("WEB03"));
    };
    addRow(QStringLiteral("127.0.11.7"), QStringLiteral("Old"), QStringLiteral("OLD07"));  // emptied by the cycle
    scanner->runCycle();
    EXPECT_EQ(peer.requests, 1);
    EXPECT_EQ(known.requests, 0);
    EXPECT_EQ(ownRequests, 0);
    EXPECT_EQ(countAddress(kPeerIp), 1);
    EXPECT_EQ(countAddress(QStringLiteral("127.0.11.7")), 0);
    EXPECT_TRUE(boxes.contains(QStringLiteral("本段IP已查完了！")));
    EXPECT_EQ(scanner->tooltip().section(QStringLiteral("\r\n"), 1), QStringLiteral("在线:2人"));
}

// A batch ends as soon as every probe of it has ended: refused addresses
// and a peer whose exchange is done do not hold the cycle for the batch
// wait. Three batches with a wait of a minute each end long before the
// eight seconds after which the test gives up on the cycle.
TEST_F(PresenceScanner, BatchEndsWhenItsProbesHaveEnded)
{
    settings().scanBatchWaitSeconds = 60;
    RawPeer peer(kPeerIp);
    ASSERT_TRUE(peer.listen());
    QObject::connect(&peer.conn.sock, &QvSocket::dataArrival, &peer.conn.sock, [&](qint64) {
        if (peer.conn.got.contains(QLatin1String(kScanHello)))
            peer.conn.sock.sendText(rec(kPeerIp, QStringLiteral("Peer"), QStringLiteral("PEER2"))
                                    + QLatin1String(kScanListEnd));
    });
    QTimer::singleShot(8000, scanner.get(), [this] { scanner->abortCycle(); });
    scanner->runCycle();
    EXPECT_TRUE(boxes.contains(QStringLiteral("本段IP已查完了！")));
    EXPECT_EQ(countAddress(kPeerIp), 1);
}

} // namespace

namespace {

// Six scanners on 127.0.11.1-6, each with its own DATA.LDA, scan the same
// small range at once: after one cycle each knows the other five, once each.
TEST(PresenceGossip, SixScannersFindEachOtherInOneCycle)
{
    constexpr int kN = 6;
    QTemporaryDir dir;
    setBoxPresenter([](const BoxRequest &r) { return r.defaultAnswer; });
    settings().scanPort = 28502;
    settings().bindAddress = QString();
    settings().scanRanges = {QStringLiteral("127.0.11.1-127.0.11.12")};
    settings().scanBatchSize = 10;
    settings().scanBatchWaitSeconds = 0.5;
    settings().scanCyclePauseSeconds = 600;  // one cycle only
    std::vector<std::unique_ptr<Identity>> ids;
    std::vector<std::unique_ptr<Scanner>> scanners;
    for (int i = 0; i < kN; ++i) {
        const QString ip = QStringLiteral("127.0.11.%1").arg(i + 1);
        auto id = std::make_unique<Identity>();
        id->myAccount = QStringLiteral("USER%1").arg(i + 1);
        id->myUserName = QStringLiteral("用户%1").arg(i + 1);
        id->myIp = ip;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("DATA%1.LDA").arg(i));
        QString err;
        ASSERT_TRUE(createDbFile(path, QStringLiteral("DATA.LDA"), &err)) << err.toStdString();
        auto s = std::make_unique<Scanner>(*id);
        s->setLoopbackOnly(true);
        ASSERT_TRUE(s->load(QStringLiteral("gossip%1").arg(i), path));
        s->listener()->setBindAddress(ip);
        s->busy()->setBindAddress(ip);
        for (int k = 0; k < Scanner::kSockets; ++k)
            s->probes()->at(k)->setBindAddress(ip);
        ASSERT_TRUE(s->ensureListening());
        ids.push_back(std::move(id));
        scanners.push_back(std::move(s));
    }
    for (auto &s : scanners)
        s->timer1()->start(10);
    auto everyoneKnowsEveryone = [&] {
        for (auto &s : scanners)
            if (rowCount(s->db(), QStringLiteral("DATA_ALL")) < kN - 1)
                return false;
        return true;
    };
    waitUntil([&] { return everyoneKnowsEveryone(); }, 20);
    // Let the cycles end (their waits are nested in each other).
    for (auto &s : scanners)
        s->abortCycle();
    waitUntil([&] {
        for (auto &s : scanners)
            if (s->cycleRunning())
                return false;
        return true;
    }, 10);
    for (int i = 0; i < kN; ++i) {
        SCOPED_TRACE(i + 1);
        QStringList seen;
        for (const QVariantMap &r : rows(scanners[i]->db(), QStringLiteral("DATA_ALL")))
            seen << fieldText(r, QStringLiteral("user_ID"));
        seen.sort();
        QStringList expected;
        for (int k = 0; k < kN; ++k)
            if (k != i)
                expected << QStringLiteral("USER%1").arg(k + 1);
        EXPECT_EQ(seen, expected);
    }
    for (auto &s : scanners)
        s->timer1()->setInterval(0);
    scanners.clear();
    for (int i = 0; i < kN; ++i)
        closeConnection(QStringLiteral("gossip%1").arg(i));
    setBoxPresenter(nullptr);
}

} // namespace
