// Chatting between real client processes, logged in through the reference
// home site and gateways: a chat over the own gateway, over a foreign
// gateway and directly, both boxes newest first, 保存谈话; one client with 24
// raw-socket partners, the refused 25th start and a close that moves the
// later slots up; a lock notice from the gateway and from a plain peer;
// typed text holding message heads over every route, and raw peers on the
// gateway writing such text.
// Clients and gateways on 127.0.10.x (the home site of the account tests'
// world on its own free port).
#include "account_sites.h"
#include "process_client.h"

#include "protocol/wire.h"
#include "platform/gbk.h"

#include <QTcpSocket>

using namespace accounttest;
using qvtest::ClientProcess;
using qvtest::DriverClient;
using qvtest::RawPeer;

namespace {

const QString kGateway1 = QStringLiteral("127.0.10.201");
const QString kGateway2 = QStringLiteral("127.0.10.202");

const User kA{{QStringLiteral("C1001"), QStringLiteral("pwa"), QStringLiteral("甲")}, QStringLiteral("127.0.10.11")};
const User kB{{QStringLiteral("C1002"), QStringLiteral("pwb"), QStringLiteral("乙")}, QStringLiteral("127.0.10.12")};
const User kC{{QStringLiteral("C1003"), QStringLiteral("pwc"), QStringLiteral("丙")}, QStringLiteral("127.0.10.13")};

class ChatClients : public ::testing::Test {
protected:
    void SetUp() override
    {
        adminPort = qvtest::freePort(kGateway1, 30100, 30199);
        const QString failed = sites.start({kA, kB, kC},
                                           {{QStringLiteral("S1001"), QStringLiteral("一号网吧"), kGateway1, QStringLiteral("北京")},
                                            {QStringLiteral("S1002"), QStringLiteral("二号网吧"), kGateway2, QStringLiteral("上海")}},
                                           adminPort);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }

    // An installation for the user; rows are put into its found-users list
    // (DATA_ALL) before the client starts: {address, name, account, relay}.
    std::unique_ptr<qvtest::Installation> installFor(const User &u, const QList<QStringList> &found = {})
    {
        auto inst = install(sites, u.ip);
        EXPECT_TRUE(inst->ok()) << inst->error().toStdString();
        EXPECT_TRUE(addFoundUsers(*inst, found));
        return inst;
    }

    InstallFor installer()
    {
        return [this](const User &u, const QList<QStringList> &found) { return installFor(u, found); };
    }

    // Starts the client and logs the user in at the station; the main
    // window is shown when it returns.
    std::unique_ptr<ClientProcess> logIn(qvtest::Installation &inst, const User &u, const QString &station)
    {
        QString why;
        auto c = qvtest::startLoggedIn(inst.dir(), u, {station}, &why);
        EXPECT_TRUE(c) << why.toStdString();
        return c;
    }


    // Boxes other than the log-in's profile question and 保存谈话's notice.
    static QStringList unexpectedBoxes(DriverClient &d)
    {
        QStringList out;
        for (const qvtest::BoxInfo &b : d.boxHistory())
            if (!b.text.contains(QStringLiteral("编缉个人信息")) && !b.text.contains(QStringLiteral("以上谈话内容已存入")))
                out << b.text;
        return out;
    }


    Sites sites;
    int adminPort = 0;
};

} // namespace

