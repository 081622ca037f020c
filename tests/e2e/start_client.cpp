// Start-up of real client processes in loopback installations, driven through
// the test driver: the login window, the refused second copy, the question
// when the probe host does not answer, and the log viewer.
#include "client_process.h"
#include "driver_client.h"

#include "platform/gbk.h"
#include "platform/text.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace qvtest;

namespace {

const QString kLogHeader = QStringLiteral("**********日志文件***************");

// One client address and one probe address per test, so that the tests of
// this program never meet each other's sockets.
struct Addresses {
    QString client;
    QString probe;
};

#define D_OK(x) ASSERT_TRUE(x) << d.lastError().toStdString() << "\n" << client.describe().toStdString()

class StartClient : public ::testing::Test {
protected:
    // An installation whose probe host is addr.probe on a free port; the
    // scanner is off (the start-up tests need no neighbours).
    std::unique_ptr<Installation> install(const Addresses &addr, const QString &user = QString())
    {
        m_port = freePort(addr.probe);
        EXPECT_GT(m_port, 0);
        InstallOptions o;
        o.loopback = addr.client;
        o.home = addr.probe;
        o.probe = addr.probe;
        o.homePort = m_port;
        o.user = user;
        auto inst = std::make_unique<Installation>(o);
        EXPECT_TRUE(inst->ok()) << inst->error().toStdString();
        if (inst->ok()) {
            EXPECT_TRUE(inst->editSettings([](qv::Settings &s) { s.scanEnabled = false; })) << inst->error().toStdString();
        }
        return inst;
    }
    int port() const { return m_port; }

    // Installs, lets the probe host answer and starts a client that comes
    // up to its login window.
    void startAtLogin(const Addresses &addr, const QString &user = QString())
    {
        m_inst = install(addr, user);
        ASSERT_TRUE(m_inst->ok());
        ASSERT_TRUE(m_probe.listen(addr.probe, port()));
        m_client = std::make_unique<ClientProcess>(m_inst->dir());
        ASSERT_TRUE(m_client->start()) << m_client->describe().toStdString();
        ASSERT_TRUE(m_client->driver().waitWindow(QStringLiteral("ALogin"), 60))
            << m_client->driver().lastError().toStdString() << "\n" << m_client->describe().toStdString();
    }

