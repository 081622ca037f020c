/*
 * Wraps an accepted TCP descriptor as a non-blocking connection driven by two QSocketNotifier
 * objects. The read notifier calls onReadable, whose handler pulls bytes with read(). The write
 * notifier is enabled only while bytes are kept, and it runs flushOut. write() hands bytes
 * straight to the kernel and keeps only the tail it refused, in m_out from m_outFrom; later writes
 * queue behind that tail, so byte order holds. flushOut reports onDrained when the tail is gone,
 * or onFailed on a hard error. RawTcpServer passes accepted descriptors to onAccepted, or closes
 * them when no handler is set.
 */
#include "gateway/client_link.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::gateway {

namespace {

// The port is set only for IPv4 and IPv6; for any other family *port keeps its old value.
QHostAddress addressOf(const sockaddr_storage &sa, quint16 *port)
{
    if (sa.ss_family == AF_INET)
        *port = ntohs(reinterpret_cast<const sockaddr_in &>(sa).sin_port);
    else if (sa.ss_family == AF_INET6)
        *port = ntohs(reinterpret_cast<const sockaddr_in6 &>(sa).sin6_port);
    return QHostAddress(reinterpret_cast<const sockaddr *>(&sa));
}

// MSG_EOR: the kernel never puts the bytes of a later write into the same
// segment as these, so a read at the client that ends where a segment ends
// ends where a write ended, even when the earlier bytes were still waiting
// in the kernel for the peer's window.
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT | MSG_EOR;

} // namespace

// The socket must be non-blocking because read, write and flushOut treat EAGAIN as "nothing now".
// FD_CLOEXEC keeps the descriptor out of child processes, and TCP_NODELAY sends small messages
// without waiting to batch them.
ClientLink::ClientLink(int fd, QObject *parent) : QObject(parent), m_fd(fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    // If getpeername fails, m_peer stays a null address and the port stays 0.
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
        m_peer = addressOf(sa, &m_peerPort);
    quint16 localPort = 0;
    len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
        m_local = addressOf(sa, &localPort);

    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, [this] {
        if (onReadable)
            onReadable();
    });
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    // The socket is nearly always writable, so this notifier is enabled only while m_out holds
    // bytes; otherwise it would fire on every pass.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] { flushOut(); });
}

ClientLink::~ClientLink()
{
    close();
}

qsizetype ClientLink::read(char *into, qsizetype capacity)
{
    if (m_fd < 0)
        return -1;
    ssize_t n;
    do {
        n = ::recv(m_fd, into, size_t(capacity), 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        emit bytesRead(qsizetype(n));
        return qsizetype(n);
    }
    // recv returning 0 means the peer closed, and every error other than EAGAIN/EWOULDBLOCK also
    // gives -1.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    return -1;
}

bool ClientLink::write(const char *data, qsizetype size)
{
    if (m_fd < 0)
        return false;
    if (size <= 0)
        return true;
    // Kept bytes count too, so heldInKernel asks the kernel again after 64 KiB of writes, wherever
    // those bytes went.
    m_writtenSinceAsked += size;
    // Once a tail is kept, new bytes must go behind it; sending them directly would put them ahead
    // of older bytes.
    if (pendingOut() > 0) {
        m_out.append(data, size);
        return true;
    }
    ssize_t n;
    do {
        n = ::send(m_fd, data, size_t(size), kSendFlags);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        n = 0;
    }
    // For example, with size 100 and the kernel taking 60, the last 40 bytes are kept and the
    // write notifier is turned on.
    if (n < size) {
        m_out.clear();
        m_outFrom = 0;
        m_out.append(data + n, size - n);
        m_writeNotifier->setEnabled(true);
    }
    return true;
}

void ClientLink::flushOut()
{
    while (m_fd >= 0 && pendingOut() > 0) {
        const ssize_t n = ::send(m_fd, m_out.constData() + m_outFrom, size_t(pendingOut()),
                                 kSendFlags);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;   // the notifier calls again
        // A return of 0 or a hard error counts as failure; the notifier is disabled so it does not
        // keep firing.
        if (n <= 0) {
            m_writeNotifier->setEnabled(false);
            if (onFailed)
                onFailed();
            return;
        }
        m_outFrom += n;
    }
    // A link closed during the loop has already cleared its buffer and notifiers, so onDrained is
    // not reported.
    if (m_fd < 0)
        return;
    m_out.clear();
    m_outFrom = 0;
    m_writeNotifier->setEnabled(false);
    if (onDrained)
        onDrained();
}

bool ClientLink::unsentInKernel() const
{
    int unsent = 0;
    // SIOCOUTQNSD counts bytes not yet sent; if the ioctl fails, the answer is false.
    return m_fd >= 0 && ::ioctl(m_fd, SIOCOUTQNSD, &unsent) == 0 && unsent > 0;
}

qint64 ClientLink::heldInKernel(bool fresh)
{
    constexpr qint64 kAskEvery = 64 * 1024;
    if (m_fd >= 0 && (fresh || m_writtenSinceAsked >= kAskEvery)) {
        int held = 0;
        // SIOCOUTQ counts bytes not yet acknowledged; if the ioctl fails, 0 is stored. Between
        // asks, the cached m_held is returned.
        m_held = ::ioctl(m_fd, SIOCOUTQ, &held) == 0 ? held : 0;
        m_writtenSinceAsked = 0;
    }
    return m_held;
}

void ClientLink::close()
{
    if (m_fd < 0)
        return;
    // The notifiers stop watching before the descriptor is closed, so a new
    // connection that gets the same number is not mistaken for this one.
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    ::close(m_fd);
    m_fd = -1;
    m_out.clear();
    m_outFrom = 0;
}

void RawTcpServer::incomingConnection(qintptr fd)
{
    // With no handler set, the descriptor is closed so it does not stay open unowned.
    if (onAccepted)
        onAccepted(int(fd));
    else
        ::close(int(fd));
}

} // namespace qv::gateway
