// Keyboard use of the windows, with real key events through the test driver
// against the reference home site and gateway: Enter presses a window's main
// button (the request goes out), Esc its cancel or close button, Enter on a
// row does what a double click does, the focus starts in the first box to
// fill, Tab follows the order the controls are seen, and a held Enter or an
// Enter while a press is still running does not press a second time.
#include "account_sites.h"

#include <functional>

using namespace accounttest;
using qvtest::ClientProcess;
using qvtest::DriverClient;

namespace {

const QString kAlice = QStringLiteral("A1001");
const QString kAlicePw = QStringLiteral("pw1001");
const QString kBob = QStringLiteral("A1002");
const QString kStation = QStringLiteral("127.0.9.2");

QString focusIn(DriverClient &d, const QString &window)
{
    return d.get(window).value(QStringLiteral("focusControl")).toString();
}

int boxesWith(DriverClient &d, const QString &text)
{
    int n = 0;
    for (const auto &b : d.boxHistory())
        n += b.text.contains(text) ? 1 : 0;
    return n;
}

// One row of the table: where the key goes, which key, and what must follow.
struct KeyCase {
    const char *what;
    std::function<void(DriverClient &)> before;  // brings the window up
    QString path;                                // window or control the key goes to
    QString key;
    std::function<void(DriverClient &)> after;   // asserts what happened
};

void run(DriverClient &d, const std::vector<KeyCase> &cases)
{
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before)
            c.before(d);
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_TRUE(d.key(c.path, c.key)) << d.lastError().toStdString();
        c.after(d);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

class KeyboardWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString failed = sites.start(
            {{kAlice, kAlicePw, QStringLiteral("爱丽丝")}, {kBob, QStringLiteral("pw1002"), QStringLiteral("鲍勃")}},
            {{QStringLiteral("S0001"), QStringLiteral("一号网吧"), kStation, QStringLiteral("北京")}});
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }
    Sites sites;
};

