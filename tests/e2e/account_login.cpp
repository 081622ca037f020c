// Log-in and account against the reference home site and gateways: refused
// and accepted log-ins, the status and exit reports, a home site that is
// down, a silent gateway, station switching, password change and the own
// profile.
#include "account_sites.h"

#include <QDirIterator>
#include <QFile>

using namespace accounttest;
using qvtest::ClientProcess;

namespace {

// The only account the home site starts with. Its password is the secret later searched for in
// every file and every program's output.
const QString kAlice = QStringLiteral("A1001");
const QString kAlicePw = QStringLiteral("pw1001");

class AccountLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        adminPort = qvtest::freePort(QStringLiteral("127.0.9.2"), 29800, 29899);
        // The home site starts with one account (id, password, name) and two stations (id, name,
        // gateway address, city). A non-empty return is the reason it failed, and the ASSERT stops
        // the test there.
        const QString failed = sites.start(
            {{kAlice, kAlicePw, QStringLiteral("爱丽丝")}},
            {{QStringLiteral("S0001"), QStringLiteral("一号网吧"), QStringLiteral("127.0.9.2"), QStringLiteral("北京")},
             {QStringLiteral("S0002"), QStringLiteral("二号网吧"), QStringLiteral("127.0.9.3"), QStringLiteral("上海")}},
            adminPort);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }

    // Starts a client on 127.0.9.11 and waits for its log-in window.
    std::unique_ptr<ClientProcess> startClient(qvtest::Installation &inst)
    {
        // gtest's ASSERT macros need a void function, so this value-returning helper uses EXPECT.
        // A failed start is still reported, and the process is returned.
        auto c = std::make_unique<ClientProcess>(inst.dir());
        EXPECT_TRUE(c->start()) << c->describe().toStdString();
        EXPECT_TRUE(c->driver().waitWindow(QStringLiteral("ALogin"), 30)) << c->describe().toStdString();
        return c;
    }

    // 确定 with the boxes filled; the profile question answered; the station
    // at address chosen; the main window shown.
    void logIn(qvtest::DriverClient &d, const QString &password, const QString &profileAnswer = QStringLiteral("No"),
               const QString &station = QStringLiteral("127.0.9.2"))
    {
        QString why;
        qvtest::LoginOptions o{station};
        o.profileAnswer = profileAnswer;
        // The caller waits for the next window itself: Form1 usually, Form4 when the profile
        // question is answered Yes.
        o.waitMain = false;
        // "小明" is the user name typed at log-in. The stored row and the on-line report are checked
        // for it.
        ASSERT_TRUE(qvtest::logIn(d, {kAlice, password, QStringLiteral("小明")}, o, &why)) << why.toStdString();
    }
    void chooseStation(qvtest::DriverClient &d, const QString &station)
    {
        QString why;
        ASSERT_TRUE(qvtest::chooseStation(d, station, false, &why)) << why.toStdString();
    }

    Sites sites;
    int adminPort = 0;
};

