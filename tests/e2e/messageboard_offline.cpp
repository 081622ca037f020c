// The offline message board between two clients and the reference home
// site: messages left anonymously and signed, collected by the owner on
// another machine; nothing to collect; a refused check; the input rules.
#include "account_sites.h"

using namespace accounttest;
using qvtest::ClientProcess;

namespace {

const QString kOwner = QStringLiteral("B2001");
const QString kOwnerPw = QStringLiteral("pw2001");
const QString kWriter = QStringLiteral("C3001");
const QString kWriterPw = QStringLiteral("pw3001");

// Each test gets a new Sites object; SetUp asserts the homesite server program is found, adds both
// accounts and starts the home site, and a fatal failure there skips the test body.
class MessageBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(serverProgram(QStringLiteral("qelvara-homesite")).isEmpty());
        ASSERT_TRUE(sites.addUser(kOwner, kOwnerPw, QStringLiteral("主人")));
        ASSERT_TRUE(sites.addUser(kWriter, kWriterPw, QStringLiteral("写手")));
        ASSERT_TRUE(sites.startHome()) << sites.home.output().toStdString();
    }
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function; the
    // client is returned even when start or the ALogin wait failed, so later driver calls fail in
    // the test.
    std::unique_ptr<ClientProcess> startClient(qvtest::Installation &inst)
    {
        auto c = std::make_unique<ClientProcess>(inst.dir());
        EXPECT_TRUE(c->start()) << c->describe().toStdString();
        EXPECT_TRUE(c->driver().waitWindow(QStringLiteral("ALogin"), 30)) << c->describe().toStdString();
        return c;
    }
    // 我要留言 with the account and password typed (both empty: anonymous).
    void openBoard(qvtest::DriverClient &d, const QString &account, const QString &password)
    {
        // The login fields are filled before 我要留言 is clicked; with an empty account the client
        // shows a notice that must be answered Ok before luyan opens.
        d.setText(QStringLiteral("ALogin/IDname"), account);
        d.setText(QStringLiteral("ALogin/IDpassWord"), password);
        ASSERT_TRUE(d.click(QStringLiteral("ALogin/command3")));
        if (account.isEmpty())
            ASSERT_TRUE(d.answerBox(QStringLiteral("如要接收留言请在登入窗中输入正确的帐号和密码"), QStringLiteral("Ok"), 20));
        ASSERT_TRUE(d.waitWindow(QStringLiteral("luyan"), 20));
        EXPECT_FALSE(d.enabled(QStringLiteral("ALogin")));
    }
    // Sends one message and expects exactly the given box text, whether success or refusal, then
    // waits for luyan to be enabled again so the next call starts from a usable board.
    void leave(qvtest::DriverClient &d, const QString &to, const QString &text, const QString &expected)
    {
        d.setText(QStringLiteral("luyan/Text1"), to);
        d.setText(QStringLiteral("luyan/Text3"), text);
        ASSERT_TRUE(d.click(QStringLiteral("luyan/Command1")));
        EXPECT_TRUE(d.answerBox(expected, QStringLiteral("Ok"), 30)) << expected.toStdString();
        EXPECT_TRUE(d.waitEnabled(QStringLiteral("luyan")));
    }
    // Command3 closes the board; ALogin must come back enabled, as openBoard expects it disabled
    // while the board is open.
    void closeBoard(qvtest::DriverClient &d)
    {
        ASSERT_TRUE(d.click(QStringLiteral("luyan/Command3")));
        EXPECT_TRUE(d.waitWindowGone(QStringLiteral("luyan")));
        EXPECT_TRUE(d.waitEnabled(QStringLiteral("ALogin")));
    }

    Sites sites;
};

