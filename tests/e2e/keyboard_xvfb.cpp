// The log-in on a real X display (Xvfb) with keys from the X server itself
// (xdotool): account and name come filled from the last log-in on this
// machine, the password box has the focus, the user types the password and
// presses Enter, and the station window opens; Down and Enter there choose
// the station and the main window opens. Skips when Xvfb or xdotool is not
// installed.
#include "account_sites.h"

#include <QDir>
#include <QStandardPaths>

using namespace accounttest;
using qvtest::ClientProcess;
using qvtest::DriverClient;

namespace {

const QString kAlice = QStringLiteral("A1001");
const QString kAlicePw = QStringLiteral("pw1001");
const QString kStation = QStringLiteral("127.0.9.2");

// An X server of its own on the first free display from :71.
class XServer {
public:
    ~XServer()
    {
        if (m_proc)
            qvtest::endProcess(*m_proc);
    }
    bool start(const QString &program)
    {
        for (int n = 71; n < 100; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            m_proc = std::make_unique<QProcess>();
            m_proc->setProcessChannelMode(QProcess::MergedChannels);
            m_proc->start(program, {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                                    QStringLiteral("1280x900x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!m_proc->waitForStarted(5000))
                return false;
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
            qvtest::pollUntil([&] { return QFile::exists(socket) || m_proc->state() == QProcess::NotRunning; }, 10);
            if (QFile::exists(socket) && m_proc->state() == QProcess::Running) {
                display = QStringLiteral(":%1").arg(n);
                return true;
            }
            qvtest::endProcess(*m_proc);
            m_proc.reset();
        }
        return false;
    }
    QString display;

private:
    std::unique_ptr<QProcess> m_proc;
};

// Sets an environment variable for the test's life.
class EnvFor {
public:
    EnvFor(const char *name, const QString &value) : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value.toLocal8Bit());
    }
    ~EnvFor()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// Runs xdotool on the display; its standard output, or empty on failure.
QString xdotool(const QString &program, const QString &display, const QStringList &args, bool *ok = nullptr)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForStarted(5000);
    qvtest::pollUntil([&] { return p.state() == QProcess::NotRunning; }, 20);
    if (ok)
        *ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Gives the X input focus to the shown window whose title contains the text.
bool focusWindow(const QString &program, const QString &display, const QString &title)
{
    bool ok = false;
    const QString ids = xdotool(program, display, {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                                   QStringLiteral("--name"), title}, &ok);
    if (!ok || ids.isEmpty())
        return false;
    xdotool(program, display, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), ids.split(QLatin1Char('\n')).last()}, &ok);
    return ok;
}

// The account's row as a log-in on this machine leaves it.
bool rememberLogIn(const qvtest::Installation &inst, const QString &account, const QString &name)
{
    bool ok = false;
    const QString conn = QStringLiteral("keyboard-sysuse");
    {
        QSqlDatabase db = qv::openDbPath(inst.file(QStringLiteral("STRSYSU.LDA")), conn);
        QSqlQuery q(db);
        q.prepare(QStringLiteral("insert into SYSUSE (zh, YHM, yhmm) values (?, ?, ?)"));
        q.addBindValue(account);
        q.addBindValue(name);
        q.addBindValue(QStringLiteral("********"));
        ok = db.isOpen() && q.exec();
    }
    qv::closeConnection(conn);
    return ok;
}

TEST(KeyboardOnX, TypedPasswordAndEnterReachTheStationWindow)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xdo = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb.isEmpty() || xdo.isEmpty())
        GTEST_SKIP() << "needs Xvfb and xdotool (scripts/setup.sh installs them)";

    Sites sites;
    const QString failed = sites.start({{kAlice, kAlicePw, QStringLiteral("爱丽丝")}},
                                       {{QStringLiteral("S0001"), QStringLiteral("一号网吧"), kStation, QStringLiteral("北京")}});
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    auto inst = install(sites, QStringLiteral("127.0.9.64"));
    ASSERT_TRUE(inst->ok()) << inst->error().toStdString();
    ASSERT_TRUE(rememberLogIn(*inst, kAlice, QStringLiteral("小明")));

    XServer x;
    ASSERT_TRUE(x.start(xvfb)) << "Xvfb did not start";
    EnvFor qpa("QV_CLIENT_QPA", QStringLiteral("xcb"));
    EnvFor display("DISPLAY", x.display);
    ClientProcess client(inst->dir());
    ASSERT_TRUE(client.start()) << client.describe().toStdString();
    DriverClient &d = client.driver();
    ASSERT_TRUE(d.waitWindow(QStringLiteral("ALogin"), 30)) << client.describe().toStdString();

    // Account and name come filled; the password box has the focus.
    EXPECT_EQ(d.text(QStringLiteral("ALogin/IDname")), kAlice);
    EXPECT_EQ(d.text(QStringLiteral("ALogin/txtUserName")), QStringLiteral("小明"));
    EXPECT_EQ(d.get(QStringLiteral("ALogin")).value(QStringLiteral("focusControl")).toString(), QStringLiteral("IDpassWord"));

    ASSERT_TRUE(focusWindow(xdo, x.display, QStringLiteral("登入窗口")));
    ASSERT_TRUE(qvtest::pollUntil([&] { return d.get(QStringLiteral("ALogin/IDpassWord")).value(QStringLiteral("focus")).toBool(); }, 10));
    bool ok = false;
    xdotool(xdo, x.display, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), kAlicePw}, &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(d.waitText(QStringLiteral("ALogin/IDpassWord"), kAlicePw));
    xdotool(xdo, x.display, {QStringLiteral("key"), QStringLiteral("Return")}, &ok);
    ASSERT_TRUE(ok);

    // The site checks the password; a user without a profile is asked first.
    ASSERT_TRUE(qvtest::pollUntil([&] {
        if (d.visible(QStringLiteral("Form6")))
            return true;
        if (!d.pendingBoxes().isEmpty())
            d.answerBox(QStringLiteral("你现在是不是要编缉个人信息？"), QStringLiteral("No"), 1);
        return false;
    }, 30)) << client.describe().toStdString();

    // Down and Enter on the station list: the main window.
    ASSERT_TRUE(qvtest::pollUntil([&] { return qvtest::stationRow(d, kStation) >= 0; }, 10));
    ASSERT_TRUE(focusWindow(xdo, x.display, QStringLiteral("游戏站名窗")));
    ASSERT_TRUE(qvtest::pollUntil([&] { return d.get(QStringLiteral("Form6/GLIST1")).value(QStringLiteral("focus")).toBool(); }, 10));
    xdotool(xdo, x.display, {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")}, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(d.waitWindow(QStringLiteral("Form1"), 30)) << client.describe().toStdString();
}

} // namespace
