/*
 * Runs the client program as a separate process for tests. Installation runs it once with --setup
 * into a temporary folder, then can rewrite the settings it produced. ClientProcess starts the
 * client on a folder with a driver channel named uniquely per instance. It keeps the merged output
 * and connects the driver, giving up early if the process ends. ProbeHost only counts accepted
 * connections. freePort finds a port that could be bound at the moment of the probe.
 */
#include "client_process.h"

#include "platform/wait.h"
#include "qvtest.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace qvtest {

QString clientBinary() { return buildDir() + QStringLiteral("/qelvara"); }

static QProcessEnvironment clientEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QV_CLIENT_QPA picks the Qt platform plugin, "offscreen" by default, so the client runs
    // without a display.
    const QString platform = env.value(QStringLiteral("QV_CLIENT_QPA"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    return env;
}

int freePort(const QString &addr, int from, int to)
{
    // Start at a point that depends on the process, so that test programs
    // run side by side rarely try the same ports first.
    const int span = to - from + 1;
    // For example, from 31000 to 31099 gives span 100. With pid 12345 the start is 45, so tries
    // run from 31045 up to 31099, then wrap to 31000. It returns 0 when none can be bound.
    const int start = int(::getpid() % span);
    for (int i = 0; i < span; ++i) {
        const int port = from + (start + i) % span;
        QTcpServer probe;
        if (probe.listen(QHostAddress(addr), quint16(port))) {
            probe.close();
            return port;
        }
    }
    return 0;
}

// ---- Installation

Installation::Installation(const InstallOptions &options) : m_options(options)
{
    // On failure m_error is set and setup never runs.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot create a temporary folder");
        return;
    }
    QProcess setup;
    setup.setProcessEnvironment(clientEnvironment());
    setup.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{QStringLiteral("--setup"), dir(),
                     QStringLiteral("--loopback"), options.loopback,
                     QStringLiteral("--home"), options.home,
                     QStringLiteral("--probe"), options.probe};
    if (!options.user.isEmpty())
        args << QStringLiteral("--user") << options.user;
    setup.start(clientBinary(), args);
    // Setup gets two minutes. On timeout the process is killed, and the error holds errorString()
    // and the merged output.
    if (!setup.waitForFinished(120000)) {
        setup.kill();
        setup.waitForFinished(5000);
        m_error = QStringLiteral("qelvara --setup did not finish: ") + setup.errorString() + QLatin1Char('\n')
            + QString::fromUtf8(setup.readAll());
        return;
    }
    // A crash or a non-zero exit code records the command line, the exit code and all output.
    if (setup.exitStatus() != QProcess::NormalExit || setup.exitCode() != 0) {
        m_error = QStringLiteral("qelvara %1 failed (exit %2):\n%3")
                      .arg(args.join(QLatin1Char(' ')))
                      .arg(setup.exitCode())
                      .arg(QString::fromUtf8(setup.readAll()));
        return;
    }
    m_ok = true;
    // homePort is written after setup, by rewriting the saved settings. m_ok then reports whether
    // that edit succeeded.
    if (options.homePort > 0)
        m_ok = editSettings([&](qv::Settings &s) { s.homePort = options.homePort; });
}

QString Installation::dir() const { return m_dir.path() + QStringLiteral("/qv"); }

QString Installation::file(const QString &name) const
{
    QString rel = name;
    // Backslash separators are turned into slashes. For example, "a\b.ini" becomes dir()/a/b.ini.
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir(dir()).filePath(rel);
}

