// Log-in logic without windows: the input rules, the home-site check with
// answers cut at awkward places, the station list job, the friend read-back,
// the status report, the profile row and the board's payloads.
#include "client/session.h"
#include "start/services.h"
#include "account/datachannel.h"
#include "account/homesite.h"
#include "account/login.h"
#include "account/profile.h"
#include "client/identity.h"
#include "messageboard/board.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/wait.h"
#include "client/state.h"
#include "store/db.h"
#include "store/install.h"
#include "store/keyed.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace qv;

namespace {

// Loopback address on which the fake home site listens; the installation and the session also name
// it as the home host, so every request in these tests goes to the fake site.
const QString kSite = QStringLiteral("127.0.9.30");

// A home site that answers every request with scripted pieces, each written
// on its own after a pause, and then closes (or keeps the connection).
class FakeSite {
public:
    // Pieces of the answer, sent in order one every 80 ms, each converted to GBK bytes just before
    // it is written.
    QStringList chunks;
    // When true, the site disconnects after the last piece. When false, the connection stays open
    // and the client must tell from the content alone that the answer is complete.
    bool closeAfter = true;
    QByteArray request;   // the last request as received

    // Binds on kSite to the first free port in 29700..29799 and returns false if none of the
    // hundred is free. Each accepted socket keeps its own bytes and answers at most once.
    bool listen()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // A request can arrive over several readyRead calls. The bytes gathered so far
                    // are therefore stored as a property on the socket itself, which gives each
                    // connection its own buffer.
                    QByteArray buf = s->property("buf").toByteArray() + s->readAll();
                    s->setProperty("buf", buf);
                    // 13 lines, the body's own CR LF included.
                    if (buf.count("\r\n") >= 13 && !s->property("answering").toBool()) {
                        // The flag stops later readyRead calls on the same connection from
                        // starting a second answer sequence over the first.
                        s->setProperty("answering", true);
                        // Recorded only once the line count is reached, so the tests always
                        // compare against a whole request.
                        request = buf;
                        answer(s, 0);
                    }
                });
            }
        });
        // A range of ports is tried instead of one, so setup still succeeds when one port is
        // already in use.
        for (int port = 29700; port < 29800; ++port)
            if (m_server.listen(QHostAddress(kSite), quint16(port)))
                return true;
        return false;
    }
    int port() const { return m_server.serverPort(); }

private:
    // Sends piece i and then schedules piece i+1 on a single-shot timer owned by the socket. If
    // the socket is destroyed, the timer and the rest of the script go with it.
    void answer(QTcpSocket *s, int i)
    {
        if (i >= chunks.size()) {
            if (closeAfter)
                s->disconnectFromHost();
            return;
        }
        // If the client has already hung up, the remaining pieces are dropped without being
        // written.
        if (s->state() != QAbstractSocket::ConnectedState)
            return;
        s->write(toGbkBytes(chunks.at(i)));
        s->flush();
        QTimer::singleShot(80, s, [this, s, i] { answer(s, i + 1); });
    }
    // Defined after the anonymous namespace, once platform/gbk.h has been included.
    static QByteArray toGbkBytes(const QString &t);

    QTcpServer m_server;
};

} // namespace

#include "platform/gbk.h"
QByteArray FakeSite::toGbkBytes(const QString &t) { return toGbk(t); }

namespace {

class AccountLogic : public ::testing::Test {
protected:
    // One installation serves the whole suite: a temporary folder whose home host is kSite, set as
    // the active install folder. A failed install stops the suite setup and reports the error
    // text.
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        const QString folder = s_dir->filePath(QStringLiteral("inst"));
        InstallOptions opt;
        opt.homeHost = kSite;
        QString err;
        ASSERT_TRUE(installTo(folder, opt, &err)) << err.toStdString();
        setInstallFolder(folder);
    }
    // Databases are closed before the temporary folder is deleted, so no open database file is
    // left under the removed folder.
    static void TearDownTestSuite()
    {
        closeAllDbs();
        delete s_dir;
        s_dir = nullptr;
    }
    // Each test gets a fresh listening site, with settings pointed at its port, an empty DSRV_C
    // station table, and a session aimed at kSite with no home path.
    void SetUp() override
    {
        ASSERT_TRUE(site.listen());
        settings().homePort = site.port();
        deleteAll(dataDb(), QStringLiteral("DSRV_C"));
        session().homeHost = kSite;
        session().homePath.clear();
    }
    // Restores the defaults, so ports set by one test (including port 1 in the home-site test) do
    // not leak into the next.
    void TearDown() override { settings() = Settings::defaults(); }

