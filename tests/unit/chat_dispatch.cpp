// The receive handlers and the peer-message dispatch, fed by raw loopback
// peers and a fake gateway: test order, who may send what, parsing and the
// answers that go back.
// Addresses 127.0.8.1-127.0.8.20, ports 28100-28199 only.
#include "account/locknotice.h"
#include "chat/engine.h"
#include "protocol/wire.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/wait.h"
#include "protocol/presence_record.h"
#include "store/db.h"
#include "store/keyed.h"
#include "store/schema.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>

#include "db_folder.h"
#include "engine_client.h"
#include <memory>

using namespace qv;
using namespace qv::wire;

namespace {

constexpr int kPeerPort = 28101;
constexpr int kGatewayPort = 28102;
const QString kOwnIp = QStringLiteral("127.0.8.1");
const QString kPeerIp = QStringLiteral("127.0.8.2");
const QString kStationIp = QStringLiteral("127.0.8.4");  // the own gateway's machine
const QString kOwn = QStringLiteral("OWN01");
const QString kPeer = QStringLiteral("PEER2");

// A raw client of the engine: what it receives, in order.
struct RawPeer {
    QvSocket sock;
    QStringList got;
    explicit RawPeer(const QString &bind)
    {
        sock.setBindAddress(bind);
        QObject::connect(&sock, &QvSocket::dataArrival, &sock, [this](qint64) { got << sock.getText(); });
    }
    QString all() const { return got.join(QString()); }
};

class ChatDispatch : public qvtest::DbFolderTest, protected qvtest::EngineClient {
protected:
    static void SetUpTestSuite() { makeDbFolder({QStringLiteral("DATA.LDA"), QStringLiteral("STRSYSU.LDA")}); }

    void SetUp() override
    {
        DbFolderTest::SetUp();
        deleteAll(dataDb(), QStringLiteral("DATA_DSRV"));
        deleteAll(dataDb(), QStringLiteral("DATA_ALL"));
        id.gatewayIp = kStationIp;
        EngineOptions o = qvtest::engineOptions(kPeerPort, kGatewayPort, 2);
        o.textHoldMs = 500;  // generous: a split line must not be taken early on a busy machine
        makeEngine(kOwn, QStringLiteral("自己"), kOwnIp, o);
        QObject::connect(engine.get(), &ChatEngine::endRequested, [this](int) { ++exits; });
        QObject::connect(engine.get(), &ChatEngine::messageHandled, engine.get(),
                         [this](int c, const QString &t) { handled << QStringLiteral("%1:%2").arg(c).arg(t); });
        ASSERT_TRUE(engine->startListening());
    }
    void TearDown() override
    {
        engine.reset();
        DbFolderTest::TearDown();
    }

    // Connects a raw peer from `bind`; returns the engine's chat socket index.
    int connectPeer(RawPeer &p)
    {
        const int before = engine->chatSockets()->firstClosed();
        p.sock.connectTo(kOwnIp, kPeerPort);
        EXPECT_TRUE(waitUntil([&] { return p.sock.isConnected() && engine->chatSocket(before)->isConnected(); }, 5));
        return before;
    }
    // Sends and waits until the engine has handled `n` more messages.
    void send(RawPeer &p, const QString &text, int n = 1)
    {
        const qsizetype target = handled.size() + n;
        ASSERT_TRUE(p.sock.sendText(text));
        ASSERT_TRUE(waitUntil([&] { return handled.size() >= target; }, 5)) << text.toStdString();
    }

    // A fake own gateway: the engine's gateway connection is accepted here.
    void openGateway(QvSocket &listener, RawPeer &gw)
    {
        listener.setBindAddress(kStationIp);
        listener.setLocalPort(kGatewayPort);
        ASSERT_TRUE(listener.listen());
        QObject::connect(&listener, &QvSocket::connectionRequest, &listener,
                         [&gw](int rid) { gw.sock.accept(rid); });
        engine->connectGateway(kStationIp);
        ASSERT_TRUE(waitUntil([&] { return !gw.got.isEmpty(); }, 5));
        EXPECT_EQ(gw.got.takeFirst(), QStringLiteral("GIPOWN01;127.0.8.1;自己;1"));
    }

