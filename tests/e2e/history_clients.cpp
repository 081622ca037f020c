// The chat history of real client processes: every line both boxes show,
// on all three routes, is in each client's history file, readable with the
// owner's password only; a killed client keeps every line it showed.
// Clients and gateways on 127.0.29.x.
#include "account_sites.h"
#include "process_client.h"

#include "history/store.h"
#include "platform/gbk.h"

using namespace accounttest;
using qv::history::Direction;
using qv::history::Line;
using qv::history::Store;
using qv::history::Unlock;
using qvtest::DriverClient;

namespace {

const QString kGateway1 = QStringLiteral("127.0.29.201");
const QString kGateway2 = QStringLiteral("127.0.29.202");

const User kA{{QStringLiteral("H1001"), QStringLiteral("pwa"), QStringLiteral("甲")}, QStringLiteral("127.0.29.11")};
const User kB{{QStringLiteral("H1002"), QStringLiteral("pwb"), QStringLiteral("乙")}, QStringLiteral("127.0.29.12")};
const User kC{{QStringLiteral("H1003"), QStringLiteral("pwc"), QStringLiteral("丙")}, QStringLiteral("127.0.29.13")};

// What a history holds, one string per line: partner, direction, route, text.
QStringList historyOf(qvtest::Installation &inst, const User &u, const QString &password)
{
    // Opens the history file that the client under test writes in its installation folder, so the
    // test reads exactly what the client stored.
    Store s(inst.dir() + QStringLiteral("/history.db"));
    QStringList out;
    // Any unlock result other than Opened becomes the single marker line. So a wrong password and
    // a wrong account both compare equal to the same one-item list.
    if (s.unlock(u.account, password) != Unlock::Opened)
        return {QStringLiteral("(not opened)")};
    for (const Line &l : s.lines()) {
        // Every stored line must carry the owner's account; a mismatch is recorded but reading
        // goes on.
        EXPECT_EQ(l.ownAccount, u.account);
        // Formats one line as partner, direction, route, text, for example "H1002 in own station
        // 乙:(平静的说)在". The route itself may hold a space.
        out << QStringLiteral("%1 %2 %3 %4")
                   .arg(l.partnerAccount, l.direction == Direction::In ? QStringLiteral("in") : QStringLiteral("out"),
                        l.route, l.text);
    }
    return out;
}

class HistoryClients : public ::testing::Test {
protected:
    // Starts the reference sites with all three users and two stations, one on each gateway
    // address. The admin port is a free port on the first gateway's address, taken from
    // 30900–30999. A non-empty result names what failed, and ASSERT stops the test before any
    // client is started.
    void SetUp() override
    {
        const int adminPort = qvtest::freePort(kGateway1, 30900, 30999);
        const QString failed = sites.start({kA, kB, kC},
                                           {{QStringLiteral("S2901"), QStringLiteral("一号网吧"), kGateway1, QStringLiteral("北京")},
                                            {QStringLiteral("S2902"), QStringLiteral("二号网吧"), kGateway2, QStringLiteral("上海")}},
                                           adminPort);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }

    InstallFor installer()
    {
        // Each call installs a fresh client at the user's own address and seeds its found-users
        // list. Both steps use EXPECT rather than ASSERT, because the lambda must return the
        // installation. Failures therefore show up only through HasFailure afterwards.
        return [this](const User &u, const QList<QStringList> &found) {
            auto inst = install(sites, u.ip);
            EXPECT_TRUE(inst->ok()) << inst->error().toStdString();
            EXPECT_TRUE(addFoundUsers(*inst, found));
            return inst;
        };
    }



    Sites sites;
};

} // namespace