TEST_F(KeyboardWindows, EnterAndEscInEveryWindowFromLogInToTheMainWindow)
{
    auto inst = install(sites, QStringLiteral("127.0.9.61"));
    ASSERT_TRUE(inst->ok()) << inst->error().toStdString();
    // A found user, so that the main window's grid has a row to press.
    ASSERT_TRUE(addFoundUsers(*inst, {{QStringLiteral("127.0.9.62"), QStringLiteral("鲍勃"), kBob, QString()}}));
    ClientProcess client(inst->dir());
    ASSERT_TRUE(client.start()) << client.describe().toStdString();
    DriverClient &d = client.driver();
    ASSERT_TRUE(d.waitWindow(QStringLiteral("ALogin"), 30)) << client.describe().toStdString();

    // Nothing logged in on this machine yet: the account box is the first to fill.
    EXPECT_EQ(focusIn(d, QStringLiteral("ALogin")), QStringLiteral("IDname"));

    const auto shown = [](const QString &w) {
        return [w](DriverClient &c) { EXPECT_TRUE(c.waitWindow(w)) << w.toStdString(); };
    };
    const auto gone = [](const QString &w, const QString &back = QString()) {
        return [w, back](DriverClient &c) {
            EXPECT_TRUE(c.waitWindowGone(w)) << w.toStdString();
            if (!back.isEmpty())
                EXPECT_TRUE(c.waitEnabled(back)) << back.toStdString();
        };
    };
    const auto answered = [](const QString &box, const QString &button = QStringLiteral("Ok")) {
        return [box, button](DriverClient &c) {
            EXPECT_TRUE(c.answerBox(box, button, 20)) << box.toStdString() << " " << c.lastError().toStdString();
        };
    };

    const auto openBoard = [](DriverClient &c) {
        ASSERT_TRUE(c.chooseRow(QStringLiteral("Form1/GLIST1"), gridRow(c, kBob)));
        ASSERT_TRUE(c.waitWindow(QStringLiteral("Form2")));
        ASSERT_TRUE(c.click(QStringLiteral("Form2/Command7")));
        ASSERT_TRUE(c.waitWindow(QStringLiteral("Form13")));
    };

    const auto shownFrom = [](DriverClient &c, const QString &button, const QString &window) {
        ASSERT_TRUE(c.click(button)) << c.lastError().toStdString();
        ASSERT_TRUE(c.waitWindow(window)) << window.toStdString();
    };

    std::vector<KeyCase> cases = {
        // Tab goes row by row: account, then the address box beside it, then the password.
        {"Tab from the account box", nullptr, QStringLiteral("ALogin/IDname"), QStringLiteral("Tab"),
         [](DriverClient &c) { EXPECT_EQ(focusIn(c, QStringLiteral("ALogin")), QStringLiteral("Combo1")); }},
        {"Tab from the address box", nullptr, QStringLiteral("ALogin"), QStringLiteral("Tab"),
         [](DriverClient &c) { EXPECT_EQ(focusIn(c, QStringLiteral("ALogin")), QStringLiteral("IDpassWord")); }},
        // 密码修改: the account box has the focus, Enter is 确定修改, Esc is 关闭.
        {"Enter in the password change",
         [](DriverClient &c) {
             ASSERT_TRUE(c.click(QStringLiteral("ALogin/Command1")));
             ASSERT_TRUE(c.waitWindow(QStringLiteral("Form5")));
             EXPECT_EQ(focusIn(c, QStringLiteral("Form5")), QStringLiteral("IDname"));
         },
         QStringLiteral("Form5"), QStringLiteral("Enter"), answered(QStringLiteral("请先输入帐号、密码!"))},
        {"Esc in the password change", nullptr, QStringLiteral("Form5/Text2"), QStringLiteral("Escape"),
         gone(QStringLiteral("Form5"), QStringLiteral("ALogin"))},
        // 我 要 留 言 without a password: the anonymous board; Enter in the
        // recipient's box sends, the site stores the message.
        {"Enter in the board's recipient box",
         [](DriverClient &c) {
             ASSERT_TRUE(c.click(QStringLiteral("ALogin/command3")));
             ASSERT_TRUE(c.answerBox(QStringLiteral("如要接收留言"), QStringLiteral("Ok"), 10));
             EXPECT_EQ(focusIn(c, QStringLiteral("luyan")), QStringLiteral("Text1"));
             ASSERT_TRUE(c.type(QStringLiteral("luyan/Text1"), kAlice));
             ASSERT_TRUE(c.setText(QStringLiteral("luyan/Text3"), QStringLiteral("你好")));
         },
         QStringLiteral("luyan/Text1"), QStringLiteral("Enter"), answered(QStringLiteral("留言成功！"))},
        {"Esc on the board", nullptr, QStringLiteral("luyan"), QStringLiteral("Escape"),
         gone(QStringLiteral("luyan"), QStringLiteral("ALogin"))},
        // A help window closes with Esc and the log-in window comes back.
        {"Esc on the help",
         [](DriverClient &c) { ASSERT_TRUE(c.click(QStringLiteral("ALogin/Command4"))); ASSERT_TRUE(c.waitWindow(QStringLiteral("HELP2"))); },
         QStringLiteral("HELP2"), QStringLiteral("Escape"), gone(QStringLiteral("HELP2"), QStringLiteral("ALogin"))},
        // Enter from the name box is 确定: the site refuses a wrong password.
        {"Enter with a wrong password",
         [](DriverClient &c) { ASSERT_TRUE(qvtest::fillLogin(c, kAlice, QStringLiteral("wrong"), QStringLiteral("小明"))); },
         QStringLiteral("ALogin/txtUserName"), QStringLiteral("Enter"),
         answered(QStringLiteral("登入失败，请检查帐号和密码是否正确!"))},
        // The same from the address box beside them.
        {"Enter in the address box", nullptr, QStringLiteral("ALogin/Combo1"), QStringLiteral("Enter"),
         answered(QStringLiteral("登入失败，请检查帐号和密码是否正确!"))},
        // The right password, Enter in the password box: the site accepts
        // and the station window opens; Esc there is its 取消.
        {"Enter with the right password",
         [](DriverClient &c) {
             ASSERT_TRUE(c.waitEnabled(QStringLiteral("ALogin")));
             ASSERT_TRUE(c.setText(QStringLiteral("ALogin/IDpassWord"), kAlicePw));
         },
         QStringLiteral("ALogin/IDpassWord"), QStringLiteral("Enter"),
         [](DriverClient &c) {
             EXPECT_TRUE(c.answerBox(QStringLiteral("你现在是不是要编缉个人信息？"), QStringLiteral("No"), 30));
             EXPECT_TRUE(c.waitWindow(QStringLiteral("Form6"), 20));
         }},
        {"Esc in the station window", nullptr, QStringLiteral("Form6"), QStringLiteral("Escape"),
         [](DriverClient &c) {
             EXPECT_TRUE(c.waitWindowGone(QStringLiteral("Form6")));
             EXPECT_TRUE(c.waitWindow(QStringLiteral("ALogin")));
             EXPECT_TRUE(c.waitEnabled(QStringLiteral("ALogin")));
         }},
        // Again, and Enter on the chosen station goes on to the main window.
        {"Enter on a station row",
         [](DriverClient &c) {
             ASSERT_TRUE(c.key(QStringLiteral("ALogin/IDpassWord"), QStringLiteral("KeypadEnter")));
             ASSERT_TRUE(c.answerBox(QStringLiteral("你现在是不是要编缉个人信息？"), QStringLiteral("No"), 30));
             ASSERT_TRUE(c.waitWindow(QStringLiteral("Form6"), 20));
             ASSERT_TRUE(qvtest::pollUntil([&] { return qvtest::stationRow(c, kStation) >= 0; }, 10));
             ASSERT_TRUE(c.key(QStringLiteral("Form6/GLIST1"), QStringLiteral("Down")));
             ASSERT_EQ(c.currentRow(QStringLiteral("Form6/GLIST1")), qvtest::stationRow(c, kStation));
         },
         QStringLiteral("Form6/GLIST1"), QStringLiteral("Enter"), shown(QStringLiteral("Form1"))},
        // Enter on a row of the user grid opens the pop-up as a press does;
        // Esc puts it away.
        {"Enter on a user row",
         [](DriverClient &c) {
             ASSERT_TRUE(c.click(QStringLiteral("Form1/Command9")));
             ASSERT_TRUE(qvtest::pollUntil([&] { return gridRow(c, kBob) >= 0; }, 10));
             ASSERT_TRUE(c.key(QStringLiteral("Form1/GLIST1"), QStringLiteral("Down")));
         },
         QStringLiteral("Form1/GLIST1"), QStringLiteral("Enter"),
         [](DriverClient &c) {
             // The grid is read again every 0.9 s, which takes its current
             // row away: when that came between the two keys, again.
             EXPECT_TRUE(qvtest::pollUntil([&] {
                 if (c.waitWindow(QStringLiteral("Form2"), 0.5))
                     return true;
                 c.key(QStringLiteral("Form1/GLIST1"), QStringLiteral("Down"));
                 c.key(QStringLiteral("Form1/GLIST1"), QStringLiteral("Enter"));
                 return false;
             }, 10));
         }},
        {"Esc on the pop-up", nullptr, QStringLiteral("Form2"), QStringLiteral("Escape"), gone(QStringLiteral("Form2"))},
        // 查找网友: Enter starts the search at the site.
        {"Enter in the find-user window",
         [](DriverClient &c) {
             ASSERT_TRUE(c.chooseRow(QStringLiteral("Form1/GLIST1"), gridRow(c, kBob)));
             ASSERT_TRUE(c.waitWindow(QStringLiteral("Form2")));
             ASSERT_TRUE(c.click(QStringLiteral("Form2/Command9")));
             ASSERT_TRUE(c.waitWindow(QStringLiteral("Form15")));
             EXPECT_EQ(focusIn(c, QStringLiteral("Form15")), QStringLiteral("IDname"));
             ASSERT_TRUE(c.type(QStringLiteral("Form15/IDname"), kBob));
         },
         QStringLiteral("Form15"), QStringLiteral("Enter"),
         [](DriverClient &c) {
             ASSERT_TRUE(c.waitBox(QStringLiteral("没有找到网友"), 20));
             // Enter again while the answer is still shown: nothing more.
             EXPECT_TRUE(c.key(QStringLiteral("Form15"), QStringLiteral("Enter"), true));
             EXPECT_TRUE(c.answerBox(QStringLiteral("没有找到网友"), QStringLiteral("Ok")));
             EXPECT_TRUE(c.waitEnabled(QStringLiteral("Form15")));
             EXPECT_TRUE(c.waitNoBox());
         }},
        {"Esc in the find-user window", nullptr, QStringLiteral("Form15/IDname"), QStringLiteral("Escape"),
         [](DriverClient &c) {
             EXPECT_TRUE(c.waitWindowGone(QStringLiteral("Form15")));
             EXPECT_TRUE(c.waitEnabled(QStringLiteral("Form1")));
             EXPECT_EQ(boxesWith(c, QStringLiteral("没有找到网友")), 1);
         }},
        // 存个人数据: Enter is 存入游戏站 of the chosen group (no station is
        // chosen yet, so it says so), Esc is 关闭.
        {"Enter in the friend-data window",
         [](DriverClient &c) {
             ASSERT_TRUE(c.chooseRow(QStringLiteral("Form1/GLIST1"), gridRow(c, kBob)));
             ASSERT_TRUE(c.waitWindow(QStringLiteral("Form2")));
             ASSERT_TRUE(c.click(QStringLiteral("Form2/Command5")));
             ASSERT_TRUE(c.waitWindow(QStringLiteral("Form10")));
         },
         QStringLiteral("Form10"), QStringLiteral("Enter"),
         answered(QStringLiteral("没有选择保存站点"))},
        {"Esc in the friend-data window", nullptr, QStringLiteral("Form10"), QStringLiteral("Escape"),
         gone(QStringLiteral("Form10"), QStringLiteral("Form1"))},
        // 读入数据 of the file group opens the import window; Esc is its 取消
        // and the friend-data window takes input again.
        {"Esc in the import window",
         [](DriverClient &c) {
             ASSERT_TRUE(c.chooseRow(QStringLiteral("Form1/GLIST1"), gridRow(c, kBob)));
             ASSERT_TRUE(c.waitWindow(QStringLiteral("Form2")));
             ASSERT_TRUE(c.click(QStringLiteral("Form2/Command5")));
             ASSERT_TRUE(c.waitWindow(QStringLiteral("Form10")));
             ASSERT_TRUE(c.click(QStringLiteral("Form10/Option1")));
             ASSERT_TRUE(c.click(QStringLiteral("Form10/Command2")));
             ASSERT_TRUE(c.waitWindow(QStringLiteral("Form11")));
         },
         QStringLiteral("Form11"), QStringLiteral("Escape"), gone(QStringLiteral("Form11"), QStringLiteral("Form10"))},
        {"Esc in the friend-data window again", nullptr, QStringLiteral("Form10/Text1"), QStringLiteral("Escape"),
         gone(QStringLiteral("Form10"), QStringLiteral("Form1"))},
        // 我的资料: Enter in a box is 提交, the profile is stored and the window closes.
        {"Enter in the own profile",
         [](DriverClient &c) {
             ASSERT_TRUE(c.click(QStringLiteral("Form1/Command3")));
             ASSERT_TRUE(c.waitWindow(QStringLiteral("Form4")));
             // Into the box first: leaving the account boxes reads the profile again.
             ASSERT_TRUE(c.focus(QStringLiteral("Form4/Text1")));
             ASSERT_TRUE(c.setText(QStringLiteral("Form4/Text1"), QStringLiteral("alice@example.org")));
         },
         QStringLiteral("Form4/Text1"), QStringLiteral("Enter"),
         [&inst, gone](DriverClient &c) {
             gone(QStringLiteral("Form4"), QStringLiteral("Form1"))(c);
             EXPECT_EQ(tableRows(*inst, QStringLiteral("STRSYSU.LDA"), QStringLiteral("select LX from SYSUSE")),
                       QList<QStringList>{{QStringLiteral("alice@example.org")}});
         }},
        {"Esc in the own profile",
         [](DriverClient &c) {
             ASSERT_TRUE(c.click(QStringLiteral("Form1/Command3")));
             ASSERT_TRUE(c.waitWindow(QStringLiteral("Form4")));
         },
         QStringLiteral("Form4"), QStringLiteral("Escape"), gone(QStringLiteral("Form4"), QStringLiteral("Form1"))},
        // The card windows: Esc is 取消 of the viewer, 退出 of the pictures.
        {"Esc in the card viewer",
         [shownFrom](DriverClient &c) { shownFrom(c, QStringLiteral("Form1/CmdReadCards"), QStringLiteral("Form9")); },
         QStringLiteral("Form9"), QStringLiteral("Escape"), gone(QStringLiteral("Form9"), QStringLiteral("Form1"))},
        {"Esc in the card workshop",
         [shownFrom](DriverClient &c) { shownFrom(c, QStringLiteral("Form1/CmdSendCard"), QStringLiteral("Form8W")); },
         QStringLiteral("Form8W"), QStringLiteral("Escape"), gone(QStringLiteral("Form8W"), QStringLiteral("Form1"))},
        {"Esc in the icon window",
         [shownFrom](DriverClient &c) { shownFrom(c, QStringLiteral("Form1/CmdSendIcon"), QStringLiteral("Form7")); },
         QStringLiteral("Form7"), QStringLiteral("Escape"), gone(QStringLiteral("Form7"), QStringLiteral("Form1"))},
        // 信息管理: Esc is 关闭; Enter in the keyword box (usable once 自定义搜索信息
        // is chosen) is 开始查找信息: the board goes and the search runs.
        {"Esc on the information board",
         [openBoard](DriverClient &c) { openBoard(c); }, QStringLiteral("Form13"), QStringLiteral("Escape"),
         gone(QStringLiteral("Form13"), QStringLiteral("Form1"))},
        {"Enter in the information board's keyword box",
         [openBoard](DriverClient &c) {
             openBoard(c);
             ASSERT_TRUE(c.click(QStringLiteral("Form13/Option2")));
             ASSERT_TRUE(c.setText(QStringLiteral("Form13/Text2"), QStringLiteral("网吧")));
         },
         QStringLiteral("Form13/Text2"), QStringLiteral("Enter"),
         [](DriverClient &c) {
             EXPECT_TRUE(c.waitWindowGone(QStringLiteral("Form13")));
             // No board server runs here: the search tries and says so.
             EXPECT_TRUE(c.answerBox(QStringLiteral("在搜索信息中发生错误。"), QStringLiteral("Ok"), 30));
         }},
    };
    run(d, cases);
}

