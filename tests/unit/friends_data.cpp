// Friend data: the friend-data text and its reader, the friends table
// operations, the station store message, mailing through a real SMTP
// server (aiosmtpd) on loopback, a refusing one and a silent one, and a
// request to a user (加为好友) whose connection fails while a chat comes in.
// Addresses 127.0.12.61-127.0.12.69 only.
#include "client/session.h"
#include "account/datachannel.h"
#include "account/readback.h"
#include "client/identity.h"
#include "chat/engine.h"
#include "friends/requests.h"
#include "friends/frienddata.h"
#include "friends/friendstore.h"
#include "curl/curlmulti.h"
#include "start/services.h"
#include "friends/mailjob.h"
#include "friends/stationstore.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/wait.h"
#include "smtp_server.h"
#include "store/db.h"
#include "store/keyed.h"
#include "store/schema.h"

#include <QDir>
#include <QSqlQuery>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "db_folder.h"
#include "engine_client.h"

using namespace qv;

namespace {

const QString kCrLf = QStringLiteral("\r\n");

FriendFields fields(const QStringList &v)
{
    return FriendFields{v.value(0), v.value(1), v.value(2), v.value(3), v.value(4), v.value(5), v.value(6), v.value(7)};
}

} // namespace

TEST(FriendDataText, LinesAreTrimmedAndValuesCannotSpoilTheirLine)
{
    const QList<FriendFields> friends{
        fields({QStringLiteral(" B0001 "), QStringLiteral("乙"), QStringLiteral("20"), QStringLiteral("先生"),
                QStringLiteral("123"), QStringLiteral("b@x.cn"), QStringLiteral("100000"), QStringLiteral("北京 一路")}),
        // A caret and line breaks inside values, an empty age.
        fields({QStringLiteral("B0002"), QStringLiteral("a^b"), QString(), QStringLiteral("女士"), QString(), QString(),
                QString(), QStringLiteral("一号\r\n二号\n三号")}),
    };
    EXPECT_EQ(friendDataText(friends),
              QStringLiteral("[QLVRA-DATA_F-S\r\n"
                             "B0001^乙^20^先生^123^b@x.cn^100000^北京 一路\r\n"
                             "B0002^a＾b^^女士^^^^一号 二号 三号\r\n"
                             "[QLVRA-DATA_F-END\r\n"));
    EXPECT_EQ(friendDataText({}), QStringLiteral("[QLVRA-DATA_F-S\r\n[QLVRA-DATA_F-END\r\n"));
}