TEST_F(AccountLogin, RefusedThenAcceptedReportedOnLineAndOffAfterExit)
{
    auto inst = install(sites, QStringLiteral("127.0.9.11"));
    ASSERT_TRUE(inst->ok()) << inst->error().toStdString();
    auto client = startClient(*inst);
    auto &d = client->driver();

    // Wrong password: refused, nothing stored, the window usable again.
    ASSERT_TRUE(fillLogin(d, kAlice, QStringLiteral("wrong"), QStringLiteral("小明"))) << d.lastError().toStdString();
    ASSERT_TRUE(d.click(QStringLiteral("ALogin/cmdOK")));
    ASSERT_TRUE(d.answerBox(QStringLiteral("登入失败，请检查帐号和密码是否正确!"), QStringLiteral("Ok"), 20));
    EXPECT_TRUE(d.waitEnabled(QStringLiteral("ALogin")));
    // The refused log-in leaves SYSUSE in STRSYSU.LDA without rows.
    EXPECT_TRUE(tableRows(*inst, QStringLiteral("STRSYSU.LDA"), QStringLiteral("select zh from SYSUSE")).isEmpty());

    // Right password: the stations come with the answer, the gateway welcomes.
    logIn(d, kAlicePw);
    ASSERT_TRUE(d.waitWindow(QStringLiteral("Form1"), 20)) << client->describe().toStdString();
    EXPECT_FALSE(d.visible(QStringLiteral("ALogin")));
    // Combo2 holds the address of the station that was chosen.
    EXPECT_EQ(d.text(QStringLiteral("ALogin/Combo2")), QStringLiteral("127.0.9.2"));
    const auto rows = tableRows(*inst, QStringLiteral("STRSYSU.LDA"), QStringLiteral("select zh, YHM, yhmm from SYSUSE"));
    ASSERT_EQ(rows.size(), 1);
    // The stored row has the account, the user name and eight asterisks where a password would be.
    EXPECT_EQ(rows.at(0), (QStringList{kAlice, QStringLiteral("小明"), QStringLiteral("********")}));
    // Both stations from the home site are stored, ordered by D_ZH, so S0001 comes first.
    const auto stations = tableRows(*inst, QStringLiteral("DATA.LDA"), QStringLiteral("select D_ZH, D_Name, IP from DSRV_C order by D_ZH"));
    ASSERT_EQ(stations.size(), 2);
    EXPECT_EQ(stations.at(0), (QStringList{QStringLiteral("S0001"), QStringLiteral("一号网吧"), QStringLiteral("127.0.9.2")}));

    // The status report puts the user on line with address, name and relay.
    ASSERT_TRUE(sites.waitOnline(kAlice, true, 30)) << sites.online().toStdString();
    const QString line = sites.online();
    EXPECT_TRUE(line.contains(QStringLiteral("127.0.9.11"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("小明"))) << line.toStdString();

    // The password itself is kept nowhere in the installation's files.
    for (const QString &f : {QStringLiteral("RZ.DAT"), QStringLiteral("STRSYSU.LDA"), QStringLiteral("DATA.LDA")})
        EXPECT_FALSE(inst->read(f).contains(kAlicePw.toLatin1())) << f.toStdString();

    // 退出: the exit report takes the user off, the process ends.
    ASSERT_TRUE(d.click(QStringLiteral("Form1/Command2")));
    EXPECT_TRUE(client->waitExit(20));
    EXPECT_EQ(client->exitCode(), 0);
    EXPECT_TRUE(sites.waitOnline(kAlice, false, 10)) << sites.online().toStdString();

    // Every file the run left behind (the installation, the home site's
    // database with its log, the gateways' stores) and every program's
    // output: the password is in none of them.
    const QByteArray secret = kAlicePw.toLatin1();
    // The same six characters as twelve bytes of UTF-16 in host byte order, so a wide-string copy
    // is caught as well as a Latin-1 one.
    const QByteArray secretWide(reinterpret_cast<const char *>(kAlicePw.utf16()), kAlicePw.size() * 2);
    int files = 0;
    for (const QString &root : {inst->dir(), sites.folder()}) {
        // Hidden and System include files that a plain listing would skip; Subdirectories walks
        // the whole tree under each root.
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
            const QByteArray bytes = f.readAll();
            EXPECT_FALSE(bytes.contains(secret) || bytes.contains(secretWide))
                << "the password is in " << path.toStdString();
            ++files;
        }
    }
    // More than five files must have been read, so a wrong or empty root cannot pass the check
    // with nothing scanned.
    EXPECT_GT(files, 5);
    EXPECT_FALSE(client->output().contains(kAlicePw));
    EXPECT_FALSE(sites.home.output().contains(kAlicePw));
    for (const auto &g : sites.gateways)
        EXPECT_FALSE(g->output().contains(kAlicePw));
}