    // Reads DSRV_C back as five-string lists in the column order D_ZH, IP, D_Name, D_Dizi, NS. The
    // assertions compare against this order, and rows come in the order rows() returns them.
    static QList<QStringList> stations()
    {
        QList<QStringList> out;
        for (const QVariantMap &r : rows(dataDb(), QStringLiteral("DSRV_C")))
            out << QStringList{r.value("D_ZH").toString(), r.value("IP").toString(), r.value("D_Name").toString(),
                               r.value("D_Dizi").toString(), r.value("NS").toString()};
        return out;
    }

    // Declared before m_services, so it is built first and destroyed last.
    FakeSite site;
    ClientServices m_services;
    ClientServices &services() { return m_services; }
    ClientSession &session() { return m_services.session(); }
    static QTemporaryDir *s_dir;
};
QTemporaryDir *AccountLogic::s_dir = nullptr;

// Table-driven check of each input rule. For rejected input, both the message and the corrected
// text must match. For example "A100a" is rejected with the case message and corrected to "A100",
// and "A10011" is cut back to five characters.
TEST(AccountRules, LoginBoardAndProfileBoxes)
{
    struct Case {
        RuleResult (*rule)(const QString &);
        QString text;
        bool ok;
        QString message, fixed;
    };
    const QString bad = QStringLiteral("输入字符非法,请区分字母大小写!");
    const QString tooLong = QStringLiteral("输入太长!");
    const Case cases[] = {
        {loginAccountRule, "A1001", true, "", ""},
        {loginAccountRule, "A100a", false, bad, "A100"},
        {loginAccountRule, " A1 ", true, "", ""},
        {loginAccountRule, "A10011", false, tooLong, "A1001"},
        {loginNameRule, QStringLiteral("五个中文字"), true, "", ""},
        {loginNameRule, QStringLiteral("六个中文字了"), false, tooLong, QStringLiteral("六个中文字")},
        {loginNameRule, "abc ", false, QStringLiteral("不能有空格!"), "ab"},
        {loginNameRule, " ", false, QStringLiteral("不能有空格!"), ""},
        {loginNameRule, "ab-c", false, QStringLiteral("输入字符非法!  "), "ab-"},
        {loginNameRule, "a b", false, QStringLiteral("输入字符非法!  "), "a "},
        {loginNameRule, QStringLiteral("x系统信息"), false, QStringLiteral("不能含系统信息!"), QStringLiteral("x系统信")},
        {loginPasswordRule, "0123456789", true, "", ""},
        {loginPasswordRule, QStringLiteral("密码密码密码"), false, tooLong, QStringLiteral("密码密码密")},
        {recipientRule, "B2001", true, "", ""},
        {recipientRule, "b", false, bad, ""},
        {recipientRule, "B20011", false, tooLong, "B2001"},
        {profileCaretRule, "2^", false, QStringLiteral("不能输入 ^ 符号!"), "2"},
        {profileCaretRule, "a b", true, "", ""},
    };
    // Message and corrected text are compared only for rejected input; for accepted input their
    // contents are not checked.
    for (const Case &c : cases) {
        const RuleResult r = c.rule(c.text);
        EXPECT_EQ(r.ok, c.ok) << c.text.toStdString();
        if (!c.ok) {
            EXPECT_EQ(r.message, c.message) << c.text.toStdString();
            EXPECT_EQ(r.fixed, c.fixed) << c.text.toStdString();
        }
    }
}

