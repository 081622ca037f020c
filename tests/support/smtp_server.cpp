/*
 * Runs aiosmtpd under python3 with its Mailbox handler, which keeps messages in a Maildir inside a
 * temporary folder. start() returns once the port takes connections or the process has died.
 * messages() reads the Maildir. commands() parses the server's debug log, which output() collects
 * into m_out, so each reading first pulls in new text. The wait helpers run a 50 ms timer so that
 * waitUntil wakes up to look again.
 */
#include "smtp_server.h"

#include "platform/wait.h"
#include "qvtest.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>

namespace qvtest {

bool SmtpServer::start(const QString &host, int port)
{
    m_maildir = QDir(m_dir.path()).filePath(QStringLiteral("mail"));  // must not exist yet
    m_proc = std::make_unique<QProcess>();
    m_proc->setProcessChannelMode(QProcess::MergedChannels);
    m_proc->start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-m"), QStringLiteral("aiosmtpd"), QStringLiteral("-n"), QStringLiteral("-d"),
                   QStringLiteral("-l"),
                   QStringLiteral("%1:%2").arg(host).arg(port), QStringLiteral("-c"),
                   QStringLiteral("aiosmtpd.handlers.Mailbox"), m_maildir});
    if (!m_proc->waitForStarted(5000))
        return false;
    QTimer tick;  // the predicates watch files and ports: wake up to look
    tick.start(50);
    // The predicate is also true when the process has ended, so a crash is not waited out for 10
    // s. The Running check after it tells the two outcomes apart.
    return qv::waitUntil([&] {
        if (m_proc->state() == QProcess::NotRunning)
            return true;
        QTcpSocket probe;
        probe.connectToHost(host, quint16(port));
        const bool up = probe.waitForConnected(200);
        probe.abort();
        return up;
    }, 10) && m_proc->state() == QProcess::Running;
}

void SmtpServer::stop()
{
    // Does nothing without a process. The reset makes the destructor's call after an explicit
    // stop() a no-op.
    if (!m_proc)
        return;
    qvtest::endProcess(*m_proc);
    m_proc.reset();
}

QList<QByteArray> SmtpServer::messages() const
{
    QList<QByteArray> out;
    for (const char *sub : {"new", "cur"}) {
        QDir d(QDir(m_maildir).filePath(QLatin1String(sub)));
        // QDir::Time lists the newest first, so Reversed gives the oldest first, within "new" and
        // then "cur". Files that cannot be opened are skipped.
        for (const QString &name : d.entryList(QDir::Files, QDir::Time | QDir::Reversed)) {
            QFile f(d.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                out << f.readAll();
        }
    }
    return out;
}

bool SmtpServer::waitMessages(int count, double seconds)
{
    QTimer tick;
    tick.start(50);
    return qv::waitUntil([&] { return messages().size() >= count; }, seconds);
}

QList<QByteArray> SmtpServer::commands()
{
    // Brings m_out up to date with what the process has printed.
    output();
    // The debug log (-d) has a line "INFO:mail.log:(peer) >> b'LINE'" for
    // every command line a client sent.
    QList<QByteArray> out;
    for (const QByteArray &line : m_out.split('\n')) {
        const qsizetype at = line.indexOf(") >> b'");
        if (at < 0 || !line.trimmed().endsWith('\''))
            continue;
        // at + 7 skips ") >> b'" and chopped(1) drops the closing quote. "(peer) >> b'ehlo x'"
        // gives "ehlo x", and the next step makes it "EHLO x".
        QByteArray command = line.mid(at + 7).trimmed().chopped(1);
        const qsizetype blank = command.indexOf(' ');
        const qsizetype verbEnd = blank < 0 ? command.size() : blank;
        command = command.left(verbEnd).toUpper() + command.mid(verbEnd);
        out << command;
    }
    return out;
}

int SmtpServer::commandCount(const QByteArray &verb)
{
    int n = 0;
    for (const QByteArray &c : commands())
        n += c == verb || c.startsWith(verb + ' ');
    return n;
}

bool SmtpServer::waitCommands(const QByteArray &verb, int count, double seconds)
{
    QTimer tick;
    tick.start(50);
    return qv::waitUntil([&] { return commandCount(verb) >= count; }, seconds);
}

QString SmtpServer::output()
{
    // After stop() there is no process, and the text gathered so far is returned unchanged.
    if (m_proc)
        m_out += m_proc->readAll();
    return QString::fromLocal8Bit(m_out);
}

} // namespace qvtest
