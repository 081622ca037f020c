// Chats through gateways, with fake gateways made of raw loopback sockets:
// the own gateway's route, a foreign gateway's registration and welcome, a
// chat socket shared by partners behind one foreign gateway, and the
// recovery when the gateway connection drops.
// Addresses 127.0.8.41-127.0.8.60, ports 28300-28399 only.
#include "account/locknotice.h"
#include "chat/engine.h"
#include "fake_gateway.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/wait.h"
#include "client/connecting.h"
#include "client/eventlog.h"
#include "store/db.h"
#include "store/keyed.h"
#include "store/schema.h"

#include <QStringList>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "engine_client.h"
#include "status_view.h"
#include <memory>

using namespace qv;
using namespace qv::wire;

namespace {

// The engine's chat port; the gateway port below is where every fake gateway listens.
constexpr int kPeerPort = 28301;
constexpr int kGatewayPort = 28302;
const QString kOwnIp = QStringLiteral("127.0.8.41");
const QString kOwnGateway = QStringLiteral("127.0.8.42");
const QString kForeignGateway = QStringLiteral("127.0.8.43");
const QString kOwn = QStringLiteral("OWN41");

// The fake gateways listen on the gateway port.
struct FakeGateway : qvtest::FakeGateway {
    bool start(const QString &address) { return qvtest::FakeGateway::start(address, kGatewayPort); }
};

// Answers like a gateway with partners that acknowledge every greeting.
QString gatewayAnswer(const QString &t)
{
    // A registration starting "GIP" gets the welcome "GET", a greeting starting "QV!01!!!" gets a
    // receipt for the own account, and anything else gets no answer.
    if (t.startsWith(QLatin1String("GIP")))
        return QStringLiteral("GET");
    if (t.startsWith(QLatin1String("QV!01!!!")))
        return buildReceipt(kOwn);
    return QString();
}

// The fixture is itself the engine client, so table, ui, id and engine are reached directly.
class ChatGateway : public ::testing::Test, protected qvtest::EngineClient {
protected:
    void SetUp() override
    {
        setBoxPresenter([this](const BoxRequest &r) {
            boxes << r.text;
            return r.defaultAnswer;
        });
        // Counts each show and hide of the connecting indicator; tests expect the two counts to
        // match.
        ui.connecting = {[this] { ++shows; }, [this] { ++hides; }};
        // The own gateway address is set before the engine is made.
        id.gatewayIp = kOwnGateway;
        // The receipt wait is 2 here.
        makeEngine(kOwn, QStringLiteral("自己"), kOwnIp, qvtest::engineOptions(kPeerPort, kGatewayPort, 2));
    }
    void TearDown() override
    {
        // The engine goes first, while the box recorder is still installed.
        engine.reset();
        setBoxPresenter(nullptr);
    }

    QStringList boxes;
    qvtest::StatusView screen{ui.mainStatus};   // the main window
    // Every enable ("on") and disable ("off") of the main window, in order.
    QStringList mainLog() const
    {
        QStringList log;
        // screen.enables holds each enable and disable in order.
        for (bool on : screen.enables)
            log << (on ? "on" : "off");
        return log;
    }
    int shows = 0;
    int hides = 0;
};

} // namespace

TEST_F(ChatGateway, PartnerBehindTheOwnGateway)
{
    FakeGateway gw;
    gw.answer = gatewayAnswer;
    ASSERT_TRUE(gw.start(kOwnGateway));
    engine->connectGateway(kOwnGateway);
    ASSERT_TRUE(waitUntil([&] { return !gw.got.isEmpty(); }, 5));
    // Registration to the own gateway: "GIP", then account;IP;name, and "1" at the end.
    EXPECT_EQ(gw.got.takeFirst(), QStringLiteral("GIPOWN41;127.0.8.41;自己;1"));

    const ChatPartner p{QStringLiteral("10.9.9.9"), QStringLiteral("乙"), QStringLiteral("BBB42"), kOwnGateway};
    EXPECT_EQ(engine->startChat(p), StartResult::Opened);
    // kGatewayConnection means the slot writes over the gateway connection, not a chat socket;
    // relay keeps the gateway address.
    EXPECT_EQ(table.socket[1], kGatewayConnection);
    EXPECT_EQ(table.relay[1], kOwnGateway);
    ASSERT_FALSE(gw.got.isEmpty());
    EXPECT_EQ(gw.got.last(), buildGreeting(kOwn, kOwnIp, QStringLiteral("自己"), QStringLiteral("BBB42")));
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(hides, 1);

    // Lines go over the gateway connection.
    table.current = 1;
    EXPECT_EQ(engine->sendLine(QStringLiteral("平静的说"), QStringLiteral("hi")), SendResult::Sent);
    // The receiver's account follows the text after "(", hence "hi(BBB42".
    ASSERT_TRUE(waitUntil([&] { return gw.got.last().contains(QLatin1String("hi(BBB42")); }, 5));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();

    // A gateway route while the gateway is down fails after the wait; the
    // local close of the gateway connection starts no recovery.
    int recoveries = 0;
    // resetGateway is a local close; with reports running, waitForNetwork would count any
    // recovery, and recoveries stays 0.
    engine->hooks().statusReportsRunning = [] { return true; };
    engine->hooks().waitForNetwork = [&] { ++recoveries; return false; };
    engine->resetGateway();
    engine->hooks().statusReportsRunning = nullptr;
    const ChatPartner q{QStringLiteral("10.9.9.8"), QStringLiteral("丙"), QStringLiteral("CCC43"), QString()};
    // The remote host is set but nothing is connected, so the route through the own gateway fails
    // after the wait, with two boxes.
    engine->gateway()->setRemoteHost(kOwnGateway);
    EXPECT_EQ(engine->startChat({q.ip, q.name, q.account, kOwnGateway}), StartResult::Failed);
    EXPECT_EQ(boxes, (QStringList{QStringLiteral("你已继线了!"), QStringLiteral("连接失败！")}));
    EXPECT_EQ(recoveries, 0);
    EXPECT_EQ(shows, hides);
    // The main window ends enabled after the failed start.
    EXPECT_EQ(mainLog().last(), QStringLiteral("on"));
}