TEST(AccountRules, BoardContent)
{
    // Blank, "^" and "'" are replaced at once; no message.
    RuleResult r = contentRule(QStringLiteral("a b^c'd"));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.isEmpty());
    // The ASCII blank, caret and apostrophe come back as their full-width forms (U+3000, U+FF3E,
    // U+2019), and the text is otherwise unchanged.
    EXPECT_EQ(r.fixed, QStringLiteral("a　b＾c’d"));
    // 300 bytes: cut one character at a time until under 256 bytes.
    QString text(300, QLatin1Char('x'));
    int rounds = 0;
    // The loop ends when the rule accepts the text or rejects it without a message. A rejection
    // without a message means replacement only, with no length problem.
    while (!(r = contentRule(text)).ok && !r.message.isEmpty()) {
        EXPECT_EQ(r.message, QStringLiteral("输入太长!"));
        text = r.fixed;
        ++rounds;
    }
    // 300 ASCII characters lose one character per round until fewer than 256 remain: 300 − 45 =
    // 255 characters after 45 rounds.
    EXPECT_EQ(text.size(), 255);
    EXPECT_EQ(rounds, 45);
    // Three lines go out as three lines, each followed by "^^".
    EXPECT_EQ(leavePayload("QV2002", "B2001", "-----", {"one", "two", "three"}),
              QStringLiteral("QV2002^B2001-----one^^two^^three^^"));
    EXPECT_EQ(collectPayload("QV2002", "B2001"), QStringLiteral("QV2002^B2001"));
}

TEST_F(AccountLogic, HomeSiteCheckWithAnswersCutAnywhere)
{
    // A record between "^" marks: an id, a blank, an address, then ';'-separated fields, the last
    // of which is a number ended by '*'. The two text fields here are in '#'-escaped form.
    const QString rec1 = QStringLiteral("^S0001 127.0.9.41;#D2#BB#BA#C5;#B1#B1#BE#A9;3*x");
    struct Case {
        const char *what;
        QStringList chunks;
        bool closeAfter;
        LoginCheck result;
        int stations;
    };
    const Case cases[] = {
        // Records before the marker, the marker cut in two, a record cut after it,
        // a station sent twice: one row with the later values.
        {"split", {"HTTP/1.0 200 OK\r\n\r\n" + rec1, "^!L", "OG^S0002 127.0.9.42;n2;l", "2;5*y^S0001 127.0.9.43;n1;l1;7*", "z^"},
         true, LoginCheck::Accepted, 2},
        {"refused", {"HTTP/1.0 200 OK\r\n\r\n!LN", "O"}, true, LoginCheck::Refused, 0},
        {"no marker", {"HTTP/1.0 500 Error\r\n\r\n"}, true, LoginCheck::NoAnswer, 0},
    };
    for (const Case &c : cases) {
        // The table is emptied before each case, so each row count belongs to that case alone.
        deleteAll(dataDb(), QStringLiteral("DSRV_C"));
        site.chunks = c.chunks;
        site.closeAfter = c.closeAfter;
        int stored = 0;
        // The callback counts every record stored, the repeated S0001 included.
        EXPECT_EQ(checkAtHomeSite(session(), &services().statusReportSocket(), "A1001", "secret", [&] { ++stored; }), c.result) << c.what;
        EXPECT_EQ(stations().size(), c.stations) << c.what;
        // Whatever the outcome, the check must leave the shared status-report socket closed and
        // untagged.
        EXPECT_TRUE(services().statusReportSocket().tag().isEmpty()) << c.what;
        EXPECT_EQ(services().statusReportSocket().state(), QvSocket::Closed) << c.what;
        // Every case also checks that the request body ended with the account and password after
        // "kind=QV2002^".
        EXPECT_TRUE(site.request.endsWith("kind=QV2002^A1001^secret\r\n")) << c.what;
        if (c.result == LoginCheck::Accepted) {
            EXPECT_EQ(stored, 3);
            const auto s = stations();
            EXPECT_EQ(s.at(0), (QStringList{"S0002", "127.0.9.42", "n2", "l2", "5"}));
            EXPECT_EQ(s.at(1), (QStringList{"S0001", "127.0.9.43", "n1", "l1", "7"}));
        }
    }
    // The first record's hash-hex name was decoded before it was replaced.
    site.chunks = {"!LOG" + rec1 + "^"};
    deleteAll(dataDb(), QStringLiteral("DSRV_C"));
    EXPECT_EQ(checkAtHomeSite(session(), &services().statusReportSocket(), "A1001", "secret"), LoginCheck::Accepted);
    EXPECT_EQ(stations().value(0), (QStringList{"S0001", "127.0.9.41", QStringLiteral("一号"), QStringLiteral("北京"), "3"}));

    // Nobody listening: no connection; an account without a home site.
    settings().homePort = 1;
    EXPECT_EQ(checkAtHomeSite(session(), &services().statusReportSocket(), "A1001", "secret"), LoginCheck::NoConnection);
    EXPECT_EQ(checkAtHomeSite(session(), &services().statusReportSocket(), "!!!!!", "secret"), LoginCheck::NoHomeSite);
}

