// The qelvara-gateway program itself: its command line, a registration and a
// relay through it, the friend-data store across a restart of the process,
// the admin lock command, and a clean stop on SIGTERM.
//
// Addresses 127.0.7.x, ports 27400-27499.
#include "qvtest.h"

#include "admin_line.h"
#include "platform/wait.h"

#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Each test launches the gateway from this path under qvtest::buildDir(); a missing binary makes
// startGateway fail at waitForStarted.
QString gatewayProgram()
{
    return qvtest::buildDir() + QStringLiteral("/servers/qelvara-gateway");
}

// A raw TCP client bound to a chosen 127.0.7.x source address, so that the address the gateway
// sees matches the one given in a registration. Every byte read piles up in `all`, and nothing is
// ever removed from it.
struct Client {
    explicit Client(const char *local, quint16 port, const char *server = "127.0.7.30")
    {
        socket.bind(QHostAddress(QString::fromLatin1(local)), 0);
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { all += socket.readAll(); });
        socket.connectToHost(QHostAddress(QString::fromLatin1(server)), port);
        // Records whether the connection came up within waitUntil's limit. Callers assert it
        // before relying on the socket.
        connected = qv::waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 5);
    }
    void send(const QByteArray &b)
    {
        socket.write(b);
        // Writes what it can at once instead of waiting for a later pass of the event loop.
        socket.flush();
    }
    bool waitFor(const QByteArray &expected)
    {
        // Searches everything received so far. A message split across reads still matches, and an
        // earlier message does not stop a later one from matching.
        return qv::waitUntil([&] { return all.contains(expected); }, 5);
    }
    bool waitClosed()
    {
        // Used where the gateway is expected to end the connection: after a store message, and
        // after the process stops.
        return qv::waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5);
    }
    QTcpSocket socket;
    QByteArray all;
    bool connected = false;
};

// Runs at most one gateway process at a time. m_dir outlives both runs, so the store file survives
// a restart.
class GatewayProcess : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Kills a gateway left running by a failed assertion, so it does not keep holding its
        // ports.
        if (m_proc && m_proc->state() != QProcess::NotRunning) {
            m_proc->kill();
            m_proc->waitForFinished(5000);
        }
    }

    bool startGateway(const QStringList &args)
    {
        m_output.clear();
        m_proc = std::make_unique<QProcess>();
        // With merged channels, the listening line and any error text end up in m_output whichever
        // stream they are printed on.
        m_proc->setProcessChannelMode(QProcess::MergedChannels);
        m_proc->start(gatewayProgram(), args);
        if (!m_proc->waitForStarted(5000))
            return false;
        // Ready once it prints its listening line.
        return qv::waitUntil([&] {
            m_output += m_proc->readAll();
            return m_output.contains("listening on") || m_proc->state() == QProcess::NotRunning;
        }, 10) && m_output.contains("listening on");
    }

    QByteArray admin(quint16 port, const QByteArray &line)
    {
        return qvtest::adminLine(QHostAddress(QStringLiteral("127.0.7.30")), port, line);
    }

    bool stopGateway()
    {
        // Success needs a normal exit with code 0 within 5000 ms. The final output is kept for
        // failure messages.
        m_proc->terminate();   // SIGTERM
        const bool ok = m_proc->waitForFinished(5000);
        m_output += m_proc->readAll();
        return ok && m_proc->exitStatus() == QProcess::NormalExit && m_proc->exitCode() == 0;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_proc;
    QByteArray m_output;
};

} // namespace