TEST_F(ChatClients, OwnGatewayForeignGatewayAndDirectChats)
{
    auto [instA, instB, instC, a, b, c] = logInOnEveryRoute(kA, kB, kC, kGateway1, kGateway2, installer());
    DriverClient &da = a->driver(), &db = b->driver(), &dc = c->driver();
    ASSERT_FALSE(::testing::Test::HasFailure());

    // Over the own gateway: B is on A's station list with the station as relay.
    startChat(da, kB.account);
    ASSERT_TRUE(da.waitText(QStringLiteral("Form1/L_t1"), kB.name, 20)) << a->describe().toStdString();
    EXPECT_EQ(da.text(QStringLiteral("Form1/T_t[0]")), QStringLiteral("甲:(平静地说) 你好!"));
    ASSERT_TRUE(db.waitText(QStringLiteral("Form1/T_t[0]"), QStringLiteral("甲:(平静地说)你好！\n"), 10));
    EXPECT_EQ(db.text(QStringLiteral("Form1/L_t1")), kA.name);
    EXPECT_EQ(unexpectedBoxes(da), QStringList());

    ASSERT_TRUE(da.choose(QStringLiteral("Form1/Combo2"), QStringLiteral("微笑的说")));
    say(da, QStringLiteral("<b>在吗</b>"));
    ASSERT_TRUE(db.waitContains(QStringLiteral("Form1/T_t[0]"), QStringLiteral("<b>在吗</b>"), 10));
    EXPECT_EQ(da.text(QStringLiteral("Form1/T_Send")), QString());
    EXPECT_EQ(da.text(QStringLiteral("Form1/Combo2")), QStringLiteral("平静的说"));
    say(db, QStringLiteral("在"));
    ASSERT_TRUE(da.waitContains(QStringLiteral("Form1/T_t[0]"), QStringLiteral("乙:(平静的说)在"), 10));
    // Both boxes newest first.
    EXPECT_EQ(da.text(QStringLiteral("Form1/T_t[0]")),
              QStringLiteral("乙:(平静的说)在\n甲:(微笑的说)<b>在吗</b>\n甲:(平静地说) 你好!"));
    EXPECT_EQ(db.text(QStringLiteral("Form1/T_t[0]")),
              QStringLiteral("乙:(平静的说)在\n甲:(微笑的说)<b>在吗</b>\n甲:(平静地说)你好！\n"));

    // 保存谈话 writes A's box for B's account.
    ASSERT_TRUE(da.click(QStringLiteral("Form1/Command4")));
    ASSERT_TRUE(da.answerBox(QStringLiteral("以上谈话内容已存入"), QStringLiteral("Ok")));
    EXPECT_EQ(qv::fromGbk(instA->read(QStringLiteral("savet/C1002.TXT"))),
              QStringLiteral("乙:(平静的说)在\r\n甲:(微笑的说)<b>在吗</b>\r\n甲:(平静地说) 你好!\r\n"));

    // Over a foreign gateway: C sits behind station 2.
    ASSERT_TRUE(da.click(QStringLiteral("Form1/Command9")));
    startChat(da, kC.account);
    ASSERT_TRUE(da.waitText(QStringLiteral("Form1/L_t2"), kC.name, 20)) << a->describe().toStdString();
    ASSERT_TRUE(dc.waitText(QStringLiteral("Form1/T_t[0]"), QStringLiteral("甲:(平静地说)你好！\n"), 10));
    say(dc, QStringLiteral("远方"));
    ASSERT_TRUE(da.waitContains(QStringLiteral("Form1/T_t[1]"), QStringLiteral("丙:(平静的说)远方"), 10));
    say(da, QStringLiteral("收到"));
    ASSERT_TRUE(dc.waitContains(QStringLiteral("Form1/T_t[0]"), QStringLiteral("甲:(平静的说)收到"), 10));

    // Directly: C's found list has B without relay.
    ASSERT_TRUE(dc.click(QStringLiteral("Form1/Command9")));
    startChat(dc, kB.account);
    ASSERT_TRUE(dc.waitText(QStringLiteral("Form1/L_t2"), kB.name, 20)) << c->describe().toStdString();
    ASSERT_TRUE(db.waitText(QStringLiteral("Form1/CL_t2"), kC.name, 10));
    say(dc, QStringLiteral("直连"));
    ASSERT_TRUE(db.waitContains(QStringLiteral("Form1/T_t[1]"), QStringLiteral("丙:(平静的说)直连"), 10));
    EXPECT_EQ(unexpectedBoxes(da), QStringList());
    EXPECT_EQ(unexpectedBoxes(dc), QStringList());
}