TEST_F(AccountLogin, HomeSiteDownAndSilentGateway)
{
    // The home site of this installation listens nowhere; the start-up's
    // probe host answers on another address.
    qvtest::ProbeHost probe;
    ASSERT_TRUE(probe.listen(QStringLiteral("127.0.9.9"), sites.homePort));
    {
        auto inst = std::make_unique<qvtest::Installation>(
            qvtest::InstallOptions{QStringLiteral("127.0.9.12"), QStringLiteral("127.0.9.8"), QStringLiteral("127.0.9.9"),
                                   sites.homePort});
        ASSERT_TRUE(inst->ok()) << inst->error().toStdString();
        auto client = startClient(*inst);
        auto &d = client->driver();
        // The boxes' rules as the user types: the failing character goes.
        struct Rule {
            const char *box, *typed, *message, *left;
        };
        // Each rule gives the box, the typed text, the expected message and the text left. For
        // example, "A100a" leaves "A100", and the six-character "A10011" leaves the five
        // characters "A1001".
        const Rule rules[] = {
            {"ALogin/IDname", "A100a", "输入字符非法,请区分字母大小写!", "A100"},
            {"ALogin/IDname", "A10011", "输入太长!", "A1001"},
            {"ALogin/txtUserName", "ab ", "不能有空格!", "a"},
        };
        for (const Rule &r : rules) {
            // Each rule starts from an empty box.
            d.setText(QString::fromLatin1(r.box), QString());
            ASSERT_TRUE(d.type(QString::fromLatin1(r.box), QString::fromUtf8(r.typed))) << d.lastError().toStdString();
            EXPECT_TRUE(d.answerBox(QString::fromUtf8(r.message), QStringLiteral("Ok"))) << r.typed;
            EXPECT_TRUE(d.waitText(QString::fromLatin1(r.box), QString::fromUtf8(r.left))) << r.typed;
        }
        ASSERT_TRUE(fillLogin(d, kAlice, kAlicePw, QStringLiteral("小明"))) << d.lastError().toStdString();
        ASSERT_TRUE(d.click(QStringLiteral("ALogin/cmdOK")));
        // With no home site the log-in fails, the window becomes usable again, and the account
        // stays in IDname.
        EXPECT_TRUE(d.answerBox(QStringLiteral("连接失败，可能线路太忙，请重试！"), QStringLiteral("Ok"), 30));
        EXPECT_TRUE(d.waitEnabled(QStringLiteral("ALogin")));
        EXPECT_EQ(d.text(QStringLiteral("ALogin/IDname")), kAlice);
    }

    // A station whose gateway accepts but never welcomes.
    ASSERT_TRUE(sites.addStation({QStringLiteral("S0003"), QStringLiteral("三号网吧"), QStringLiteral("127.0.9.4"),
                                  QStringLiteral("广州")}));
    // The third station's gateway address is taken by a probe that accepts connections and sends
    // nothing.
    qvtest::ProbeHost silent;
    ASSERT_TRUE(silent.listen(QStringLiteral("127.0.9.4"), sites.gatewayPort));
    auto inst = install(sites, QStringLiteral("127.0.9.13"));
    ASSERT_TRUE(inst->ok()) << inst->error().toStdString();
    // The welcome that never comes is waited for this long.
    ASSERT_TRUE(inst->editSettings([](qv::Settings &s) { s.gatewayWelcomeSeconds = 2; }));
    auto client = startClient(*inst);
    auto &d = client->driver();
    logIn(d, kAlicePw, QStringLiteral("No"), QStringLiteral("127.0.9.4"));
    ASSERT_TRUE(d.answerBox(QStringLiteral("连代理服务器失败，请重试？"), QStringLiteral("Ok"), 30));
    // At least one accepted connection shows that the client reached the gateway before giving up.
    EXPECT_GE(silent.accepted(), 1);
    // The station window again; 取消 gives the log-in window back.
    ASSERT_TRUE(d.waitWindow(QStringLiteral("Form6"), 10));
    // Form6's Command2 is 取消.
    ASSERT_TRUE(d.click(QStringLiteral("Form6/Command2")));
    EXPECT_TRUE(d.waitWindow(QStringLiteral("ALogin"), 10));
    EXPECT_TRUE(d.waitEnabled(QStringLiteral("ALogin")));
    EXPECT_FALSE(d.visible(QStringLiteral("Form1")));
}