TEST_F(GatewayProcess, RelaysLocksAndStoresAcrossRestart)
{
    // The store lives in m_dir, and both starts use the same args, so the restarted gateway opens
    // the same file.
    const QString store = m_dir.filePath(QStringLiteral("station.sqlite"));
    const QStringList args = {QStringLiteral("--listen"), QStringLiteral("127.0.7.30:27401"),
                              QStringLiteral("--store"), store,
                              QStringLiteral("--admin"), QStringLiteral("127.0.7.30:27402")};
    ASSERT_TRUE(startGateway(args)) << m_output.constData();
    EXPECT_TRUE(m_output.contains("127.0.7.30:27401")) << m_output.constData();

    Client a("127.0.7.31", 27401);
    ASSERT_TRUE(a.connected);
    a.send("GIPDEMO1;127.0.7.31;Alice;1");
    // DEMO1's welcome must arrive before DEMO2 registers, so DEMO2's welcome is sure to carry
    // DEMO1's roster entry with relay 127.0.7.30.
    ASSERT_TRUE(a.waitFor("GET127.0.7.30-"));
    Client b("127.0.7.32", 27401);
    ASSERT_TRUE(b.connected);
    b.send("GIPDEMO2;127.0.7.32;Bob;1");
    ASSERT_TRUE(b.waitFor("GET127.0.7.30-QV!01LSTDEMO1!127.0.7.31;Alice;127.0.7.30-(DEMO2"));
    ASSERT_TRUE(a.waitFor("QV!01LSTDEMO2!127.0.7.32;Bob;127.0.7.30-(DEMO1"));
    a.send("QV!01!!!DEMO1127.0.7.31;Alice:(x)hello(DEMO2");
    ASSERT_TRUE(b.waitFor("QV!01!!!DEMO1127.0.7.31;Alice:(x)hello(DEMO2"));

    // The admin line answers on its own port. The lock notice goes to DEMO2's socket.
    EXPECT_EQ(admin(27402, "LOCK DEMO2 1"), QByteArray("OK 1"));
    ASSERT_TRUE(b.waitFor("SYSTEM-LOCK-!!!1"));
    EXPECT_EQ(admin(27402, "LIST"), QByteArray("OK 2 DEMO1 DEMO2"));

    // An unregistered client sends a store message, and the gateway closes the connection after
    // taking it.
    Client s("127.0.7.33", 27401);
    s.send("SFDAT1DEMO1FRND1^Name^20^M^1^a@b^100^Addr\r\nPage\r\n^^^");
    ASSERT_TRUE(s.waitClosed());

    ASSERT_TRUE(stopGateway()) << m_output.constData();
    EXPECT_TRUE(a.waitClosed());

    ASSERT_TRUE(startGateway(args)) << m_output.constData();
    Client r("127.0.7.33", 27401);
    ASSERT_TRUE(r.connected);
    r.send("SFDAT2DEMO1");
    // Waits for the read-back terminator first, since the answer may arrive over several reads.
    ASSERT_TRUE(r.waitFor("\n\r\r"));
    // The stored lines come back separated by "\n", not the "\r\n" they were stored with.
    EXPECT_EQ(r.all, QByteArray("SFDAT2DEMO1\nFRND1^Name^20^M^1^a@b^100^Addr\nPage\n\r\r"));
    Client n("127.0.7.33", 27401);
    n.send("SFDAT2DEMO2");
    // DEMO2 never stored anything.
    ASSERT_TRUE(n.waitFor("***NOFILE"));
    ASSERT_TRUE(stopGateway()) << m_output.constData();
}

TEST_F(GatewayProcess, CommandLineErrors)
{
    struct Case {
        QStringList args;
        int exitCode;
        const char *says;
    };
    const QList<Case> cases = {
        {{QStringLiteral("--listen"), QStringLiteral("not-an-address:1")}, 2, "bad --listen"},
        {{QStringLiteral("--listen"), QStringLiteral("127.0.7.30:99999")}, 2, "bad --listen"},
        {{QStringLiteral("--listen"), QStringLiteral("127.0.7.30:27410"), QStringLiteral("--admin"),
          QStringLiteral("127.0.7.30")}, 2, "bad --admin"},
        {{QStringLiteral("--listen"), QStringLiteral("127.0.7.30:27411"), QStringLiteral("--admin"),
          QStringLiteral("0.0.0.0:27412"), QStringLiteral("--store"),
          m_dir.filePath(QStringLiteral("x.sqlite"))}, 1, "loopback"},
        {{QStringLiteral("--listen"), QStringLiteral("127.0.7.30:27413"), QStringLiteral("--store"),
          QStringLiteral("/nonexistent-dir/x.sqlite")}, 1, "cannot open store"},
    };
    for (const Case &c : cases) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(gatewayProgram(), c.args);
        // Each case must exit on its own. A gateway that started listening instead fails here
        // after 10000 ms.
        ASSERT_TRUE(p.waitForFinished(10000)) << c.says;
        const QByteArray out = p.readAll();
        EXPECT_EQ(p.exitCode(), c.exitCode) << c.says << ": " << out.constData();
        EXPECT_TRUE(out.contains(c.says)) << out.constData();
    }
}

TEST_F(GatewayProcess, DefaultStoreName)
{
    QProcess p;
    p.setWorkingDirectory(m_dir.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(gatewayProgram(), {QStringLiteral("--listen"), QStringLiteral("127.0.7.35:27420")});
    ASSERT_TRUE(p.waitForStarted(5000));
    QByteArray out;
    ASSERT_TRUE(qv::waitUntil([&] {
        out += p.readAll();
        return out.contains("listening on") || p.state() == QProcess::NotRunning;
    }, 10));
    EXPECT_TRUE(out.contains("qelvara-gateway-127.0.7.35-27420.sqlite")) << out.constData();
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitCode(), 0);
    // The file exists after a SIGTERM stop with exit code 0.
    EXPECT_TRUE(QFile::exists(m_dir.filePath(QStringLiteral("qelvara-gateway-127.0.7.35-27420.sqlite"))));
}
