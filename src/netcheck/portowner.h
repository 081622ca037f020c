#pragma once
// Which program holds a listening TCP port on this machine, read from
// /proc: the socket's inode in /proc/net/tcp (and tcp6), then the process
// whose open files include that socket. Processes of other users cannot be
// looked into: their sockets are found, their owners stay unknown.
#include <QString>

namespace qv::netcheck {

struct PortOwner {
    bool listening = false;   // some socket listens on the port (at the address or any)
    qint64 pid = -1;          // -1: not found (another user's process, or none)
    QString program;          // the process's name (/proc/PID/comm)
};

// address: dotted IPv4; a socket on the any-address counts too. procRoot is
// "/proc" but for tests.
PortOwner listeningOwner(int port, const QString &address, const QString &procRoot = QStringLiteral("/proc"));

} // namespace qv::netcheck