TEST_F(ChatClients, TwentyFourPartnersTheRefused25thAndCloseMovesUp)
{
    auto instA = installFor(kA, {{QStringLiteral("127.0.10.99"), QStringLiteral("晚到"), QStringLiteral("LATE1"), QString()}});
    auto a = logIn(*instA, kA, kGateway1);
    DriverClient &da = a->driver();
    ASSERT_FALSE(::testing::Test::HasFailure());
    const int chatPort = 8686;

    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 24; ++i) {
        peers.push_back(std::make_unique<RawPeer>(QStringLiteral("P%1").arg(i + 1, 4, 10, QLatin1Char('0')),
                                                  QStringLiteral("友%1").arg(i + 1), QStringLiteral("127.0.10.%1").arg(20 + i)));
        ASSERT_TRUE(peers.back()->greet(kA.account, kA.ip, chatPort, 10)) << i;
    }
    ASSERT_TRUE(da.waitText(QStringLiteral("Form1/CL_t24"), QStringLiteral("友24"), 10));

    ASSERT_TRUE(da.click(QStringLiteral("Form1/Command9")));
    startChat(da, QStringLiteral("LATE1"));
    ASSERT_TRUE(da.answerBox(QStringLiteral("最多人数是24个"), QStringLiteral("Ok")));
    EXPECT_TRUE(da.waitEnabled(QStringLiteral("Form1")));

    // Slot 3 shown, then closed from its box's pop-up menu.
    ASSERT_TRUE(da.click(QStringLiteral("Form1/CL_t3")));
    ASSERT_TRUE(da.waitVisible(QStringLiteral("Form1/T_t[2]")));
    ASSERT_TRUE(da.click(QStringLiteral("Form1/T_t[2]")));
    ASSERT_TRUE(da.menu(QStringLiteral("关闭窗口"))) << da.lastError().toStdString();
    ASSERT_TRUE(da.waitText(QStringLiteral("Form1/CL_t3"), QStringLiteral("友4"), 10));
    EXPECT_EQ(da.text(QStringLiteral("Form1/CL_t23")), QStringLiteral("友24"));
    EXPECT_EQ(da.text(QStringLiteral("Form1/CL_t24")), QString());
    EXPECT_FALSE(da.visible(QStringLiteral("Form1/CL_t24")));
    EXPECT_TRUE(qv::waitUntil([&] { return peers[2]->socket->state() == QAbstractSocket::UnconnectedState; }, 10));

    // A line to the moved-up slot 3 reaches partner 4.
    ASSERT_TRUE(da.click(QStringLiteral("Form1/CL_t3")));
    say(da, QStringLiteral("第四位"));
    EXPECT_TRUE(qv::waitUntil([&] { return qv::fromGbk(peers[3]->received).contains(QStringLiteral("第四位(P0004")); }, 10));
}

TEST_F(ChatClients, LockNoticeFromTheGatewayEndsTheClientFromAPeerNothing)
{
    auto instA = installFor(kA);
    auto a = logIn(*instA, kA, kGateway1);
    DriverClient &da = a->driver();
    ASSERT_FALSE(::testing::Test::HasFailure());
    auto sysuse = [&] {
        return tableRows(*instA, QStringLiteral("STRSYSU.LDA"), QStringLiteral("select zh from SYSUSE")).size();
    };
    ASSERT_EQ(sysuse(), 1);

    // From a plain peer on the chat port: nothing happens.
    RawPeer intruder(QStringLiteral("EVIL1"), QStringLiteral("坏"), QStringLiteral("127.0.10.77"));
    ASSERT_TRUE(intruder.connectTo(kA.ip, 8686));
    intruder.socket->write("SYSTEM-LOCK-!!!1");
    intruder.socket->flush();
    qv::waitSeconds(1.5);
    EXPECT_TRUE(a->running());
    EXPECT_EQ(unexpectedBoxes(da), QStringList());
    EXPECT_EQ(sysuse(), 1);

    // From the gateway: the box, the row gone, the process ended.
    QTcpSocket admin;
    admin.connectToHost(QHostAddress(kGateway1), quint16(adminPort));
    ASSERT_TRUE(admin.waitForConnected(5000));
    admin.write("LOCK C1001 2\n");
    ASSERT_TRUE(qv::waitUntil([&] { return admin.canReadLine(); }, 5));
    EXPECT_TRUE(admin.readLine().startsWith("OK"));
    ASSERT_TRUE(da.answerBox(QStringLiteral("你可能因语言不文明"), QStringLiteral("Ok"), 10)) << a->describe().toStdString();
    EXPECT_TRUE(a->waitExit(20));
    EXPECT_EQ(sysuse(), 0);
}