TEST_F(AccountLogic, StationListJobReadsAcrossPieces)
{
    // A station id is cut across pieces ("S00" + "02"). Because the site keeps the connection
    // open, only the lone final "^" can end the job.
    site.chunks = {"HTTP/1.0 200 OK\r\n\r\n^S0001 127.0.9.41;a;b;1*^S00", "02 127.0.9.42;c;d;2*", "^"};
    site.closeAfter = false;   // a piece ending with "^" ends the job
    DataChannel &ch = services().dataChannel();
    int refreshed = 0;
    // Called once per stored record, so two records give two calls.
    ch.stationStored = [&] { ++refreshed; };
    ch.startStationList();
    // The tag reads D_SRV_DATA while the job runs and becomes empty when it ends; the wait below
    // watches for that.
    EXPECT_EQ(ch.tag(), QStringLiteral("D_SRV_DATA"));
    ASSERT_TRUE(waitUntil([&] { return ch.tag().isEmpty(); }, 10));
    EXPECT_EQ(stations().size(), 2);
    EXPECT_EQ(refreshed, 2);
    // The channel closes its own socket even though the site kept the connection open.
    EXPECT_EQ(ch.socket()->state(), QvSocket::Closed);
    EXPECT_TRUE(site.request.startsWith("POST http://127.0.9.30/IISSamples/Default/dc.asp HTTP/1.0\r\n"));
    EXPECT_TRUE(site.request.endsWith("&conclusion=\r\n"));
    // Cleared because the callback refers to a local counter that goes away when the test returns.
    ch.stationStored = nullptr;
}

TEST_F(AccountLogic, FriendReadBack)
{
    session().identity.myAccount = QStringLiteral("A1001");
    // The reply mixes LF and CR LF endings. The first line is dropped unread, F0001 appears twice
    // with the later copy replacing the earlier, "我的信息页" is a page line, "bad^record" is skipped,
    // and the closing "\r\r" counts as nothing.
    const QString reply = QStringLiteral(
        "F0009 lost^1^2^3^4^5^6\n"                       // the first line is never read
        "F0001 小红^20^小姐^123^h@example.org^100^路 1 号\r\n"
        "我的信息页\r\n"
        "F0001 小红^21^小姐^123^h@example.org^100^路 2 号\n"
        "bad^record\n"
        "\r\r");
    const ReadBackResult r = storeReadBack(reply, session().identity.myAccount);
    // friends counts records read (2), while the table holds one row because the second F0001
    // replaced the first.
    EXPECT_EQ(r.friends, 2);
    EXPECT_EQ(r.pageLines, 1);
    EXPECT_EQ(r.skipped, 1);
    const auto friends = rows(dataDb(), QStringLiteral("DATA_F"));
    ASSERT_EQ(friends.size(), 1);
    EXPECT_EQ(friends.at(0).value("zh").toString(), "F0001");
    EXPECT_EQ(friends.at(0).value("MYZH").toString(), "A1001");
    EXPECT_EQ(friends.at(0).value("NL").toString(), "21");
    EXPECT_EQ(friends.at(0).value("DZ").toString(), QStringLiteral("路 2 号"));
    // The page file is named after the own account, and its GBK bytes keep the CR LF ending of the
    // page line.
    QFile page(installPath(QStringLiteral("XINXIDAT\\A1001")));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_EQ(fromGbk(page.readAll()), QStringLiteral("我的信息页\r\n"));
}