TEST_F(HistoryClients, BothSidesOnEveryRouteAndAKilledClientKeepsItsLastLine)
{
    // Installs and logs in all three clients so that the pairs below can reach each other on the
    // own-station, foreign-station and direct routes.
    auto [instA, instB, instC, a, b, c] = logInOnEveryRoute(kA, kB, kC, kGateway1, kGateway2, installer());
    DriverClient &da = a->driver(), &db = b->driver(), &dc = c->driver();
    // Catches non-fatal failures recorded inside installer() or during log-in, so chatting never
    // starts on a broken setup.
    ASSERT_FALSE(::testing::Test::HasFailure());

    // Own station: A and B.
    startChat(da, kB.account);
    ASSERT_TRUE(da.waitText(QStringLiteral("Form1/L_t1"), kB.name, 20)) << a->describe().toStdString();
    // This is the greeting that startChat makes A send; B must show it before replying.
    ASSERT_TRUE(db.waitContains(QStringLiteral("Form1/T_t[0]"), QStringLiteral("你好"), 10));
    say(db, QStringLiteral("在"));
    ASSERT_TRUE(da.waitContains(QStringLiteral("Form1/T_t[0]"), QStringLiteral("乙:(平静的说)在"), 10));

    // Foreign station: A and C.
    ASSERT_TRUE(da.click(QStringLiteral("Form1/Command9")));
    startChat(da, kC.account);
    ASSERT_TRUE(da.waitText(QStringLiteral("Form1/L_t2"), kC.name, 20)) << a->describe().toStdString();
    say(dc, QStringLiteral("远方"));
    ASSERT_TRUE(da.waitContains(QStringLiteral("Form1/T_t[1]"), QStringLiteral("丙:(平静的说)远方"), 10));

    // Directly: C and B.
    ASSERT_TRUE(dc.click(QStringLiteral("Form1/Command9")));
    startChat(dc, kB.account);
    ASSERT_TRUE(dc.waitText(QStringLiteral("Form1/L_t2"), kB.name, 20)) << c->describe().toStdString();
    say(dc, QStringLiteral("直连"));
    ASSERT_TRUE(db.waitContains(QStringLiteral("Form1/T_t[1]"), QStringLiteral("丙:(平静的说)直连"), 10));

    // Each side stores the greeting in the form its own box shows. A keeps "(平静地说) 你好!" with a
    // space and ASCII "!", while B keeps "(平静地说)你好！". The expected lists follow each side's form.
    EXPECT_EQ(historyOf(*instA, kA, kA.password),
              (QStringList{QStringLiteral("H1002 out own station 甲:(平静地说) 你好!"),
                           QStringLiteral("H1002 in own station 乙:(平静的说)在"),
                           QStringLiteral("H1003 out foreign station 甲:(平静地说) 你好!"),
                           QStringLiteral("H1003 in foreign station 丙:(平静的说)远方")}));
    // B never writes to C, so both lines with H1003 are incoming: C's automatic greeting and "直连".
    EXPECT_EQ(historyOf(*instB, kB, kB.password),
              (QStringList{QStringLiteral("H1001 in own station 甲:(平静地说)你好！"),
                           QStringLiteral("H1001 out own station 乙:(平静的说)在"),
                           QStringLiteral("H1003 in direct 丙:(平静地说)你好！"),
                           QStringLiteral("H1003 in direct 丙:(平静的说)直连")}));
    // Neither another password nor another account opens A's lines.
    EXPECT_EQ(historyOf(*instA, kA, kB.password), QStringList{QStringLiteral("(not opened)")});
    // The right password for the wrong account is refused just as the wrong password is.
    EXPECT_EQ(historyOf(*instA, kB, kB.password), QStringList{QStringLiteral("(not opened)")});

    // A line shown, then the client killed: the line is in the file.
    say(dc, QStringLiteral("最后一句"));
    ASSERT_TRUE(db.waitContains(QStringLiteral("Form1/T_t[1]"), QStringLiteral("最后一句"), 10));
    // The client is killed as soon as the line is on screen, so the line must already be in the
    // file by the time it is shown.
    b->kill();
    const QStringList afterKill = historyOf(*instB, kB, kB.password);
    // The list is checked for emptiness first because last() on an empty list is undefined.
    ASSERT_FALSE(afterKill.isEmpty());
    EXPECT_EQ(afterKill.last(), QStringLiteral("H1003 in direct 丙:(平静的说)最后一句"));
}