TEST_F(AccountLogin, StationSwitching)
{
    ASSERT_TRUE(sites.addStation({QStringLiteral("S0003"), QStringLiteral("三号网吧"), QStringLiteral("127.0.9.4"),
                                  QStringLiteral("广州")}));
    auto inst = install(sites, QStringLiteral("127.0.9.14"));
    ASSERT_TRUE(inst->ok()) << inst->error().toStdString();
    auto client = startClient(*inst);
    auto &d = client->driver();
    logIn(d, kAlicePw);
    ASSERT_TRUE(d.waitWindow(QStringLiteral("Form1"), 20)) << client->describe().toStdString();

    ASSERT_TRUE(d.click(QStringLiteral("Form1/Command1")));
    // The warning comes before Form6 opens, and Form1 stays disabled while Form6 is shown.
    ASSERT_TRUE(d.answerBox(QStringLiteral("注意：登入其它站点时当前站的户用会继线!"), QStringLiteral("Ok")));
    ASSERT_TRUE(d.waitWindow(QStringLiteral("Form6")));
    EXPECT_FALSE(d.enabled(QStringLiteral("Form1")));

    struct Case {
        const char *address;
        const char *box;
        const char *answer;
    };
    // The cases run in order from the station at 127.0.9.2. Choosing .2 again gives 已连上. Choosing
    // .3 connects, and .3 again gives 已连上. Nothing listens at .4 in this test, so the retry
    // question is answered No. Choosing .2 then connects again, since the current station is now
    // .3.
    const Case cases[] = {
        {"127.0.9.2", "这个游戏站已连上！", "Ok"},
        {"127.0.9.3", "游戏站连接成功！", "Ok"},
        {"127.0.9.3", "这个游戏站已连上！", "Ok"},
        {"127.0.9.4", "连代理服务器失败，是否重试？", "No"},   // nobody there: No gives up
        {"127.0.9.2", "游戏站连接成功！", "Ok"},
    };
    for (const Case &c : cases) {
        const QString address = QString::fromLatin1(c.address);
        // stationRow finds the list row showing the address; a negative value means it is not
        // listed.
        const int row = stationRow(d, address);
        ASSERT_GE(row, 0) << c.address;
        ASSERT_TRUE(d.chooseRow(QStringLiteral("Form6/GLIST1"), row, true)) << d.lastError().toStdString();
        EXPECT_TRUE(d.answerBox(QString::fromUtf8(c.box), QString::fromLatin1(c.answer), 20)) << c.address << " " << c.box;
        EXPECT_TRUE(d.waitNoBox());
        // Only a new connection moves Combo2 to the chosen address.
        if (QLatin1String(c.box) == QLatin1String("游戏站连接成功！"))
            EXPECT_EQ(d.text(QStringLiteral("ALogin/Combo2")), address);
    }
    // 登入 returns to the main window.
    ASSERT_TRUE(d.click(QStringLiteral("Form6/Command1")));
    EXPECT_TRUE(d.waitWindowGone(QStringLiteral("Form6")));
    EXPECT_TRUE(d.waitEnabled(QStringLiteral("Form1")));

    // A lock sent through the station's gateway removes the local profile
    // row and ends the client after its reason is shown.
    ASSERT_EQ(tableRows(*inst, QStringLiteral("STRSYSU.LDA"), QStringLiteral("select zh from SYSUSE")).size(), 1);
    ASSERT_TRUE(sites.lock(kAlice, QStringLiteral("1"), QStringLiteral("127.0.9.2:%1").arg(adminPort)));
    EXPECT_TRUE(d.answerBox(QStringLiteral("你的帐号可能被人盗用"), QStringLiteral("Ok"), 20));
    EXPECT_TRUE(client->waitExit(20));
    EXPECT_TRUE(tableRows(*inst, QStringLiteral("STRSYSU.LDA"), QStringLiteral("select zh from SYSUSE")).isEmpty());
}