QByteArray Installation::read(const QString &name) const
{
    QFile f(file(name));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Load, change, save. When loading fails, f is never called, and either failure leaves its text in
// m_error.
bool Installation::editSettings(const std::function<void(qv::Settings &)> &f)
{
    bool ok = true;
    QString error;
    qv::Settings s = qv::loadSettings(dir(), &ok, &error);
    if (!ok) {
        m_error = error;
        return false;
    }
    f(s);
    if (!qv::saveSettings(dir(), s)) {
        m_error = QStringLiteral("cannot write the settings of ") + dir();
        return false;
    }
    return true;
}

// ---- ProbeHost

ProbeHost::~ProbeHost() { close(); }

bool ProbeHost::listen(const QString &addr, int port)
{
    close();
    m_server = std::make_unique<QTcpServer>();
    QTcpServer *server = m_server.get();
    // The server is the context object, so this handler goes with it. Each accepted socket deletes
    // itself once its peer disconnects.
    QObject::connect(server, &QTcpServer::newConnection, server, [this, server] {
        while (QTcpSocket *s = server->nextPendingConnection()) {
            ++m_accepted;
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    return server->listen(QHostAddress(addr), quint16(port));
}

void ProbeHost::close()
{
    if (m_server)
        m_server->close();
    m_server.reset();
}

// ---- ClientProcess

ClientProcess::ClientProcess(const QString &folder) : m_folder(folder)
{
    // The name joins the pid, a per-process counter and the milliseconds mod 1000000. Clients in
    // one process differ by the counter, and test programs running side by side differ by the pid.
    static std::atomic<int> counter{0};
    m_driverName = QStringLiteral("qvtest-%1-%2-%3")
                       .arg(::getpid())
                       .arg(++counter)
                       .arg(QDateTime::currentMSecsSinceEpoch() % 1000000);
}

ClientProcess::~ClientProcess()
{
    m_driver.disconnectFromDriver();
    kill();
    // Output is printed only when the current test has failed.
    if (::testing::Test::HasFailure() && !m_output.isEmpty()) {
        std::fprintf(stderr, "---- output of client %s (%s) ----\n%s\n---- end of output ----\n",
                     m_driverName.toUtf8().constData(), m_folder.toUtf8().constData(), m_output.constData());
        std::fflush(stderr);
    }
}

bool ClientProcess::start(const QStringList &extraArgs, double connectTimeoutSeconds)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(clientEnvironment());
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setWorkingDirectory(m_folder);
    QObject::connect(m_process.get(), &QProcess::readyRead, m_process.get(), [this] { collect(); });
    QStringList args{QStringLiteral("--folder"), m_folder, QStringLiteral("--driver"), m_driverName};
    args += extraArgs;
    if (m_prefix.isEmpty())
        m_process->start(clientBinary(), args);
    else
        m_process->start(m_prefix.first(), m_prefix.mid(1) + QStringList{clientBinary()} + args);
    if (!m_process->waitForStarted(10000))
        return false;
    // The predicate lets a client that exits before its driver is ready fail at once, instead of
    // after the full timeout.
    return m_driver.connectTo(m_driverName, connectTimeoutSeconds, [this] { return !running(); });
}

bool ClientProcess::running() const { return m_process && m_process->state() != QProcess::NotRunning; }

qint64 ClientProcess::pid() const { return m_process ? m_process->processId() : 0; }

bool ClientProcess::waitExit(double timeoutSeconds)
{
    if (!m_process)
        return true;
    // A timeout is not an error here. The result is read from the final state, and no process at
    // all counts as exited.
    qv::waitUntil([this] { return m_process->state() == QProcess::NotRunning; }, timeoutSeconds);
    collect();
    return m_process->state() == QProcess::NotRunning;
}

int ClientProcess::exitCode() const { return m_process ? m_process->exitCode() : -1; }

bool ClientProcess::crashed() const { return m_process && m_process->exitStatus() == QProcess::CrashExit; }

void ClientProcess::kill()
{
    if (!m_process)
        return;
    // A running client is killed and given up to ten seconds to finish.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(10000);
    }
    collect();
    // A killed client leaves its driver socket file behind.
    if (m_process->state() == QProcess::NotRunning)
        QLocalServer::removeServer(m_driverName);
}

void ClientProcess::collect()
{
    // Output accumulates across every call, whether from readyRead or an explicit collect.
    if (m_process)
        m_output += m_process->readAll();
}

QString ClientProcess::output()
{
    collect();
    return QString::fromUtf8(m_output);
}

QString ClientProcess::describe()
{
    collect();
    QString state = running() ? QStringLiteral("running")
                              : QStringLiteral("ended, exit code %1%2").arg(exitCode()).arg(crashed() ? QStringLiteral(" (crashed)") : QString());
    // Only the last 6000 bytes of output are shown.
    return QStringLiteral("client %1 in %2, %3; driver: %4\n--- output ---\n%5")
        .arg(m_driverName, m_folder, state, m_driver.lastError(), QString::fromUtf8(m_output.right(6000)));
}

} // namespace qvtest