TEST_F(ChatGateway, ForeignGatewayRegistrationWelcomeAndSharedSocket)
{
    FakeGateway foreign;
    foreign.answer = gatewayAnswer;
    ASSERT_TRUE(foreign.start(kForeignGateway));

    const ChatPartner b{QStringLiteral("10.1.1.2"), QStringLiteral("乙"), QStringLiteral("BBB44"), kForeignGateway};
    EXPECT_EQ(engine->startChat(b), StartResult::Opened);
    ASSERT_GE(foreign.got.size(), 2);
    // Registration first, then the greeting after the welcome.
    EXPECT_EQ(foreign.got[0], QStringLiteral("GIPOWN41;127.0.8.41;自己;127.0.8.42-2"));
    EXPECT_EQ(foreign.got[1], buildGreeting(kOwn, kOwnIp, QStringLiteral("自己"), QStringLiteral("BBB44")));
    // A foreign gateway gets a chat socket of its own, not kGatewayConnection.
    const int sock = table.socket[1];
    ASSERT_GE(sock, 0);
    EXPECT_EQ(table.relay[1], kForeignGateway);

    // A second partner behind the same gateway shares the socket and is
    // greeted at once, without registering again.
    const ChatPartner c{QStringLiteral("10.1.1.3"), QStringLiteral("丙"), QStringLiteral("CCC45"), kForeignGateway};
    EXPECT_EQ(engine->startChat(c), StartResult::Opened);
    EXPECT_EQ(table.socket[2], sock);
    EXPECT_EQ(foreign.conns.size(), 1u);
    // One connection and one "GIP" serve both partners behind the same gateway.
    EXPECT_EQ(foreign.got.filter(QStringLiteral("GIP")).size(), 1);
    EXPECT_EQ(foreign.got.last(), buildGreeting(kOwn, kOwnIp, QStringLiteral("自己"), QStringLiteral("CCC45")));

    // Closing one of them keeps the shared socket open.
    engine->closeChat(table.box[1]);
    EXPECT_EQ(engine->chatSocket(sock)->state(), QvSocket::Connected);
    EXPECT_EQ(table.peerAccount[1], QStringLiteral("CCC45"));
    EXPECT_EQ(table.socket[1], sock);
    engine->closeChat(table.box[1]);
    EXPECT_EQ(engine->chatSocket(sock)->state(), QvSocket::Closed);
    // Two starts, each showing and hiding the indicator once.
    EXPECT_EQ(shows, 2);
    EXPECT_EQ(hides, 2);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();
}