    std::unique_ptr<Installation> m_inst;
    ProbeHost m_probe;
    std::unique_ptr<ClientProcess> m_client;

private:
    int m_port = 0;
};

TEST_F(StartClient, ShowsTheLoginWindowWithFormOneLoadedHidden)
{
    const Addresses addr{QStringLiteral("127.0.4.1"), QStringLiteral("127.0.4.201")};
    ASSERT_NO_FATAL_FAILURE(startAtLogin(addr));
    Installation *inst = m_inst.get();
    ClientProcess &client = *m_client;
    DriverClient &d = client.driver();
    EXPECT_GE(m_probe.accepted(), 1);
    // The login window's activation hides the splash and loads Form1 hidden.
    D_OK(d.waitWindowGone(QStringLiteral("ST"), 10));
    D_OK(d.waitFor({{QStringLiteral("path"), QStringLiteral("Form1")}, {QStringLiteral("exists"), true}}, 10));
    EXPECT_FALSE(d.visible(QStringLiteral("Form1")));
    EXPECT_FALSE(d.windowNames().contains(QStringLiteral("Form1")));
    EXPECT_TRUE(d.pendingBoxes().isEmpty());
    // The identity read back from LDSYS.DAT fills the address list.
    EXPECT_EQ(d.text(QStringLiteral("ALogin/Combo1")), addr.client);
    EXPECT_TRUE(d.checked(QStringLiteral("ALogin/Check1")));
    EXPECT_FALSE(d.enabled(QStringLiteral("ALogin/Check1")));
    EXPECT_FALSE(d.enabled(QStringLiteral("ALogin/Combo2")));
    // Nobody has logged in here yet: account and display name are empty.
    EXPECT_TRUE(d.text(QStringLiteral("ALogin/IDname")).isEmpty());
    EXPECT_TRUE(d.text(QStringLiteral("ALogin/txtUserName")).isEmpty());
    EXPECT_TRUE(inst->read(QStringLiteral("LDSYS.DAT")).startsWith("hip.htm\r\n*HTMEND\r\n"));
    // The event log was made afresh with its header line.
    EXPECT_TRUE(inst->read(QStringLiteral("RZ.DAT")).startsWith(qv::toGbk(kLogHeader) + "\r\n"));
}

// An installation made with a recorded user comes up with its account and
// display name filled in; a typed account brings the display name of its
// last log-in into an empty name box.
TEST_F(StartClient, RecordedUserComesUpFilledAndTheNameFollowsTheAccount)
{
    const Addresses addr{QStringLiteral("127.0.4.6"), QStringLiteral("127.0.4.206")};
    ASSERT_NO_FATAL_FAILURE(startAtLogin(addr, QStringLiteral("A1001:小明")));
    ClientProcess &client = *m_client;
    DriverClient &d = client.driver();
    EXPECT_EQ(d.text(QStringLiteral("ALogin/IDname")), QStringLiteral("A1001"));
    EXPECT_EQ(d.text(QStringLiteral("ALogin/txtUserName")), QStringLiteral("小明"));
    EXPECT_TRUE(d.text(QStringLiteral("ALogin/IDpassWord")).isEmpty());

    struct Case {
        const char *account;
        const char *name;
    };
    const Case cases[] = {{"B2002", ""}, {"A100", ""}, {"A1001", "小明"}};
    D_OK(d.setText(QStringLiteral("ALogin/txtUserName"), QString()));
    for (const Case &c : cases) {
        D_OK(d.setText(QStringLiteral("ALogin/IDname"), QString::fromLatin1(c.account)));
        EXPECT_EQ(d.text(QStringLiteral("ALogin/txtUserName")), QString::fromUtf8(c.name)) << c.account;
    }
    EXPECT_TRUE(d.pendingBoxes().isEmpty());
}

TEST_F(StartClient, SecondCopyIsRefusedAndLeavesTheLogAlone)
{
    const Addresses addr{QStringLiteral("127.0.4.2"), QStringLiteral("127.0.4.202")};
    ASSERT_NO_FATAL_FAILURE(startAtLogin(addr));
    Installation *inst = m_inst.get();
    ClientProcess &client = *m_client;
    DriverClient &d = client.driver();

    const QString logPath = inst->file(QStringLiteral("RZ.DAT"));
    const QByteArray logBefore = inst->read(QStringLiteral("RZ.DAT"));
    const QDateTime logTime = QFileInfo(logPath).lastModified();
    ASSERT_FALSE(logBefore.isEmpty());

    ClientProcess second(inst->dir());
    ASSERT_TRUE(second.start()) << second.describe().toStdString();
    DriverClient &d2 = second.driver();
    const std::optional<BoxInfo> box = d2.waitBox(QStringLiteral("已在运行了!"), 30);
    ASSERT_TRUE(box) << d2.lastError().toStdString() << "\n" << second.describe().toStdString();
    EXPECT_EQ(box->text, QStringLiteral("已在运行了!"));
    EXPECT_TRUE(d2.windowNames().isEmpty()) << d2.windowNames().join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(d2.answer(QStringLiteral("Ok"))) << d2.lastError().toStdString();
    ASSERT_TRUE(second.waitExit(20)) << second.describe().toStdString();
    EXPECT_FALSE(second.crashed());
    EXPECT_NE(second.exitCode(), 0);

    EXPECT_EQ(inst->read(QStringLiteral("RZ.DAT")), logBefore);
    EXPECT_EQ(QFileInfo(logPath).lastModified(), logTime);
    // The first copy runs on, undisturbed.
    EXPECT_TRUE(client.running());
    EXPECT_TRUE(d.windowNames().contains(QStringLiteral("ALogin"))) << d.lastError().toStdString();
}

TEST_F(StartClient, NoAnswerFromTheProbeHostAsksAndNoEndsTheProcess)
{
    const Addresses addr{QStringLiteral("127.0.4.3"), QStringLiteral("127.0.4.203")};
    auto inst = install(addr);
    ASSERT_TRUE(inst->ok());
    // Nobody answers: the question comes after the whole wait.
    ASSERT_TRUE(inst->editSettings([](qv::Settings &s) { s.networkWaitSeconds = 1; }));

    ClientProcess client(inst->dir());
    ASSERT_TRUE(client.start()) << client.describe().toStdString();
    DriverClient &d = client.driver();
    const std::optional<BoxInfo> box = d.waitBox(QStringLiteral("网未连上，是否等待？"), 60);
    ASSERT_TRUE(box) << d.lastError().toStdString() << "\n" << client.describe().toStdString();
    EXPECT_EQ(box->buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
    EXPECT_FALSE(d.windowNames().contains(QStringLiteral("ALogin")));
    ASSERT_TRUE(d.answer(QStringLiteral("No"), box->id)) << d.lastError().toStdString();
    ASSERT_TRUE(client.waitExit(20)) << client.describe().toStdString();
    EXPECT_FALSE(client.crashed());
    EXPECT_EQ(client.exitCode(), 0);
}

TEST_F(StartClient, YesWaitsAgainAndTheLoginWindowComesWhenTheHostAnswers)
{
    const Addresses addr{QStringLiteral("127.0.4.4"), QStringLiteral("127.0.4.204")};
    auto inst = install(addr);
    ASSERT_TRUE(inst->ok());
    // Long enough for the second try, where the host answers at once.
    ASSERT_TRUE(inst->editSettings([](qv::Settings &s) { s.networkWaitSeconds = 3; }));

    ClientProcess client(inst->dir());
    ASSERT_TRUE(client.start()) << client.describe().toStdString();
    DriverClient &d = client.driver();
    D_OK(d.waitBox(QStringLiteral("网未连上，是否等待？"), 60));
    // The host comes up while the question is open; Yes tries again.
    ProbeHost probe;
    ASSERT_TRUE(probe.listen(addr.probe, port()));
    D_OK(d.answer(QStringLiteral("Yes")));
    D_OK(d.waitWindow(QStringLiteral("ALogin"), 60));
    EXPECT_GE(probe.accepted(), 1);
    EXPECT_EQ(d.boxHistory().size(), 1);
}

TEST_F(StartClient, LogViewerShowsTheEventLog)
{
    const Addresses addr{QStringLiteral("127.0.4.5"), QStringLiteral("127.0.4.205")};
    ASSERT_NO_FATAL_FAILURE(startAtLogin(addr));
    Installation *inst = m_inst.get();
    ClientProcess &client = *m_client;
    DriverClient &d = client.driver();
    D_OK(d.waitFor({{QStringLiteral("path"), QStringLiteral("Form1/Label6")}, {QStringLiteral("exists"), true}}, 10));
    EXPECT_EQ(d.text(QStringLiteral("Form1/Label6")), QStringLiteral("->双击查看日志"));

    // Form1 is still hidden before login: the double click is forced.
    D_OK(d.dblclick(QStringLiteral("Form1/Label6"), true));
    D_OK(d.waitWindow(QStringLiteral("RZ"), 10));
    EXPECT_EQ(d.caption(QStringLiteral("RZ")), QStringLiteral("日志窗口"));
    EXPECT_EQ(d.fg(QStringLiteral("Form1/Label6")), QStringLiteral("#000000"));

    QString expected;
    for (const QString &line : qv::readLines(qv::fromGbk(inst->read(QStringLiteral("RZ.DAT")))))
        expected += line + QLatin1Char('\n');
    ASSERT_TRUE(expected.startsWith(kLogHeader + QLatin1Char('\n')));
    D_OK(d.waitText(QStringLiteral("RZ/Text1"), expected, 5));

    D_OK(d.click(QStringLiteral("RZ/Command1")));
    D_OK(d.waitWindowGone(QStringLiteral("RZ"), 10));
    EXPECT_EQ(d.text(QStringLiteral("RZ/Text1")), QString());
}

} // namespace