    QString line(const QString &from, const QString &ip, const QString &name, const QString &text) const
    {
        return buildChatLine(from, ip, name, QStringLiteral("平静的说"), text, kOwn);
    }

    // The accounts with a local profile row (a lock removes the own one).
    static QStringList profileAccounts()
    {
        DbSession users(DbFile::StrSysU);
        QStringList out;
        for (const QVariantMap &r : rows(users.db(), QStringLiteral("SYSUSE")))
            out << fieldText(r, QStringLiteral("zh"));
        return out;
    }

    QStringList handled;
    int exits = 0;
};

} // namespace

TEST_F(ChatDispatch, ChatSocketNoticesInTheirOrder)
{
    // A presence record is stored once, with up_send 1.
    RawPeer p(kPeerIp);
    connectPeer(p);
    const QString record = buildPresenceRecord({QStringLiteral("127.0.8.9"), 1, 3, 5, QStringLiteral("小王")});
    send(p, record);
    send(p, record);
    auto rowsAll = rows(dataDb(), QStringLiteral("DATA_ALL"));
    ASSERT_EQ(rowsAll.size(), 1);
    EXPECT_EQ(rowsAll[0].value(QStringLiteral("IP_ID")).toString(), QStringLiteral("127.0.8.9"));
    EXPECT_EQ(rowsAll[0].value(QStringLiteral("Name")).toString(), QStringLiteral("小王"));
    EXPECT_EQ(rowsAll[0].value(QStringLiteral("up_send")).toInt(), 1);
    EXPECT_EQ(rowsAll[0].value(QStringLiteral("UP_Time")).toInt(), 5);

    // The busy reply and short texts change nothing.
    send(p, QStringLiteral("88"));
    send(p, QStringLiteral("abc"));
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(rows(dataDb(), QStringLiteral("DATA_ALL")).size(), 1);

    // A list request is answered with the rows not learned from records, then closed.
    addRow(dataDb(), QStringLiteral("DATA_ALL"),
           {{QStringLiteral("IP_ID"), QStringLiteral("127.0.8.10")}, {QStringLiteral("Player"), QStringLiteral("老李")},
            {QStringLiteral("Start_No"), 1}, {QStringLiteral("Play_Type"), 2}, {QStringLiteral("UP_Time"), 7},
            {QStringLiteral("up_send"), 0}});
    send(p, QStringLiteral("C_N"));
    ASSERT_TRUE(waitUntil([&] { return p.sock.state() == QvSocket::Closing; }, 5));
    EXPECT_EQ(p.all(), buildPresenceRecord({QStringLiteral("127.0.8.10"), 1, 2, 7, QStringLiteral("老李")}));

    // A user-gone notice is reported, answered with "C_N" and the socket closed.
    RawPeer q(kPeerIp);
    const int qi = connectPeer(q);
    send(q, QStringLiteral("C_UZZZZZ"));
    EXPECT_EQ(boxes, QStringList{QStringLiteral("帐号为ZZZZZ用户已断线!")});
    ASSERT_TRUE(waitUntil([&] { return q.sock.state() == QvSocket::Closing; }, 5));
    EXPECT_EQ(q.all(), QStringLiteral("C_N"));
    EXPECT_EQ(engine->chatSocket(qi)->state(), QvSocket::Closed);
}

