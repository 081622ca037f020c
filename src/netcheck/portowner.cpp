/*
 * Finds which process listens on a TCP port by reading a /proc-style tree at procRoot.
 * listeningInodes scans net/tcp and net/tcp6 for rows in state "0A" on the port, at the address or
 * the any-address, and collects their socket inodes. listeningOwner then walks each numeric
 * process directory's fd links for a "socket:[INODE]" target with one of those inodes and reads
 * that process's comm name. The first matching descriptor ends the search. Unreadable tables,
 * directories and links are skipped, leaving pid -1.
 */
#include "netcheck/portowner.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSet>

namespace qv::netcheck {

namespace {

// /proc/net/tcp writes an IPv4 address as the 32-bit number in the
// machine's byte order (x86: "0100007F" for 127.0.0.1).
QString ipv4FromProc(const QString &hex)
{
    // Bad hex gives an empty string.
    bool ok = false;
    const quint32 raw = hex.toUInt(&ok, 16);
    if (!ok)
        return QString();
    const auto *b = reinterpret_cast<const unsigned char *>(&raw);
    return QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
}

// Inodes of the sockets listening on the port at the address or any address.
QSet<QString> listeningInodes(int port, const QString &address, const QString &procRoot)
{
    QSet<QString> out;
    // Both tables are read; one that cannot be opened is skipped.
    for (const char *table : {"net/tcp", "net/tcp6"}) {
        QFile f(procRoot + QLatin1Char('/') + QLatin1String(table));
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        const bool v6 = QByteArray(table).endsWith('6');
        f.readLine();   // heading
        while (!f.atEnd()) {
            const QStringList cols = QString::fromLatin1(f.readLine()).simplified().split(QLatin1Char(' '));
            // After simplified, the columns split on single spaces: the local address is column 1,
            // the state column 3 and the inode column 9. Shorter rows are skipped.
            if (cols.size() < 10 || cols.at(3) != QLatin1String("0A"))
                continue;
            const QString local = cols.at(1);
            const qsizetype colon = local.indexOf(QLatin1Char(':'));
            // The port is the hex after the colon: "0100007F:21EE" gives 0x21EE = 8686.
            if (colon < 0 || local.mid(colon + 1).toInt(nullptr, 16) != port)
                continue;
            const QString host = local.left(colon);
            bool matches;
            // In tcp6 an all-zero host is the any-address. A mapped IPv4 host keeps the IPv4 part
            // in its last 8 hex characters, after the 24-character prefix.
            if (v6)   // any-address, or the IPv4 address mapped
                matches = host.count(QLatin1Char('0')) == host.size()
                          || (host.startsWith(QLatin1String("0000000000000000FFFF0000"))
                              && ipv4FromProc(host.mid(24)) == address);
            else
                matches = host == QLatin1String("00000000") || ipv4FromProc(host) == address;
            if (matches)
                out.insert(cols.at(9));
        }
    }
    return out;
}

} // namespace

PortOwner listeningOwner(int port, const QString &address, const QString &procRoot)
{
    PortOwner owner;
    const QSet<QString> inodes = listeningInodes(port, address, procRoot);
    // listening is set even when no owner is found later, for example for another user's process.
    owner.listening = !inodes.isEmpty();
    if (inodes.isEmpty())
        return owner;
    const QDir proc(procRoot);
    // Only numeric directory names are processes; others such as "net" or "self" are skipped.
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 n = pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QDir fds(proc.filePath(pid + QStringLiteral("/fd")));
        // Socket links point at no real file, so they are listed only with QDir::System.
        for (const QString &fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = QFile::symLinkTarget(fds.filePath(fd));
            // "socket:[INODE]"
            if (!target.contains(QLatin1String("socket:[")))
                continue;
            const qsizetype at = target.indexOf(QLatin1Char('['));
            // This cuts the inode out from between the brackets: "socket:[12345]" gives "12345".
            if (!inodes.contains(target.mid(at + 1, target.size() - at - 2)))
                continue;
            // The first matching descriptor decides. An unreadable comm leaves program empty while
            // pid is still set.
            owner.pid = n;
            QFile comm(proc.filePath(pid + QStringLiteral("/comm")));
            if (comm.open(QIODevice::ReadOnly))
                owner.program = QString::fromLocal8Bit(comm.readAll()).trimmed();
            return owner;
        }
    }
    return owner;
}

} // namespace qv::netcheck