TEST_F(ChatGateway, LostGatewayRecoversOnlyWhileStatusReportsRun)
{
    struct Case {
        bool reportsRunning;
        bool networkBack;
        bool stationLoginTakes;
        QStringList steps;
        QStringList main;
    };
    // With reports off nothing runs; without the network only the network step runs; otherwise
    // reprobe, clear-mark and login follow and the window goes off, then on again if the log-in
    // refuses.
    const QList<Case> cases = {
        {false, true, true, {}, {}},
        {true, false, true, {"network"}, {}},
        {true, true, true, {"network", "reprobe", "clear-mark", "login"}, {"off"}},
        // A station log-in that refuses (a long task runs) re-enables the window.
        {true, true, false, {"network", "reprobe", "clear-mark", "login"}, {"off", "on"}},
    };
    for (const Case &c : cases) {
        FakeGateway gw;
        ASSERT_TRUE(gw.start(kOwnGateway));
        engine->connectGateway(kOwnGateway);
        // Waits until the gateway has the connection and the engine sees itself connected.
        ASSERT_TRUE(waitUntil([&] { return !gw.conns.empty() && engine->gateway()->isConnected(); }, 5));
        QStringList steps;
        screen.enables.clear();
        boxes.clear();
        // The hooks capture c and steps by reference, which hold only for this iteration.
        engine->hooks().statusReportsRunning = [&] { return c.reportsRunning; };
        engine->hooks().waitForNetwork = [&] { steps << "network"; return c.networkBack; };
        engine->hooks().reprobeIdentity = [&] { steps << "reprobe"; };
        engine->hooks().clearStatusReportMark = [&] { steps << "clear-mark"; };
        engine->hooks().stationLogin = [&] { steps << "login"; return c.stationLoginTakes; };
        int lost = 0;
        QObject::connect(engine.get(), &ChatEngine::gatewayLost, engine.get(), [&] { ++lost; });

        gw.conns.front()->close();  // the gateway drops the client
        ASSERT_TRUE(waitUntil([&] { return lost > 0; }, 5));
        EXPECT_EQ(steps, c.steps) << c.reportsRunning << c.networkBack << c.stationLoginTakes;
        EXPECT_EQ(mainLog(), c.main);
        // The box appears only while reports run; the gateway socket then ends closed with its
        // remote host cleared.
        if (c.reportsRunning) {
            EXPECT_EQ(boxes.value(0), QStringLiteral("代理器断线，等10几秒后重新连接。"));
            EXPECT_EQ(engine->gateway()->state(), QvSocket::Closed);
            EXPECT_TRUE(engine->gateway()->remoteHost().isEmpty());
        } else {
            EXPECT_TRUE(boxes.isEmpty());
        }
        // Disconnected and reset so the next case starts with no old handlers or gateway
        // connection.
        QObject::disconnect(engine.get(), &ChatEngine::gatewayLost, nullptr, nullptr);
        engine->resetGateway();
    }
}

