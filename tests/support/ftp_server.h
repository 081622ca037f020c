#pragma once
// A real FTP server for tests: Debian's pyftpdlib on a loopback address with
// one virtual user and a temporary root folder; stopped on destruction.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace qvtest {

class FtpServer {
public:
    // Starts the server on addr (a free port is chosen) and waits until it
    // accepts connections. ok() tells whether that worked.
    explicit FtpServer(const QString &addr = QStringLiteral("127.0.0.1"),
                       const QString &user = QStringLiteral("QVFTP01"),
                       const QString &password = QStringLiteral("SITE01"));
    ~FtpServer();
    bool ok() const { return m_ok; }
    QString address() const { return m_addr; }
    int port() const { return m_port; }
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    // Path of a file or folder under the server's root.
    QString path(const QString &relative = QString()) const;
    void write(const QString &relative, const QByteArray &bytes) const;
    QByteArray read(const QString &relative) const;
    bool exists(const QString &relative) const;
    // The server's process, for tests that hold it still (SIGSTOP).
    qint64 pid() const { return m_proc.processId(); }
    void stop();

private:
    QTemporaryDir m_root;
    QProcess m_proc;
    QString m_addr, m_user, m_password;
    int m_port = 0;
    bool m_ok = false;
};

} // namespace qvtest
