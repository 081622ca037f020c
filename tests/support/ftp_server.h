#pragma once
// A real FTP server for tests: Debian's pyftpdlib on a loopback address with
// one virtual user and a temporary root folder (ftp_server.py: names kept as
// the bytes the client sent); stopped on destruction.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace qvtest {

class FtpServer {
public:
    // Starts the server on addr (a free port is chosen) and waits until it
    // accepts connections. ok() tells whether that worked. `options` go to
    // ftp_server.py: "--listing" mlsd|unix|dos|names, "--break-stor" bytes.
    explicit FtpServer(const QString &addr = QStringLiteral("127.0.0.1"),
                       const QString &user = QStringLiteral("QVFTP01"),
                       const QString &password = QStringLiteral("SITE01"),
                       const QStringList &options = {});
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
    // The names in a folder under the root, as the bytes on disk; a file
    // read by the bytes of its folder and name.
    QList<QByteArray> nameBytes(const QString &folder) const;
    QByteArray readNamed(const QByteArray &relativeBytes) const;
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