TEST(FriendDataText, Reader)
{
    struct Case {
        const char *name;
        QString text;
        std::optional<QList<FriendFields>> want;
    };
    const Case cases[] = {
        {"round trip with an empty age and a short line",
         QStringLiteral("[QLVRA-DATA_F-S\r\nB0001^乙^^先生^1^b@x^2^地址^带^号\r\nB0002^丙\r\n[QLVRA-DATA_F-END\r\n\r\n"),
         QList<FriendFields>{fields({"B0001", "乙", "", "先生", "1", "b@x", "2", "地址^带^号"}), fields({"B0002", "丙"})}},
        {"a comma stays inside its field; LF line ends",
         QStringLiteral("[QLVRA-DATA_F-S\nB0003^丁,戊^30^^^^^北京,上海\n[QLVRA-DATA_F-END\n"),
         QList<FriendFields>{fields({"B0003", "丁,戊", "30", "", "", "", "", "北京,上海"})}},
        {"the template holds no friend",
         importTemplate(), QList<FriendFields>{}},
        {"the first item only: blanks before it, text after a comma",
         QStringLiteral("   [QLVRA-DATA_F-S,anything\r\nB0004^己\r\n"), QList<FriendFields>{fields({"B0004", "己"})}},
        {"a caret at the first character is no friend line",
         QStringLiteral("[QLVRA-DATA_F-S\r\n^B0005^x\r\n"), QList<FriendFields>{}},
        {"not a friend-data text", QStringLiteral("Subject: Qelvara-DATA_F\r\n[QLVRA-DATA_F-S\r\n"), std::nullopt},
        {"the start line in another case", QStringLiteral("[qlvra-data_f-s\r\nB0001^乙\r\n"), std::nullopt},
        {"empty", QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        const auto got = parseFriendData(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (got)
            EXPECT_EQ(*got, *c.want) << c.name;
    }
    EXPECT_TRUE(importTemplate().contains(QStringLiteral("好友帐号＾名称＾年龄＾性别＾电话＾邮箱＾邮编＾地址\r\n")));
    EXPECT_EQ(toGbk(QStringLiteral("＾")), QByteArray("\xA3\xDE"));
}

TEST(FriendDataText, StationStoreMessage)
{
    const QByteArray m = friendStoreMessage(
        QStringLiteral("A0001"), {fields({"B0001", "乙", "20", "", "", "", "", "一\r\n二"})},
        {QStringLiteral("我的主页"), QStringLiteral("a^b^^^c")});
    EXPECT_EQ(m, toGbk(QStringLiteral("SFDAT1A0001B0001^乙^20^^^^^一 二\r\n我的主页\r\na＾b＾＾＾c\r\n^^^")));
}

// ---- The friends table ---------------------------------------------------------

class FriendStore : public qvtest::DbFolderTest {
protected:
    ClientServices m_services;
    ClientServices &services() { return m_services; }
    ClientSession &session() { return m_services.session(); }
    void SetUp() override
    {
        DbFolderTest::SetUp();
        deleteAll(dataDb(), QStringLiteral("DATA_F"));
        deleteAll(dataDb(), QStringLiteral("DATA_ALL"));
    }
    static QList<QStringList> table()
    {
        QList<QStringList> out;
        QSqlQuery q(dataDb());
        q.exec(QStringLiteral("select MYZH, zh, YHM, NL, XCW, DZ, IP, BZ from DATA_F order by rowid"));
        while (q.next()) {
            QStringList r;
            for (int i = 0; i < 8; ++i)
                r << q.value(i).toString();
            out << r;
        }
        return out;
    }
};

TEST_F(FriendStore, AddAgainEditsTheRowAndKeepsAddressesOtherOwnersApart)
{
    ASSERT_TRUE(storeFriend(QStringLiteral("A0001"),
                            fields({" B0001 ", " 乙 ", " 20 ", " 先生 ", "", "", "", " 北京\n一路 "})));
    ASSERT_TRUE(storeFriend(QStringLiteral("A0002"), fields({"B0001", "乙", "20"})));
    QSqlQuery(dataDb()).exec(QStringLiteral("update DATA_F set IP = '127.0.0.9', BZ = '127.0.0.8' where MYZH = 'A0001'"));
    ASSERT_TRUE(storeFriend(QStringLiteral("A0001"), fields({"B0001", "乙二", "21", " 女士", "", "", "", "上海"})));
    EXPECT_EQ(table(), (QList<QStringList>{
                           {"A0001", "B0001", "乙二", "21", " 女士", "上海", "127.0.0.9", "127.0.0.8"},
                           {"A0002", "B0001", "乙", "20", "", "", "", ""},
                       }));
    EXPECT_TRUE(deleteFriend(QStringLiteral("A0002"), QStringLiteral(" B0001")));
    EXPECT_FALSE(deleteFriend(QStringLiteral("A0002"), QStringLiteral("B0001")));
    EXPECT_EQ(table().size(), 1);
    EXPECT_EQ(ownFriends(QStringLiteral("A0001")).size(), 1);
    EXPECT_TRUE(ownFriends(QStringLiteral("A0002")).isEmpty());
}

TEST_F(FriendStore, ImportTakesAddressesFromTheOnlineListAndWritesAllOrNothing)
{
    addRow(dataDb(), QStringLiteral("DATA_ALL"),
           {{QStringLiteral("IP_ID"), QStringLiteral("127.0.0.5")}, {QStringLiteral("user_ID"), QStringLiteral("B0002")},
            {QStringLiteral("BZ"), QStringLiteral("127.0.0.6")}});
    ASSERT_TRUE(storeFriend(QStringLiteral("A0001"), fields({"B0001", "旧"})));
    EXPECT_EQ(importFriends(QStringLiteral("A0001"), {fields({"B0001", "新"}), fields({"B0002", "丙", "", "", "", "", "", "x^y"})}), 2);
    EXPECT_EQ(table(), (QList<QStringList>{
                           {"A0001", "B0001", "新", "", "", "", "", ""},
                           {"A0001", "B0002", "丙", "", "", "x^y", "127.0.0.5", "127.0.0.6"},
                       }));
    // A failing write leaves nothing half-written.
    QSqlQuery(dataDb()).exec(QStringLiteral("create trigger refuse before insert on DATA_F when new.zh = 'B0009' "
                                            "begin select raise(abort, 'refused'); end"));
    EXPECT_EQ(importFriends(QStringLiteral("A0001"), {fields({"B0001", "改"}), fields({"B0009", "丁"})}), -1);
    QSqlQuery(dataDb()).exec(QStringLiteral("drop trigger refuse"));
    EXPECT_EQ(table().at(0).at(2), QStringLiteral("新"));
    EXPECT_EQ(table().size(), 2);
}

// ---- Mail --------------------------------------------------------------------------

class FriendMail : public ::testing::Test {
protected:
    // Sends and waits for the job's one report; *took: seconds to the report.
    // The libcurl driver outlives the job, as the client's does.
    std::pair<int, bool> send(const MailRequest &r, double bound = 20, double *took = nullptr)
    {
        QElapsedTimer t;
        MailJob job(curl);
        int reports = 0;
        bool ok = false;
        QObject::connect(&job, &MailJob::finished, [&](bool good, const QString &) {
            ++reports;
            ok = good;
        });
        EXPECT_TRUE(job.start(r));
        EXPECT_FALSE(job.start(r));  // one mail at a time
        t.start();
        waitUntil([&] { return reports > 0; }, bound);
        if (took)
            *took = t.elapsed() / 1000.0;
        waitSeconds(0.2);  // no second report
        return {reports, ok};
    }
    CurlMulti curl;
};

TEST_F(FriendMail, ArrivesWithSubjectAndTheExactText)
{
    qvtest::SmtpServer smtp;
    ASSERT_TRUE(smtp.start(QStringLiteral("127.0.12.61"), 2525)) << smtp.output().toStdString();
    settings().smtpHost = QStringLiteral("127.0.12.61");
    settings().smtpPort = 2525;
    settings().heloName = QStringLiteral("qelvara");
    settings().mailSender = QStringLiteral("qv@qelvara.example");
    // A line holding only "." must not end the message early.
    const QString text = friendDataText({fields({"B0001", "乙", "20", "", "", "", "", "北京"})})
        + QStringLiteral(".\r\n");
    const auto [reports, ok] = send(friendMailRequest(true, QStringLiteral("me@example.cn"), QString(), 0, text));
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(ok);
    ASSERT_TRUE(smtp.waitMessages(1, 5));
    const QByteArray m = smtp.messages().at(0);
    EXPECT_TRUE(m.contains("Subject: Qelvara-DATA_F\n")) << m.toStdString();
    EXPECT_TRUE(m.contains("X-MailFrom: qv@qelvara.example")) << m.toStdString();
    EXPECT_TRUE(m.contains("X-RcptTo: me@example.cn")) << m.toStdString();
    const QByteArray body = m.mid(m.indexOf("\n\n") + 2);
    QByteArray want = toGbk(text + kCrLf);
    want.replace("\r\n", "\n");  // the Maildir stores LF line ends
    EXPECT_EQ(body, want);
    // The session ends with QUIT: the connection is not kept for another mail.
    EXPECT_TRUE(smtp.waitCommands("QUIT", 1, 5)) << smtp.output().toStdString();

    // Mode "1": the window's server and port, the recipient as sender.
    const auto [reports1, ok1] = send(friendMailRequest(false, QStringLiteral("you@example.cn"),
                                                        QStringLiteral(" 127.0.12.61 "), 2525, text));
    EXPECT_TRUE(ok1);
    ASSERT_TRUE(smtp.waitMessages(2, 5));
    EXPECT_TRUE(smtp.messages().at(1).contains("X-MailFrom: you@example.cn"));
    EXPECT_TRUE(smtp.waitCommands("QUIT", 2, 5)) << smtp.output().toStdString();
    EXPECT_EQ(smtp.commandCount("EHLO") + smtp.commandCount("HELO"), 2);
}

TEST_F(FriendMail, RefusingAndSilentServersFailWithinTheBound)
{
    MailRequest r = friendMailRequest(false, QStringLiteral("me@example.cn"), QStringLiteral("127.0.12.62"), 2526,
                                      friendDataText({}));
    r.timeoutSeconds = 2;
    // Ended within the bound: a generous multiple of it allows for a loaded
    // machine, but not for a bound that is not applied.
    const double limit = 3 * r.timeoutSeconds;
    double took = -1;
    // Nobody listens: refused at once.
    auto [reports, ok] = send(r, 20, &took);
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(ok);
    EXPECT_LT(took, limit);
    // Someone takes the connection and never says a word: the job waits
    // for the bound, no longer.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress(QStringLiteral("127.0.12.62")), 2526));
    std::tie(reports, ok) = send(r, 20, &took);
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(ok);
    EXPECT_GE(took, 0.5 * r.timeoutSeconds);
    EXPECT_LT(took, limit);
}

// ---- Station store: every way out ends within its bound, the channel free ----------

TEST_F(FriendStore, StationFlowsEndWithinTheirBounds)
{
    QStringList boxes;
    setBoxPresenter([&](const BoxRequest &r) {
        boxes << r.text;
        return r.buttons == Buttons::YesNo ? Answer::Yes : r.defaultAnswer;
    });
    session().identity.myAccount = QStringLiteral("A0001");
    settings().gatewayPort = 28687;
    settings().stationConnectSeconds = 0.5;
    settings().stationStoreSeconds = 0.5;
    settings().answerWaitSeconds = 0.5;
    // A station that takes the connection and then says nothing, ever.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress(QStringLiteral("127.0.12.65")), 28687));
    QList<QTcpSocket *> kept;
    QObject::connect(&mute, &QTcpServer::newConnection, [&] { kept << mute.nextPendingConnection(); });
    bool enabled = true;
    const StationFlowHooks hooks{[&](bool on) { enabled = on; }};
    DataChannel &channel = services().dataChannel();

    struct Case {
        const char *name;
        std::function<void()> run;
        QStringList want;
    };
    const QString confirm = QStringLiteral("你原来存在本站的好友资料将被覆盖，你是否要继续?");
    const Case cases[] = {
        {"no station chosen", [&] { storeAtStation(channel, QString(), hooks); }, {QStringLiteral("没有选择保存站点")}},
        {"nothing listens", [&] { storeAtStation(channel, QStringLiteral("127.0.12.66"), hooks); },
         {confirm, QStringLiteral("连接游戏站超时!")}},
        {"no friends of the own account", [&] { storeAtStation(channel, QStringLiteral("127.0.12.65"), hooks); },
         {confirm, QStringLiteral("没有好友数据!")}},
        {"the station never closes",
         [&] {
             storeFriend(QStringLiteral("A0001"), fields({"B0001", "乙"}));
             storeAtStation(channel, QStringLiteral("127.0.12.65"), hooks);
         },
         {confirm, QStringLiteral("游戏站没有确认保存，好友数据可能没有存入，请稍后再试!")}},
        {"the station never answers a read", [&] { readFromStation(channel, QStringLiteral("127.0.12.65"), hooks); },
         {QStringLiteral("取数据超时。")}},
    };
    for (const Case &c : cases) {
        boxes.clear();
        c.run();
        EXPECT_EQ(boxes, c.want) << c.name;
        EXPECT_TRUE(enabled) << c.name;
        EXPECT_EQ(channel.socket()->state(), int(QvSocket::Closed)) << c.name;
        EXPECT_TRUE(channel.tag().isEmpty()) << c.name;
    }
    qDeleteAll(kept);
    setBoxPresenter({});
}

// A read-back is collected up to its end marker; one that passes the bound
// without it fails and keeps nothing of what came.
TEST(FriendReadBack, CollectorEndsAtTheMarkerOrFailsPastTheBound)
{
    using State = ReadBackCollector::State;
    ReadBackCollector c(16);
    EXPECT_EQ(c.push(QStringLiteral("***NOFILE")), State::NoFile);
    EXPECT_EQ(c.push(QStringLiteral("own\nF0001 x")), State::Waiting);
    EXPECT_EQ(c.push(QStringLiteral("\n\r\r")), State::Complete);
    EXPECT_EQ(c.take(), QStringLiteral("own\nF0001 x\n\r\r"));
    EXPECT_EQ(c.push(QStringLiteral("0123456789")), State::Waiting);
    EXPECT_EQ(c.push(QStringLiteral("0123456789")), State::TooLong);
    // Nothing was kept: the next reply is read whole.
    EXPECT_EQ(c.push(QStringLiteral("a\n\r\r")), State::Complete);
    EXPECT_EQ(c.take(), QStringLiteral("a\n\r\r"));
}

// A station that answers a read-back without end: the data channel stops
// collecting at the bound, closes, and tells the waiting read it failed.
TEST_F(FriendStore, EndlessReadBackFailsAtItsBound)
{
    session().identity.myAccount = QStringLiteral("A0001");
    const QByteArray block = QByteArray(64 * 1024 - 1, 'x') + '\n';
    qint64 sent = 0;
    QTcpServer station;
    ASSERT_TRUE(station.listen(QHostAddress(QStringLiteral("127.0.12.67")), 28688));
    QObject::connect(&station, &QTcpServer::newConnection, [&] {
        QTcpSocket *s = station.nextPendingConnection();
        // Keeps the line full until the client goes (or far past the bound).
        auto more = [s, &sent, &block] {
            while (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() < 4 * block.size()
                   && sent < 16 * kReadBackMaxChars) {
                s->write(block);
                sent += block.size();
            }
        };
        QObject::connect(s, &QTcpSocket::bytesWritten, s, more);
        more();
    });
    DataChannel &dc = services().dataChannel();
    dc.start(QStringLiteral("SAVE_F_DAT1"), QStringLiteral("127.0.12.67"), 28688);
    ASSERT_TRUE(waitUntil([&] { return dc.readBackFailed(); }, 60));
    EXPECT_EQ(dc.socket()->state(), QvSocket::Closed);
    EXPECT_EQ(dc.tag(), QStringLiteral("SAVE_F_DAT1"));   // the waiting read ends on the failure
    EXPECT_GT(sent, kReadBackMaxChars);
    dc.abandon();
    EXPECT_FALSE(dc.readBackFailed());
    EXPECT_TRUE(dc.tag().isEmpty());
}

// ---- Requests to a user -----------------------------------------------------------

// 加为好友 to a user who is gone: the request's own connection fails at
// once and its chat socket index is free again; a caller accepted there
// during the wait keeps the chat when the wait ends.
TEST(FriendRequest, EndOfTheWaitLeavesAChatAcceptedOnTheSameIndexOpen)
{
    QStringList boxes;
    setBoxPresenter([&](const BoxRequest &r) {
        boxes << r.text;
        return r.defaultAnswer;
    });
    const EngineOptions options = qvtest::engineOptions(28650, 28651);
    qvtest::EngineClient a(QStringLiteral("A0063"), QStringLiteral("甲"), QStringLiteral("127.0.12.63"), options);
    qvtest::EngineClient b(QStringLiteral("B0064"), QStringLiteral("乙"), QStringLiteral("127.0.12.64"), options);
    ASSERT_TRUE(a.engine->startListening());
    ASSERT_TRUE(b.engine->startListening());
    const ChatPartner gone{QStringLiteral("127.0.12.68"), QStringLiteral("丙"), QStringLiteral("C0068"), QString()};

    // Index 0 starts over when the request opens it and again when its
    // connection fails: then B calls A, and A takes index 0 for B.
    int resets = 0;
    StartResult started = StartResult::Failed;
    const auto watch = QObject::connect(&a.engine->connections(), &ChatConnections::connectionReset, a.engine.get(),
                                        [&](int index) {
        if (index == 0 && ++resets == 2)
            QTimer::singleShot(0, b.engine.get(), [&] { started = b.engine->startChat(a.asPartner()); });
    });
    const RequestOutcome out = requestFromUser(*a.engine, gone, PeerRequest::Profile, 2);
    QObject::disconnect(watch);
    EXPECT_EQ(out.route, RequestRoute::NewSocket);
    EXPECT_FALSE(out.replied);
    EXPECT_EQ(boxes, QStringList{QStringLiteral("用户已断线!")});
    ASSERT_EQ(started, StartResult::Opened);
    EXPECT_EQ(a.table.socket[1], 0);
    EXPECT_EQ(a.engine->chatSocket(0)->state(), QvSocket::Connected);

    // The chat goes on.
    b.table.current = 1;
    EXPECT_EQ(b.engine->sendLine(QStringLiteral("平静的说"), QStringLiteral("还在吗")), SendResult::Sent);
    EXPECT_TRUE(waitUntil([&] { return a.boxText(1).contains(QStringLiteral("还在吗")); }, 5)) << a.boxText(1).toStdString();
    setBoxPresenter(nullptr);
}