// A held Enter or Esc is one press; Esc in the log-in window ends the program
// as 取消 does.
TEST_F(KeyboardWindows, HeldKeysPressOnceAndEscEndsTheLogIn)
{
    auto inst = install(sites, QStringLiteral("127.0.9.63"));
    ASSERT_TRUE(inst->ok()) << inst->error().toStdString();
    ClientProcess client(inst->dir());
    ASSERT_TRUE(client.start()) << client.describe().toStdString();
    DriverClient &d = client.driver();
    ASSERT_TRUE(d.waitWindow(QStringLiteral("ALogin"), 30)) << client.describe().toStdString();

    ASSERT_TRUE(d.click(QStringLiteral("ALogin/Command1")));
    ASSERT_TRUE(d.waitWindow(QStringLiteral("Form5")));
    // Enter held on 确定修改 with empty boxes: one complaint, not four.
    ASSERT_TRUE(d.key(QStringLiteral("Form5/Command1"), QStringLiteral("Enter"), false, 3));
    ASSERT_TRUE(d.answerBox(QStringLiteral("请先输入帐号、密码!"), QStringLiteral("Ok")));
    // Esc held: the window closes once and the log-in window is back.
    ASSERT_TRUE(d.key(QStringLiteral("Form5"), QStringLiteral("Escape"), false, 3));
    ASSERT_TRUE(d.waitWindowGone(QStringLiteral("Form5")));
    EXPECT_TRUE(d.waitEnabled(QStringLiteral("ALogin")));
    EXPECT_TRUE(d.waitNoBox(1));
    EXPECT_EQ(boxesWith(d, QStringLiteral("请先输入帐号、密码!")), 1);

    // Esc in the log-in window is its 取消: the program ends normally.
    ASSERT_TRUE(d.key(QStringLiteral("ALogin/IDname"), QStringLiteral("Escape")));
    EXPECT_TRUE(client.waitExit(20)) << client.describe().toStdString();
    EXPECT_EQ(client.exitCode(), 0);
}

} // namespace