TEST_F(ChatDispatch, LockNoticeOnlyFromTheOwnStation)
{
    {
        DbSession users(DbFile::StrSysU);
        ASSERT_TRUE(upsert(users.db(), QStringLiteral("SYSUSE"), {{QStringLiteral("zh"), kOwn}}, {{QStringLiteral("YHM"), QStringLiteral("自己")}}).has_value());
    }
    RawPeer plain(kPeerIp);
    connectPeer(plain);
    send(plain, buildLockNotice(QLatin1Char('1')));
    EXPECT_EQ(profileAccounts(), QStringList{kOwn});
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(boxes.isEmpty());

    // A station tool on the gateway's machine may lock the account.
    RawPeer tool(kStationIp);
    connectPeer(tool);
    send(tool, buildLockNotice(QLatin1Char('2')));
    EXPECT_TRUE(profileAccounts().isEmpty());
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(boxes, QStringList{lockReasonText(QLatin1Char('2'))});
    QFile log(installPath(QStringLiteral("RZ.DAT")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(fromGbk(log.readAll()).contains(lockReasonText(QLatin1Char('2'))));

    // So may the gateway connection (no log line there).
    QvSocket listener;
    RawPeer gw(kStationIp);
    openGateway(listener, gw);
    boxes.clear();
    gw.sock.sendText(buildLockNotice(QLatin1Char('9')));
    ASSERT_TRUE(waitUntil([&] { return exits == 2; }, 5));
    EXPECT_EQ(boxes, QStringList{QStringLiteral("因某种未知事件，现您帐号已被系统锁住。可向管理员询问详细情况。")});
}

TEST_F(ChatDispatch, TextFilePushStaysInItsFolder)
{
    const QStringList filesBefore = QDir(folder()).entryList(QDir::Files);
    RawPeer p(kPeerIp);
    const int index = connectPeer(p);
    // "+" and "}" with no open file do nothing.
    send(p, buildTextFilePush(QLatin1Char('+'), QStringLiteral("stray")));
    send(p, buildTextFilePush(QLatin1Char('}')));

    const QStringList refused = {
        QStringLiteral("../useDL.DAT"), QStringLiteral("..\\useDL.DAT"), QStringLiteral("/tmp/qv_push_x"),
        QStringLiteral("sub/a.txt"), QStringLiteral("C:evil.txt"), QStringLiteral(".."), QString(),
        QStringLiteral("a\u0001b"), QStringLiteral("x..y"),
    };
    for (const QString &name : refused) {
        EXPECT_FALSE(PushFiles::nameAllowed(name)) << name.toStdString();
        send(p, buildTextFilePush(QLatin1Char('{'), name));
        send(p, buildTextFilePush(QLatin1Char('+'), QStringLiteral("bad")));
        send(p, buildTextFilePush(QLatin1Char('}')));
    }
    EXPECT_FALSE(QFile::exists(QDir(folder()).filePath(QStringLiteral("useDL.DAT"))));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/qv_push_x")));
    EXPECT_TRUE(QDir(PushFiles::folder()).entryList(QDir::Files).isEmpty());

    // A plain name is written inside the folder; the file is closed when the
    // socket closes even without "}".
    send(p, buildTextFilePush(QLatin1Char('{'), QStringLiteral("notice.txt")));
    send(p, buildTextFilePush(QLatin1Char('+'), QStringLiteral("第一行")));
    send(p, buildTextFilePush(QLatin1Char('+'), QStringLiteral("second")));
    p.sock.close();
    ASSERT_TRUE(waitUntil([&] { return engine->chatSocket(index)->state() == QvSocket::Closed; }, 5));
    QFile f(QDir(PushFiles::folder()).filePath(QStringLiteral("notice.txt")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(fromGbk(f.readAll()), QStringLiteral("第一行\r\nsecond\r\n"));
    QStringList filesAfter = QDir(folder()).entryList(QDir::Files);
    filesAfter.removeAll(QStringLiteral("RZ.DAT"));
    QStringList expected = filesBefore;
    expected.removeAll(QStringLiteral("RZ.DAT"));
    EXPECT_EQ(filesAfter, expected);
}

TEST_F(ChatDispatch, ReceiptCountsOnlyOnTheOpeningConnection)
{
    RawPeer stranger(kPeerIp);
    const int si = connectPeer(stranger);
    RawPeer partner(kPeerIp);
    const int pi = connectPeer(partner);

    table.starting = true;
    table.opening = 1;
    table.socket[1] = pi;
    send(stranger, buildReceipt(kOwn));
    EXPECT_FALSE(table.receipted);
    send(partner, buildReceipt(kOwn));
    EXPECT_TRUE(table.receipted);
    // With no start running a receipt leaves the slots alone.
    table.starting = false;
    table.receipted = false;
    table.relay[1] = QStringLiteral("10.1.1.1");
    send(partner, buildReceipt(kOwn));
    EXPECT_FALSE(table.receipted);
    EXPECT_EQ(table.relay[1], QStringLiteral("10.1.1.1"));
    EXPECT_NE(si, pi);
}

TEST_F(ChatDispatch, ChatLinesFindTheirSlotByAddressAndAccount)
{
    RawPeer p(kPeerIp);
    const int index = connectPeer(p);
    send(p, line(kPeer, QStringLiteral("127.0.8.2"), QStringLiteral("小明"), QStringLiteral("你好(嗨)")));
    EXPECT_EQ(table.peerAccount[1], kPeer);
    EXPECT_EQ(table.socket[1], index);
    EXPECT_EQ(table.place[1].buttonCaption, QStringLiteral("小明"));
    ASSERT_TRUE(waitUntil([&] { return p.got.size() == 1; }, 5));
    EXPECT_EQ(p.got[0], QStringLiteral("QV!01S(PEER2"));

    // The same account from another address opens a second slot, and its
    // lines land there.
    send(p, line(kPeer, QStringLiteral("127.0.8.7"), QStringLiteral("小明2"), QStringLiteral("另一台")));
    EXPECT_EQ(table.peerIp[2], QStringLiteral("127.0.8.7"));
    EXPECT_EQ(table.boxes[table.box[2]].text, QStringLiteral("小明2:(平静的说)另一台\r\n"));
    EXPECT_EQ(table.boxes[table.box[1]].text, QStringLiteral("小明:(平静的说)你好(嗨)\r\n"));
    EXPECT_EQ(table.place[2].buttonColour, kSlotUnread);

    // Icons and cards.
    send(p, buildIconMessage(kPeer, QStringLiteral("127.0.8.2"), QStringLiteral("小明"), QStringLiteral("pic\\a.gif"),
                             QStringLiteral("笑"), kOwn));
    EXPECT_TRUE(table.boxes[table.box[1]].text.startsWith(QStringLiteral("小明:有图标送来,请查看！\r\n")));
    EXPECT_EQ(table.boxes[table.box[1]].tag, QStringLiteral(":(pic\\a.gif)笑"));
    send(p, buildCardMessage(kPeer, QStringLiteral("127.0.8.2"), QStringLiteral("小明"),
                             QStringLiteral(":(pic\\ka\\k1.bmp)9;0;1;10;1;0;0;0;;卡片"), kOwn));
    EXPECT_TRUE(table.boxes[table.box[1]].text.startsWith(QStringLiteral("小明:有贺卡送来,请查看,文件名为: ")));
    EXPECT_TRUE(engine->cardQueue().endsWith(QStringLiteral("001.ka\n")));

    // Malformed lines: no address end or no name end is ignored without a
    // receipt; the empty start of a chat is reported.
    waitSeconds(0.2);
    const qsizetype receipts = p.all().count(QStringLiteral("QV!01S"));
    send(p, QStringLiteral("QV!01!!!PEER2127.0.8.2 no separators(OWN01"));
    send(p, QStringLiteral("QV!01!!!PEER2127.0.8.2;名字没有冒号(OWN01"));
    send(p, QStringLiteral("QV!01!!!(OWN01"));
    EXPECT_EQ(boxes, QStringList{QStringLiteral(" 开始聊天收过程有未知错误")});
    waitSeconds(0.2);
    EXPECT_EQ(p.all().count(QStringLiteral("QV!01S")), receipts);
}

TEST_F(ChatDispatch, FullSlotTableDropsANewPartnerWithoutReceipt)
{
    for (int n = 1; n <= kSlotCount; ++n)
        table.place[n].buttonCaption = QStringLiteral("x");
    RawPeer p(kPeerIp);
    connectPeer(p);
    send(p, buildGreeting(kPeer, kPeerIp, QStringLiteral("小明"), kOwn));
    waitSeconds(0.2);
    EXPECT_TRUE(p.got.isEmpty());
    EXPECT_TRUE(table.peerAccount[1].isEmpty());
}

TEST_F(ChatDispatch, RequestsAndUnaskedReplies)
{
    RawPeer p(kPeerIp);
    const int index = connectPeer(p);
    // The profile is given for the own account only.
    send(p, buildProfileRequest(kPeer, QStringLiteral("OTHER")));
    send(p, buildProfileRequest(kPeer, kOwn));
    ASSERT_TRUE(waitUntil([&] { return p.got.size() == 1; }, 5));
    EXPECT_EQ(p.got[0], QStringLiteral("QV!01!!!OWN01^+^(PEER2"));

    // The information page is created when missing.
    send(p, buildInfoRequest(kPeer, kOwn));
    ASSERT_TRUE(waitUntil([&] { return p.got.size() == 2; }, 5));
    EXPECT_EQ(p.got[1], QStringLiteral("QV!01^\\^OWN01没有信息!\r\n(PEER2"));

    // Replies nobody asked for are dropped.
    int pages = 0;
    int profiles = 0;
    QObject::connect(engine.get(), &ChatEngine::infoPageReplied, engine.get(), [&] { ++pages; });
    QObject::connect(engine.get(), &ChatEngine::profileReplied, engine.get(), [&] { ++profiles; });
    const QString page = buildInfoReply(kPeer, QStringLiteral("页\r\n"), kOwn);
    const QString prof = buildProfileReply(kPeer, Profile{QStringLiteral("明"), QStringLiteral("男"), QStringLiteral("20"),
                                                          QString(), QString(), QString(), QStringLiteral("地址")},
                                           kOwn);
    send(p, page);
    send(p, prof);
    EXPECT_EQ(pages, 0);
    EXPECT_EQ(profiles, 0);
    // With the purpose mark set they are taken, and the mark is cleared.
    engine->chatSocket(index)->setTag(QStringLiteral("XINXI"));
    send(p, page);
    EXPECT_EQ(pages, 1);
    EXPECT_TRUE(engine->chatSocket(index)->tag().isEmpty());
    engine->chatSocket(index)->setTag(QStringLiteral("FL"));
    send(p, prof);
    EXPECT_EQ(profiles, 1);
    engine->chatSocket(index)->setTag(QStringLiteral("FL"));
    send(p, buildProfileReply(kPeer, std::nullopt, kOwn));
    EXPECT_EQ(boxes, QStringList{QStringLiteral("对方信息错误，不能加为好友!")});
}

TEST_F(ChatDispatch, GatewayWelcomeRosterAndDeparture)
{
    // A roster from a plain peer is not stored.
    RawPeer p(kPeerIp);
    connectPeer(p);
    const QList<RosterEntry> entries = {
        {QStringLiteral("AAAA1"), QStringLiteral("127.0.8.11"), QStringLiteral("甲"), QString()},
        {kOwn, kOwnIp, QStringLiteral("自己"), QString()},
        {QStringLiteral("BBBB2"), QStringLiteral("127.0.8.12"), QStringLiteral("乙"), QStringLiteral("127.0.8.15")},
    };
    send(p, buildRoster(entries, kOwn));
    EXPECT_EQ(rowCount(dataDb(), QStringLiteral("DATA_DSRV")), 0);

    addRow(dataDb(), QStringLiteral("DATA_DSRV"), {{QStringLiteral("user_ID"), QStringLiteral("OLD99")}});
    QvSocket listener;
    RawPeer gw(kStationIp);
    openGateway(listener, gw);
    // The welcome clears the station users, sets the relay and mark, and
    // hands on its peer message.
    const qsizetype before = handled.size();
    gw.sock.sendText(buildWelcome(QStringLiteral("127.0.8.4"), buildRoster(entries, kOwn)));
    ASSERT_TRUE(waitUntil([&] { return handled.size() > before; }, 5));
    EXPECT_TRUE(engine->gatewayWelcomed());
    EXPECT_EQ(id.gatewayMark, QStringLiteral("127.0.8.4"));
    auto all = rows(dataDb(), QStringLiteral("DATA_DSRV"));
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].value(QStringLiteral("user_ID")).toString(), QStringLiteral("AAAA1"));
    EXPECT_EQ(all[0].value(QStringLiteral("BZ")).toString(), QStringLiteral("  "));
    EXPECT_EQ(all[1].value(QStringLiteral("user_ID")).toString(), QStringLiteral("BBBB2"));
    EXPECT_EQ(all[1].value(QStringLiteral("IP_ID")).toString(), QStringLiteral("127.0.8.12"));
    EXPECT_EQ(all[1].value(QStringLiteral("BZ")).toString(), QStringLiteral("127.0.8.15"));

    // A departure from a plain peer is ignored, from the gateway acted on.
    send(p, buildDeparture(QStringLiteral("AAAA1"), kOwn));
    EXPECT_EQ(rowCount(dataDb(), QStringLiteral("DATA_DSRV")), 2);
    const qsizetype before2 = handled.size();
    gw.sock.sendText(buildDeparture(QStringLiteral("AAAA1"), kOwn));
    ASSERT_TRUE(waitUntil([&] { return handled.size() > before2; }, 5));
    EXPECT_EQ(rowCount(dataDb(), QStringLiteral("DATA_DSRV")), 1);

    // A welcome without relay carries its message straight after "GET"; a
    // chat line over the gateway gets its receipt there.
    const qsizetype before3 = handled.size();
    gw.sock.sendText(buildWelcome(QString(), buildGreeting(QStringLiteral("CCCC3"), QStringLiteral("127.0.8.13"),
                                                           QStringLiteral("丙"), kOwn)));
    ASSERT_TRUE(waitUntil([&] { return handled.size() > before3; }, 5));
    EXPECT_EQ(id.gatewayMark, QString());
    EXPECT_EQ(table.peerAccount[1], QStringLiteral("CCCC3"));
    EXPECT_EQ(table.socket[1], kGatewayConnection);
    ASSERT_TRUE(waitUntil([&] { return !gw.got.isEmpty(); }, 5));
    EXPECT_EQ(gw.got.last(), QStringLiteral("QV!01S(CCCC3"));
}

TEST_F(ChatDispatch, BurstOfStationMessagesInOneWriteAllAct)
{
    QvSocket listener;
    RawPeer gw(kStationIp);
    openGateway(listener, gw);
    const qsizetype before = handled.size();
    gw.sock.sendText(buildWelcome(kStationIp));
    ASSERT_TRUE(waitUntil([&] { return handled.size() > before; }, 5));

    // 1,200 roster records and a departure in one write, then a relayed line
    // with a departure behind it (a peer's text, shown with the line).
    QString burst;
    for (int i = 0; i < 1200; ++i)
        burst += buildRoster({{QStringLiteral("U%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("127.0.5.9"),
                               QStringLiteral("用户%1").arg(i), {}}},
                             kOwn);
    burst += buildDeparture(QStringLiteral("U0007"), kOwn);
    burst += line(kPeer, kPeerIp, QStringLiteral("乙"), QStringLiteral("之后"));
    burst += buildDeparture(QStringLiteral("U0008"), kOwn);
    const qsizetype target = handled.size() + 1200 + 2;
    ASSERT_TRUE(gw.sock.sendText(burst));
    ASSERT_TRUE(waitUntil([&] { return handled.size() >= target; }, 30)) << handled.size();
    EXPECT_EQ(rowCount(dataDb(), QStringLiteral("DATA_DSRV")), 1199);
    EXPECT_EQ(boxText(1).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts),
              QStringList{QStringLiteral("乙:(平静的说)之后(OWN01QV!01!/!U0008")});
    EXPECT_EQ(exits, 0);
}

TEST_F(ChatDispatch, FileOfferIsRefusedWithoutTheTransferPart)
{
    RawPeer p(kPeerIp);
    connectPeer(p);
    p.sock.sendBytes(buildFileOffer(kPeer, QStringLiteral("a.txt"), kOwn));
    ASSERT_TRUE(waitUntil([&] { return !p.got.isEmpty(); }, 5));
    EXPECT_EQ(p.got[0], QStringLiteral("FILE0(PEER2"));
}

TEST_F(ChatDispatch, SplitAndUnfinishedMessagesAreStillHandledOnce)
{
    RawPeer p(kPeerIp);
    connectPeer(p);
    // A line split over two sends is put together again.
    const QByteArray whole = toGbk(line(kPeer, kPeerIp, QStringLiteral("小明"), QStringLiteral("分两次发送")));
    ASSERT_TRUE(p.sock.sendBytes(whole.left(20)));
    waitSeconds(0.05);
    const qsizetype before = handled.size();
    ASSERT_TRUE(p.sock.sendBytes(whole.mid(20)));
    ASSERT_TRUE(waitUntil([&] { return handled.size() > before; }, 5));
    waitSeconds(0.3);
    EXPECT_EQ(handled.size(), before + 1);
    EXPECT_EQ(table.boxes[table.box[1]].text, QStringLiteral("小明:(平静的说)分两次发送\r\n"));

    // A line whose end is no addressee suffix is held for more, then taken as
    // it is after a pause.
    send(p, QStringLiteral("QV!01!!!PEER2127.0.8.2;小明:(平静的说)没有后缀(xyz"));
    EXPECT_TRUE(table.boxes[table.box[1]].text.startsWith(QStringLiteral("小明:(平静的说)没有后缀\r\n")));
    ASSERT_TRUE(waitUntil([&] { return p.all().count(QStringLiteral("QV!01S(PEER2")) == 2; }, 5));
}

// A card is announced only when its file was written whole: a card that
// arrived cut (longer than the receive framing holds) or whose file could
// not be written (kdat1 no folder, full or read-only) is announced as lost,
// and nothing is queued. The full and read-only folders are small tmpfs
// mounts over kdat1: those cases need root and are left out without it.
TEST_F(ChatDispatch, CardsThatAreNotStoredAreAnnouncedAsLostAndNotQueued)
{
    RawPeer p(kPeerIp);
    connectPeer(p);
    send(p, line(kPeer, kPeerIp, QStringLiteral("小明"), QStringLiteral("你好")));
    int arrived = 0;
    QObject::connect(engine.get(), &ChatEngine::cardArrived, engine.get(), [&](const QString &) { ++arrived; });
    engine->setCardQueue(QString());
    const QString kdat1 = installPath(QStringLiteral("kdat1"));
    QDir(kdat1).removeRecursively();
    const QString payload = QStringLiteral(":(pic\\ka\\k1.bmp)9;0;1;10;1;0;0;0;;");
    auto card = [&](const QString &text) {
        return buildCardMessage(kPeer, kPeerIp, QStringLiteral("小明"), payload + text, kOwn);
    };
    auto lastLine = [&] { return table.boxes[table.box[1]].text.section(QStringLiteral("\r\n"), 0, 0); };
    auto cardFiles = [&] { return QDir(kdat1).entryList({QStringLiteral("*.ka")}, QDir::Files); };

    // Longer than a receiver holds, arriving over several reads: the part
    // that fills the hold arrives without its suffix and is not stored.
    const QByteArray longCard = toGbk(card(QString(ReceiveFramer::kTextHoldCap + 1000, QLatin1Char('x'))));
    ASSERT_TRUE(p.sock.sendBytes(longCard.left(ReceiveFramer::kTextHoldCap + 100)));
    ASSERT_TRUE(waitUntil([&] { return lastLine().contains(QStringLiteral("贺卡")); }, 10));
    ASSERT_TRUE(p.sock.sendBytes(longCard.mid(ReceiveFramer::kTextHoldCap + 100)));
    EXPECT_EQ(lastLine(), QStringLiteral("小明:有贺卡送来,但贺卡太长,到达时已被截断,无法查看!")) << lastLine().toStdString();
    EXPECT_TRUE(cardFiles().isEmpty());

    // A tmpfs over kdat1, unmounted when the case ends whatever happens.
    struct Mount {
        QString at;
        ~Mount()
        {
            if (!at.isEmpty())
                QProcess::execute(QStringLiteral("umount"), {at});
        }
    };
    std::unique_ptr<Mount> mounted;
    auto mount = [&](const QStringList &options) {
        QProcess m;
        m.start(QStringLiteral("mount"), QStringList{"-t", "tmpfs", "-o", options.join(','), "qvtest", kdat1});
        if (!m.waitForFinished(10000) || m.exitStatus() != QProcess::NormalExit || m.exitCode() != 0)
            return false;
        mounted = std::make_unique<Mount>();
        mounted->at = kdat1;
        return true;
    };
    struct Case {
        const char *name;
        std::function<bool()> make;  // false: the case cannot be made here
    };
    const Case cases[] = {
        {"kdat1 is a file", [&] {
             QDir(kdat1).removeRecursively();
             QFile f(kdat1);
             return f.open(QIODevice::WriteOnly) && f.write("not a folder") > 0;
         }},
        {"kdat1 is full", [&] {
             if (!QDir().mkpath(kdat1) || !mount({"size=64k"}))
                 return false;
             QFile fill(QDir(kdat1).filePath(QStringLiteral("fill")));
             if (fill.open(QIODevice::WriteOnly))
                 fill.write(QByteArray(256 * 1024, 'f'));

             return true;
         }},
        {"kdat1 is read-only", [&] { return QDir().mkpath(kdat1) && mount({"ro", "size=64k"}); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        if (!k.make()) {
            std::cout << "[ SKIPPED  ] " << k.name << ": cannot be made here (a tmpfs mount needs root)\n";
            QDir(kdat1).removeRecursively();
            continue;
        }
        table.boxes[table.box[1]].text.clear();
        send(p, card(QStringLiteral("祝你快乐")));
        EXPECT_EQ(lastLine(), QStringLiteral("小明:有贺卡送来,但贺卡文件夹kdat1已满或不能写入,贺卡未能保存!"))
            << lastLine().toStdString();
        EXPECT_TRUE(cardFiles().isEmpty()) << cardFiles().join(QLatin1Char(' ')).toStdString();
        mounted.reset();
        QFile::remove(kdat1);
        QDir(kdat1).removeRecursively();
    }
    EXPECT_EQ(engine->cardQueue(), QString());
    EXPECT_EQ(arrived, 0);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();

    // Stored again once the folder can be written.
    send(p, card(QStringLiteral("祝你快乐")));
    EXPECT_EQ(lastLine(), QStringLiteral("小明:有贺卡送来,请查看,文件名为: ") + QDir(kdat1).filePath(QStringLiteral("001.ka")));
    EXPECT_EQ(engine->cardQueue(), QDir(kdat1).filePath(QStringLiteral("001.ka")) + QLatin1Char('\n'));
    EXPECT_EQ(arrived, 1);
}