TEST_F(AccountLogic, StatusReportOnceAnswered)
{
    session().identity.myAccount = QStringLiteral("A1001");
    session().identity.myIp = QStringLiteral("127.0.9.11");
    session().identity.myUserName = QStringLiteral("小明");
    session().identity.gatewayMark = QStringLiteral("127.0.9.2");
    StatusReport &report = services().statusReport();
    // Cleared so the first tick starts from an unanswered state.
    report.clearMainTag();

    // Not answered: armed again for the next attempt.
    site.chunks = {"HTTP/1.0 200 OK\r\n\r\nnothing"};
    // A reply without "LOG" leaves mainTag empty and re-arms the timer at its default interval.
    report.tick();
    EXPECT_TRUE(report.mainTag().isEmpty());
    EXPECT_EQ(report.timer()->interval(), 9000); // the default statusReportSeconds
    EXPECT_TRUE(report.timer()->isActive());

    // "LO" and "G" arrive as separate pieces, so the report must join them to find the answer. It
    // then sets mainTag to "SMYIP" and stops the timer.
    site.chunks = {"HTTP/1.0 200 OK\r\n\r\nLO", "G"};
    report.tick();
    EXPECT_EQ(report.mainTag(), QStringLiteral("SMYIP"));
    EXPECT_FALSE(report.timer()->isActive());
    // The body joins the account and the IP with no separator, then the name and the gateway mark
    // with ';' and a closing '*', all sent in GBK.
    EXPECT_TRUE(site.request.endsWith(toGbk(QStringLiteral("kind=A1001127.0.9.11;小明;127.0.9.2*\r\n"))));
    // Answered once: a later activation does not arm it again.
    report.mainActivated();
    EXPECT_FALSE(report.timer()->isActive());
    report.clearMainTag();
    report.mainActivated();
    EXPECT_TRUE(report.running());
    // Stopped so the timer does not fire after the test ends.
    report.stop();
}

TEST_F(AccountLogic, LoginRowProfileAndLock)
{
    const QString mark = QString::fromLatin1(kPasswordMark);
    EXPECT_TRUE(storeLoginRow("A1001", QStringLiteral("小明")));
    EXPECT_TRUE(storeLoginRow("A1001", QStringLiteral("明明")));   // one row, the later name
    {
        // The braces end this DbSession before the profile calls below run.
        DbSession s(DbFile::StrSysU);
        EXPECT_EQ(rowCount(s.db(), "SYSUSE"), 1);
    }
    // A new row: empty profile.
    auto p = loadProfile("A1001", QStringLiteral("明明"), mark);
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->LX.isEmpty());
    // Trimmed fields, the address as typed; a mismatching name saves nothing.
    Profile in{" a@b.org ", " pw ", " 30 ", QStringLiteral("先生"), " 123 ", " 100 ", " 路 1 号 "};
    // The stored name is "明明", so saving under "小明" is refused.
    EXPECT_FALSE(saveProfile("A1001", QStringLiteral("小明"), mark, in));
    EXPECT_TRUE(saveProfile("A1001", QStringLiteral("明明"), mark, in));
    // " 明明 " with blanks around it still matches, so the name is compared after trimming.
    p = loadProfile("A1001", QStringLiteral(" 明明 "), mark);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->LX, "a@b.org");
    EXPECT_EQ(p->lxm, "pw");
    EXPECT_EQ(p->NL, "30");
    EXPECT_EQ(p->DZ, QStringLiteral(" 路 1 号 "));
    EXPECT_FALSE(loadProfile("A1001", QStringLiteral("明明"), "").has_value());
    // The lock removes the row; the profile then matches nothing.
    EXPECT_TRUE(lockSys(" A1001 "));
    EXPECT_FALSE(lockSys("A1001"));
    // After the lock no row matches, so saving fails even with the right name and mark.
    EXPECT_FALSE(saveProfile("A1001", QStringLiteral("明明"), mark, in));
}

} // namespace
