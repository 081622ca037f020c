#pragma once
// A real SMTP server for tests: Debian's aiosmtpd on a loopback address,
// storing every message it accepts in a Maildir. Its log of the commands
// clients sent is kept too.
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace qvtest {

class SmtpServer {
public:
    ~SmtpServer() { stop(); }
    // Starts the server on host:port and waits until it takes connections.
    bool start(const QString &host, int port);
    void stop();
    // The raw messages received so far (as stored, with the server's
    // added headers in front).
    QList<QByteArray> messages() const;
    // Waits (events running) until `count` messages are stored.
    bool waitMessages(int count, double seconds);
    // The command lines clients sent so far, in order, their verb in
    // capitals ("EHLO x", "MAIL FROM:<a@b>", "QUIT", ...).
    QList<QByteArray> commands();
    // Waits (events running) until `count` command lines have `verb`.
    bool waitCommands(const QByteArray &verb, int count, double seconds);
    int commandCount(const QByteArray &verb);
    QString output();

private:
    std::unique_ptr<QProcess> m_proc;
    QTemporaryDir m_dir;
    QString m_maildir;
    QByteArray m_out;
};

} // namespace qvtest
