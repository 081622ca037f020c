/*
 * Runs a Python FTP server script as a child process on a free port in 26000..26999, serving a
 * temporary root folder, and gives tests direct access to files under that root. The constructor
 * leaves ok() false when the root, the port, the start or the connection probe fails. stop and the
 * destructor end the process through endProcess. nameBytes and readNamed use POSIX calls, so names
 * are handled as raw bytes and are never decoded into QString.
 */
#include "ftp_server.h"

#include "client_process.h"
#include "platform/wait.h"
#include "qvtest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace qvtest {

FtpServer::FtpServer(const QString &addr, const QString &user, const QString &password, const QStringList &options)
    : m_addr(addr), m_user(user), m_password(password)
{
    // Without a temporary root there is nothing to serve; m_port stays 0 and m_ok stays false.
    if (!m_root.isValid())
        return;
    m_port = freePort(addr, 26000, 26999);
    if (m_port == 0)
        return;
    // Merged channels put the script's error output into its ordinary output.
    m_proc.setProcessChannelMode(QProcess::MergedChannels);
    m_proc.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral(QV_SOURCE_DIR "/tests/support/ftp_server.py"), QStringLiteral("-i"), addr,
                             QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-u"), user,
                             QStringLiteral("-P"), password, QStringLiteral("-d"), m_root.path()}
                     + options);
    if (!m_proc.waitForStarted(5000))
        return;
    // Polls until a connection to the port succeeds or the process stops running. A process that
    // exits ends the wait early, and the check after the wait then leaves m_ok false.
    m_ok = qv::waitUntil(
        [this] {
            if (m_proc.state() != QProcess::Running)
                return true;
            QTcpSocket probe;
            probe.connectToHost(m_addr, quint16(m_port));
            return probe.waitForConnected(200);
        },
        10);
    m_ok = m_ok && m_proc.state() == QProcess::Running;
}

FtpServer::~FtpServer() { stop(); }

void FtpServer::stop()
{
    qvtest::endProcess(m_proc);
}

QString FtpServer::path(const QString &relative) const
{
    return relative.isEmpty() ? m_root.path() : m_root.filePath(relative);
}

void FtpServer::write(const QString &relative, const QByteArray &bytes) const
{
    const QString p = path(relative);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

QByteArray FtpServer::read(const QString &relative) const
{
    QFile f(path(relative));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool FtpServer::exists(const QString &relative) const { return QFileInfo::exists(path(relative)); }

QList<QByteArray> FtpServer::nameBytes(const QString &folder) const
{
    QList<QByteArray> names;
    // opendir gets the encoded path bytes; an unreadable or missing folder gives an empty list.
    DIR *d = ::opendir(QFile::encodeName(path(folder)).constData());
    if (!d)
        return names;
    while (const dirent *e = ::readdir(d)) {
        const QByteArray n(e->d_name);
        if (n != "." && n != "..")
            names << n;
    }
    ::closedir(d);
    // Sorted so the result does not depend on the order readdir returns.
    std::sort(names.begin(), names.end());
    return names;
}

QByteArray FtpServer::readNamed(const QByteArray &relativeBytes) const
{
    QByteArray out;
    // The name bytes are joined to the root unchanged, with no QString round trip that could alter
    // them.
    const int fd = ::open((QFile::encodeName(m_root.path()) + '/' + relativeBytes).constData(), O_RDONLY);
    if (fd < 0)
        return out;
    char buf[65536];
    // Reads until end of file or an error; if a read fails partway, the bytes read so far are
    // returned.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, n);
    ::close(fd);
    return out;
}

} // namespace qvtest