TEST_F(MessageBoard, LeftAnonymousAndSignedCollectedByOwnerElsewhere)
{
    // Two installations on different addresses, so the owner collects on a machine other than the
    // one the messages were written on.
    auto writerInst = install(sites, QStringLiteral("127.0.9.21"));
    auto ownerInst = install(sites, QStringLiteral("127.0.9.22"));
    ASSERT_TRUE(writerInst->ok() && ownerInst->ok()) << writerInst->error().toStdString() << ownerInst->error().toStdString();
    auto writer = startClient(*writerInst);
    auto &w = writer->driver();

    // Anonymous board: "-----", collecting disabled. Blanks turn full-width.
    openBoard(w, QString(), QString());
    EXPECT_EQ(w.text(QStringLiteral("luyan/Text2")), QStringLiteral("-----"));
    EXPECT_FALSE(w.enabled(QStringLiteral("luyan/Command2")));
    // A recipient must be a whole account; an unknown one has no account.
    leave(w, QStringLiteral("B200"), QStringLiteral("x"), QStringLiteral("输入字符非法,请区分字母大小写!"));
    leave(w, QStringLiteral("B2999"), QStringLiteral("x"), QStringLiteral("没有这个帐号!"));
    // The space and newline here are checked after collection: the space arrives full-width, the
    // newline unchanged.
    leave(w, kOwner, QStringLiteral("hello there\nsecond line"), QStringLiteral("留言成功！"));
    closeBoard(w);

    // A wrong password does not open the board.
    w.setText(QStringLiteral("ALogin/IDname"), kWriter);
    w.setText(QStringLiteral("ALogin/IDpassWord"), QStringLiteral("nope"));
    ASSERT_TRUE(w.click(QStringLiteral("ALogin/command3")));
    EXPECT_TRUE(w.answerBox(QStringLiteral("登入失败，请检查帐号和密码是否正确!"), QStringLiteral("Ok"), 20));
    EXPECT_TRUE(w.waitEnabled(QStringLiteral("ALogin")));
    EXPECT_FALSE(w.visible(QStringLiteral("luyan")));

    // Signed board; the writer itself has nothing to collect.
    openBoard(w, kWriter, kWriterPw);
    // A signed board shows the writer's own account instead of "-----" and enables collecting.
    EXPECT_EQ(w.text(QStringLiteral("luyan/Text2")), kWriter);
    EXPECT_TRUE(w.enabled(QStringLiteral("luyan/Command2")));
    leave(w, kOwner, QStringLiteral("来自写手"), QStringLiteral("留言成功！"));
    // Both messages were addressed to the owner, so the writer collecting finds none.
    ASSERT_TRUE(w.click(QStringLiteral("luyan/Command2")));
    EXPECT_TRUE(w.answerBox(QStringLiteral("没有你的留言!"), QStringLiteral("Ok"), 30));
    closeBoard(w);

    // The owner collects both on another machine.
    auto owner = startClient(*ownerInst);
    auto &o = owner->driver();
    openBoard(o, kOwner, kOwnerPw);
    ASSERT_TRUE(o.click(QStringLiteral("luyan/Command2")));
    // Waits for the signed message, which was sent last; the anonymous one and the writer's
    // account are then checked in the same text.
    ASSERT_TRUE(o.waitContains(QStringLiteral("luyan/Text3"), QStringLiteral("来自写手"), 30))
        << o.text(QStringLiteral("luyan/Text3")).toStdString() << owner->describe().toStdString();
    const QString got = o.text(QStringLiteral("luyan/Text3"));
    // The blank between words is U+3000, the full-width space, while the newline stays as it was
    // typed.
    EXPECT_TRUE(got.contains(QStringLiteral("hello　there\nsecond　line"))) << got.toStdString();
    EXPECT_TRUE(got.contains(QStringLiteral("匿名"))) << got.toStdString();
    EXPECT_TRUE(got.contains(kWriter)) << got.toStdString();
    EXPECT_TRUE(o.enabled(QStringLiteral("luyan")));
    // Collected messages are gone from the site.
    ASSERT_TRUE(o.click(QStringLiteral("luyan/Command2")));
    EXPECT_TRUE(o.answerBox(QStringLiteral("没有你的留言!"), QStringLiteral("Ok"), 30));
}

} // namespace