namespace {

// Texts that hold "(" + the receiver's account followed by each message
// head a client reads.
QStringList headTexts(const QString &to)
{
    const QStringList heads{
        QStringLiteral("GET"), QStringLiteral("GET127.0.10.201-"), QStringLiteral("C_UC1001"), QStringLiteral("C_N"),
        QStringLiteral("[TF{x.txt"), QStringLiteral("88"), QStringLiteral("QV!01"), QStringLiteral("QV!01S"),
        QStringLiteral("SYSTEM-LOCK-!!!1"), QStringLiteral("QV!01LSTZZ999!1.2.3.4;假;"), QStringLiteral("QV!01!/!C1001"),
        QStringLiteral("FILE0"), QStringLiteral("FILE1"), QStringLiteral("FILE2"), QStringLiteral("FILE3"),
        QStringLiteral("FILE4"), QStringLiteral("FILE5"),
    };
    QStringList out;
    for (const QString &h : heads)
        out << QStringLiteral("前(") + to + h + QStringLiteral("后");
    return out;
}

} // namespace

TEST_F(ChatClients, TypedTextHoldingMessageHeadsArrivesWholeOnEveryRoute)
{
    auto [instA, instB, instC, a, b, c] = logInOnEveryRoute(kA, kB, kC, kGateway1, kGateway2, installer());
    DriverClient &da = a->driver(), &db = b->driver(), &dc = c->driver();
    ASSERT_FALSE(::testing::Test::HasFailure());

    // Each text typed into the sender shows once, whole, at the receiver
    // (its "(" + account in the full-width form), newest first.
    auto sendAll = [&](DriverClient &from, const QString &fromName, DriverClient &to, const QString &box,
                       const QString &toAccount, const QString &greeting) {
        QStringList shown{greeting};
        for (const QString &t : headTexts(toAccount)) {
            say(from, t);
            const QString line = fromName + QStringLiteral(":(平静的说)") + qv::wire::guardText(t);
            shown.prepend(line);
            ASSERT_TRUE(to.waitContains(box, line, 10)) << t.toStdString();
        }
        EXPECT_EQ(to.text(box), shown.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    };
    const QString greetingA = QStringLiteral("甲:(平静地说)你好！\n");

    // Through the own gateway.
    startChat(da, kB.account);
    ASSERT_TRUE(db.waitText(QStringLiteral("Form1/T_t[0]"), greetingA, 20)) << a->describe().toStdString();
    sendAll(da, kA.name, db, QStringLiteral("Form1/T_t[0]"), kB.account, greetingA.chopped(1));
    // Through a foreign gateway.
    ASSERT_TRUE(da.click(QStringLiteral("Form1/Command9")));
    startChat(da, kC.account);
    ASSERT_TRUE(dc.waitText(QStringLiteral("Form1/T_t[0]"), greetingA, 20)) << a->describe().toStdString();
    sendAll(da, kA.name, dc, QStringLiteral("Form1/T_t[0]"), kC.account, greetingA.chopped(1));
    // Directly.
    ASSERT_TRUE(dc.click(QStringLiteral("Form1/Command9")));
    startChat(dc, kB.account);
    const QString greetingC = QStringLiteral("丙:(平静地说)你好！");
    ASSERT_TRUE(db.waitContains(QStringLiteral("Form1/T_t[1]"), greetingC, 20)) << c->describe().toStdString();
    sendAll(dc, kC.name, db, QStringLiteral("Form1/T_t[1]"), kB.account, greetingC);

    // Nothing else happened: no box, every chat still open, nobody locked out.
    for (DriverClient *d : {&da, &db, &dc})
        EXPECT_EQ(unexpectedBoxes(*d), QStringList());
    EXPECT_TRUE(a->running() && b->running() && c->running());
    EXPECT_EQ(db.text(QStringLiteral("Form1/CL_t1")), kA.name);
    EXPECT_EQ(db.text(QStringLiteral("Form1/L_t2")), kC.name);
    EXPECT_EQ(dc.text(QStringLiteral("Form1/CL_t1")), kA.name);
    for (auto *inst : {instA.get(), instB.get(), instC.get()})
        EXPECT_EQ(tableRows(*inst, QStringLiteral("STRSYSU.LDA"), QStringLiteral("select zh from SYSUSE")).size(), 1);
}

TEST_F(ChatClients, RawPeersOnTheGatewayCannotActAsTheGateway)
{
    auto instA = installFor(kA);
    auto instB = installFor(kB);
    auto a = logIn(*instA, kA, kGateway1);
    auto b = logIn(*instB, kB, kGateway1);
    DriverClient &da = a->driver();
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_TRUE(qvtest::pollUntil([&] { return gridRow(da, kB.account) >= 0; }, 15));

    // A member of the station that writes whatever it likes.
    QTcpSocket raw;
    raw.bind(QHostAddress(QStringLiteral("127.0.10.66")));
    raw.connectToHost(QHostAddress(kGateway1), quint16(sites.gatewayPort));
    ASSERT_TRUE(raw.waitForConnected(5000));
    raw.write(qv::toGbk(QStringLiteral("GIPRAW01;127.0.10.66;生人;1")));
    ASSERT_TRUE(qvtest::pollUntil([&] { return gridRow(da, QStringLiteral("RAW01")) >= 0; }, 15));

    const QByteArray own = kA.account.toLatin1();
    const QByteArray head = "QV!01!!!RAW01127.0.10.66;" + qv::toGbk(QStringLiteral("生人")) + ":(x)";
    const QList<QByteArray> embedded{
        "SYSTEM-LOCK-!!!1", "SYSTEM-LOCK-!!!1QV!01S(" + own, "C_UC1002", "GET127.0.10.66-",
        "QV!01LSTZZ999!127.0.10.67;" + qv::toGbk(QStringLiteral("假")) + ";(" + own, "QV!01!/!C1002(" + own,
    };
    for (const QByteArray &e : embedded)
        raw.write(head + "t(" + own + e + "end(" + own);
    // One write holding a whole line and then a lock notice.
    raw.write(head + "last(" + own + "SYSTEM-LOCK-!!!2");
    raw.write(head + "done(" + own);
    raw.flush();
    ASSERT_TRUE(da.waitContains(QStringLiteral("Form1/T_t[0]"), QStringLiteral("生人:(x)done"), 15))
        << a->describe().toStdString();
    qv::waitSeconds(1.5);
    EXPECT_TRUE(a->running());
    EXPECT_EQ(unexpectedBoxes(da), QStringList());
    EXPECT_GE(gridRow(da, kB.account), 0);
    EXPECT_LT(gridRow(da, QStringLiteral("ZZ999")), 0);
    EXPECT_EQ(tableRows(*instA, QStringLiteral("STRSYSU.LDA"), QStringLiteral("select zh from SYSUSE")).size(), 1);
    EXPECT_TRUE(da.text(QStringLiteral("Form1/T_t[0]")).contains(QStringLiteral("生人:(x)t（C1001SYSTEM-LOCK-!!!1end")));
}