TEST_F(AccountLogin, PasswordChangeAndProfileKept)
{
    auto inst = install(sites, QStringLiteral("127.0.9.15"));
    ASSERT_TRUE(inst->ok()) << inst->error().toStdString();
    auto client = startClient(*inst);
    auto &d = client->driver();

    // Password change without logging in; the same change again is refused.
    const QString newPw = QStringLiteral("new1001");
    // The same fields are submitted twice: the first change must succeed and the identical second
    // one must be refused.
    for (const char *expected : {"密码修改成功!", "密码修改失败!"}) {
        ASSERT_TRUE(d.click(QStringLiteral("ALogin/Command1")));
        ASSERT_TRUE(d.waitWindow(QStringLiteral("Form5")));
        EXPECT_FALSE(d.enabled(QStringLiteral("ALogin")));
        d.setText(QStringLiteral("Form5/IDname"), kAlice);
        d.setText(QStringLiteral("Form5/Text2"), kAlicePw);
        d.setText(QStringLiteral("Form5/Text3"), newPw);
        d.setText(QStringLiteral("Form5/Text4"), newPw);
        ASSERT_TRUE(d.click(QStringLiteral("Form5/Command1")));
        ASSERT_TRUE(d.answerBox(QString::fromUtf8(expected), QStringLiteral("Ok"), 30)) << expected;
        EXPECT_TRUE(d.waitWindowGone(QStringLiteral("Form5")));
        EXPECT_TRUE(d.waitEnabled(QStringLiteral("ALogin")));
    }
    // Changing the password without logging in stores no profile row.
    EXPECT_TRUE(tableRows(*inst, QStringLiteral("STRSYSU.LDA"), QStringLiteral("select zh from SYSUSE")).isEmpty());

    // Log in with the new password and edit the profile on the way.
    logIn(d, newPw, QStringLiteral("Yes"));
    ASSERT_TRUE(d.waitWindow(QStringLiteral("Form4"), 10));
    EXPECT_EQ(d.text(QStringLiteral("Form4/IDname")), kAlice);
    EXPECT_TRUE(d.text(QStringLiteral("Form4/Text1")).isEmpty());
    d.setText(QStringLiteral("Form4/Text1"), QStringLiteral("  xm@example.org "));
    d.setText(QStringLiteral("Form4/Text2"), QStringLiteral(" private "));
    d.setText(QStringLiteral("Form4/Text3"), QStringLiteral("2^"));
    // Typing "^" is refused with a box, and the box is left holding "2".
    ASSERT_TRUE(d.answerBox(QStringLiteral("不能输入 ^ 符号!"), QStringLiteral("Ok")));
    EXPECT_TRUE(d.waitText(QStringLiteral("Form4/Text3"), QStringLiteral("2")));
    d.setText(QStringLiteral("Form4/Text4"), QStringLiteral(" 北京路 1 号"));
    d.choose(QStringLiteral("Form4/Combo1"), QStringLiteral("先生"));
    ASSERT_TRUE(d.click(QStringLiteral("Form4/Command1")));
    EXPECT_TRUE(d.waitWindowGone(QStringLiteral("Form4")));
    chooseStation(d, QStringLiteral("127.0.9.2"));
    ASSERT_TRUE(d.waitWindow(QStringLiteral("Form1"), 20)) << client->describe().toStdString();

    const auto rows = tableRows(*inst, QStringLiteral("STRSYSU.LDA"),
                                QStringLiteral("select LX, lxm, NL, XCW, DZ from SYSUSE"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.at(0), (QStringList{QStringLiteral("xm@example.org"), QStringLiteral("private"), QStringLiteral("2"),
                                       QStringLiteral("先生"), QStringLiteral(" 北京路 1 号")}));

    // 我的资料 shows it again; 取消 leaves it unchanged.
    ASSERT_TRUE(d.click(QStringLiteral("Form1/Command3")));
    ASSERT_TRUE(d.waitWindow(QStringLiteral("Form4")));
    EXPECT_FALSE(d.enabled(QStringLiteral("Form1")));
    EXPECT_EQ(d.text(QStringLiteral("Form4/Text1")), QStringLiteral("xm@example.org"));
    EXPECT_EQ(d.text(QStringLiteral("Form4/Text4")), QStringLiteral(" 北京路 1 号"));
    EXPECT_EQ(d.text(QStringLiteral("Form4/Combo1")), QStringLiteral("先生"));
    d.setText(QStringLiteral("Form4/Text1"), QStringLiteral("other@example.org"));
    // Form4's Command2 is 取消: the edited address is discarded. value(0) yields an empty list when
    // there is no row, so a missing row fails the comparison instead of reading past the end.
    ASSERT_TRUE(d.click(QStringLiteral("Form4/Command2")));
    EXPECT_TRUE(d.waitEnabled(QStringLiteral("Form1")));
    EXPECT_EQ(tableRows(*inst, QStringLiteral("STRSYSU.LDA"), QStringLiteral("select LX from SYSUSE")).value(0),
              QStringList{QStringLiteral("xm@example.org")});
}

} // namespace