TEST_F(ChatGateway, LostGatewayDuringALongTaskGoesToTheLog)
{
    QTemporaryDir dir;
    const QString savedFolder = installFolder();
    setInstallFolder(dir.path());
    FakeGateway gw;
    ASSERT_TRUE(gw.start(kOwnGateway));
    // A long task runs with the main window disabled.
    screen.text = QStringLiteral(">传送文件");
    screen.enabled = false;
    engine->hooks().statusReportsRunning = [] { return true; };
    engine->hooks().waitForNetwork = [] { return false; };
    engine->connectGateway(kOwnGateway);
    ASSERT_TRUE(waitUntil([&] { return !gw.conns.empty() && engine->gateway()->isConnected(); }, 5));
    gw.conns.front()->close();
    // During the long task the notice goes to RZ.DAT and raises logUnread instead of showing a
    // box.
    ASSERT_TRUE(waitUntil([&] { return screen.logUnread > 0; }, 5));
    EXPECT_TRUE(boxes.isEmpty());
    QFile log(dir.filePath(QStringLiteral("RZ.DAT")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(fromGbk(log.readAll()).contains(QStringLiteral("代理器断线，等10几秒后重新连接。")));
    setInstallFolder(savedFolder);
}

TEST_F(ChatGateway, RelayedTextHoldingGatewayMessagesActsAsText)
{
    FakeGateway gw;
    gw.answer = gatewayAnswer;
    ASSERT_TRUE(gw.start(kOwnGateway));
    engine->connectGateway(kOwnGateway);
    ASSERT_TRUE(waitUntil([&] { return engine->gatewayWelcomed(); }, 5));
    // A mark checked unchanged at the end shows that no embedded head acted on it.
    id.gatewayMark = QStringLiteral("MARK");
    // The lock removes the own account's local profile row.
    QTemporaryDir dir;
    const QString savedFolder = installFolder();
    setInstallFolder(dir.path());
    // The own account's row in SYSUSE; locked() turns true once that table is empty.
    ASSERT_TRUE(createDbFile(QDir(dir.path()).filePath(QStringLiteral("STRSYSU.LDA")), QStringLiteral("STRSYSU.LDA")));
    {
        DbSession users(DbFile::StrSysU);
        ASSERT_TRUE(upsert(users.db(), QStringLiteral("SYSUSE"), {{QStringLiteral("zh"), kOwn}}, {{QStringLiteral("YHM"), QStringLiteral("自己")}}).has_value());
    }
    const auto locked = [] {
        DbSession users(DbFile::StrSysU);
        return rows(users.db(), QStringLiteral("SYSUSE")).isEmpty();
    };
    int exits = 0, grid = 0, station = 0;
    QObject::connect(engine.get(), &ChatEngine::endRequested, [&](int) { ++exits; });
    engine->hooks().refreshGrid = [&] { ++grid; };
    engine->hooks().refreshStationView = [&] { ++station; };

    // A peer behind the gateway writes, in one message, "(" + our account
    // followed by each message only the gateway may send.
    const QByteArray own = kOwn.toLatin1();
    // Each piece starts with a head that only the gateway may send, some with a roster or receipt
    // head appended.
    const QList<QByteArray> embedded{
        "GET127.0.8.99-", "GET127.0.8.99-QV!01LSTZZ999!1.2.3.4;n;(" + own, "C_UBBB42", "SYSTEM-LOCK-!!!1",
        "SYSTEM-LOCK-!!!1QV!01S(" + own, "QV!01LSTZZ999!1.2.3.4;n;(" + own, "QV!01!/!BBB42(" + own,
    };
    QStringList shown;
    for (const QByteArray &e : embedded) {
        // The piece sits inside the text after "t(" plus the own account; the message comes from
        // RAW77 at 10.0.0.7.
        const QByteArray text = "t(" + own + e + "end";
        gw.conns.front()->sendBytes("QV!01!!!RAW7710.0.0.7;" + toGbk(QStringLiteral("生人")) + ":(x)" + text + "(" + own);
        // Every head stays in the text, a roster's and a departure's too:
        // the line shows whole.
        shown.prepend(QStringLiteral("生人:(x)") + fromGbk(text));
        // boxes[0] belongs to slot 1, RAW77's slot.
        ASSERT_TRUE(waitUntil([&] { return table.boxes[0].text.count(QStringLiteral("\r\n")) == shown.size(); }, 5))
            << e.toStdString();
        // A short pause so any stray effect of the piece can arrive before the next one.
        waitSeconds(0.2);
    }
    EXPECT_FALSE(locked());
    // No end request, grid refresh or station view refresh was caused by any embedded head.
    EXPECT_EQ(exits + grid + station, 0);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(id.gatewayMark, QStringLiteral("MARK"));
    EXPECT_EQ(engine->gateway()->state(), QvSocket::Connected);
    EXPECT_EQ(table.peerAccount[1], QStringLiteral("RAW77"));
    EXPECT_TRUE(table.peerAccount[2].isEmpty());
    EXPECT_EQ(table.boxes[0].text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts), shown);

    // The gateway's own messages, each in its own write, still act.
    gw.conns.front()->sendBytes(toGbk(buildUserGone(QStringLiteral("BBB42"))));
    ASSERT_TRUE(waitUntil([&] { return !boxes.isEmpty(); }, 5));
    EXPECT_EQ(boxes, QStringList{QStringLiteral("帐号为BBB42用户已断线!")});
    // A lock sent alone requests the end and removes the profile row.
    gw.conns.front()->sendBytes("SYSTEM-LOCK-!!!2");
    ASSERT_TRUE(waitUntil([&] { return exits > 0; }, 5));
    EXPECT_TRUE(locked());
    // The databases are closed before the install folder is switched back.
    closeAllDbs();
    setInstallFolder(savedFolder);
}

TEST_F(ChatGateway, LoggedLockNoticeTurnsTheLogLabelRed)
{
    QTemporaryDir dir;
    const QString savedFolder = installFolder();
    setInstallFolder(dir.path());
    ASSERT_TRUE(engine->startListening());
    // Two lock reasons, each sent on a fresh connection.
    for (const QChar reason : {QLatin1Char('1'), QLatin1Char('3')}) {
        SCOPED_TRACE(QString(reason).toStdString());
        screen.logUnread = 0;
        int exits = 0;
        QObject::connect(engine.get(), &ChatEngine::endRequested, [&](int) { ++exits; });
        // The station's own tools reach the chat port from the station's address.
        QvSocket tool;
        // Bound to the own gateway's address so the notice comes from the station's address.
        tool.setBindAddress(kOwnGateway);
        tool.setRemoteHost(kOwnIp);
        tool.setRemotePort(kPeerPort);
        tool.connectTo();
        ASSERT_TRUE(waitUntil([&] { return tool.isConnected(); }, 5));
        tool.sendText(buildLockNotice(reason));
        ASSERT_TRUE(waitUntil([&] { return exits > 0; }, 5));
        // A logged lock notice raises logUnread and its reason text appears in RZ.DAT.
        EXPECT_GT(screen.logUnread, 0);
        QFile log(dir.filePath(QStringLiteral("RZ.DAT")));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(fromGbk(log.readAll()).contains(lockReasonText(reason)));
    }
    setInstallFolder(savedFolder);
}