TEST_F(HistoryClients, TheHistoryWindowOfARealClientListsSearchesAndExports)
{
    auto instA = installer()(kA, {});
    auto instB = installer()(kB, {});
    QString why;
    // Both clients use only the first gateway, so A and B chat on the own-station route.
    auto a = qvtest::startLoggedIn(instA->dir(), kA, {kGateway1}, &why);
    ASSERT_TRUE(a) << why.toStdString();
    auto b = qvtest::startLoggedIn(instB->dir(), kB, {kGateway1}, &why);
    ASSERT_TRUE(b) << why.toStdString();
    DriverClient &da = a->driver(), &db = b->driver();
    startChat(da, kB.account);
    ASSERT_TRUE(da.waitText(QStringLiteral("Form1/L_t1"), kB.name, 20)) << a->describe().toStdString();
    ASSERT_TRUE(db.waitContains(QStringLiteral("Form1/T_t[0]"), QStringLiteral("你好"), 10));
    say(db, QStringLiteral("晚上见"));
    ASSERT_TRUE(da.waitContains(QStringLiteral("Form1/T_t[0]"), QStringLiteral("乙:(平静的说)晚上见"), 10));

    // Ctrl+H in the main window's input box (clicked into first, so the
    // main window is the active one again): the partner, then the conversation.
    ASSERT_TRUE(da.click(QStringLiteral("Form1/T_Send")));
    // A window's key only works once the window system has made it active.
    ASSERT_TRUE(da.waitFor({{QStringLiteral("path"), QStringLiteral("Form1")}, {QStringLiteral("active"), true}}))
        << a->describe().toStdString();
    // The key is sent only after Form1 is reported active, as the wait just above requires.
    ASSERT_TRUE(da.key(QStringLiteral("Form1/T_Send"), QStringLiteral("Ctrl+H"))) << da.lastError().toStdString();
    ASSERT_TRUE(da.waitWindow(QStringLiteral("history"))) << a->describe().toStdString();
    const QStringList partners = da.items(QStringLiteral("history/partners"));
    ASSERT_EQ(partners.size(), 1);
    // A partner row starts with name, account and a line break; the text after the break is not
    // checked.
    EXPECT_TRUE(partners.first().startsWith(QStringLiteral("乙 (H1002)\n"))) << partners.first().toStdString();
    ASSERT_TRUE(da.chooseRow(QStringLiteral("history/partners"), 0));
    ASSERT_TRUE(da.waitContains(QStringLiteral("history/lines"), QStringLiteral("乙:(平静的说)晚上见")));
    EXPECT_TRUE(da.text(QStringLiteral("history/lines")).contains(QStringLiteral("甲:(平静地说) 你好!")));
    // Three lines fit on a single page, shown as "第1/1页".
    EXPECT_EQ(da.text(QStringLiteral("history/page")), QStringLiteral("第1/1页"));

    // A line that arrives while the window is open shows in it.
    say(db, QStringLiteral("再来一句"));
    ASSERT_TRUE(da.waitContains(QStringLiteral("history/lines"), QStringLiteral("乙:(平静的说)再来一句"), 10));

    ASSERT_TRUE(da.setText(QStringLiteral("history/search"), QStringLiteral("晚上")));
    ASSERT_TRUE(da.key(QStringLiteral("history/search"), QStringLiteral("Enter")));
    // The search spans all partners; its result begins with a count and tags each hit with the
    // partner's name and account.
    ASSERT_TRUE(da.waitContains(QStringLiteral("history/lines"), QStringLiteral("找到 1 条")));
    EXPECT_TRUE(da.text(QStringLiteral("history/lines")).contains(QStringLiteral("[乙 H1002] 乙:(平静的说)晚上见")));

    // The conversation chosen is exported, newest line first.
    ASSERT_TRUE(da.click(QStringLiteral("history/export")));
    ASSERT_TRUE(da.answerBox(QStringLiteral("以上谈话内容已存入"), QStringLiteral("Ok")));
    // The export is stored in GBK under savet, one line per row with CRLF endings, newest first.
    const QString exported = qv::fromGbk(instA->read(QStringLiteral("savet/H1002_history.TXT")));
    EXPECT_TRUE(exported.startsWith(QStringLiteral("乙:(平静的说)再来一句\r\n乙:(平静的说)晚上见\r\n"))) << exported.toStdString();
}
