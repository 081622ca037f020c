#pragma once
// A minimal relay for the benchmarks' fair bounds: a forked process that
// takes two connections and passes each message from one to the other, as
// a gateway must at least do. It waits with epoll, reads and writes with
// plain recv/send, and frames nothing beyond finding where each message
// ends (the sizes are known to both ends of the exchange). Whatever a real
// gateway costs beyond this is its own.
//
// Each side announces itself with one byte on connecting: 'A' for the side
// whose messages are sized by `sizeFromA`, 'B' for the other one. The relay
// ends when both sides have closed.
#include <QtGlobal>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace forwarder {

// Sizes of the n-th message of one side (n from 0).
using SizeOf = qint64 (*)(qint64 n, const void *context);

struct Relay {
    pid_t pid = -1;
    sockaddr_in addr{};
    bool ok() const { return pid > 0; }
};

namespace detail {

struct Side {
    int fd = -1;
    char *buf = nullptr;     // bytes received and not yet sent on
    qint64 have = 0;
    qint64 capacity = 0;
    qint64 message = 0;      // index of the message being gathered
    SizeOf sizeOf = nullptr;
    const void *context = nullptr;
};

// Sends all of it on a blocking socket.
inline bool sendAll(int fd, const char *p, qint64 n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, p, size_t(n), MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= w;
    }
    return true;
}

// Reads what is there on `from`; sends on each whole message to `to`.
// False when `from` closed or failed.
inline bool pump(Side &from, Side &to)
{
    const ssize_t r = ::recv(from.fd, from.buf + from.have, size_t(from.capacity - from.have), 0);
    if (r <= 0)
        return r < 0 && (errno == EINTR || errno == EAGAIN);
    from.have += r;
    qint64 start = 0;
    for (;;) {
        const qint64 size = from.sizeOf(from.message, from.context);
        if (size <= 0 || from.have - start < size)
            break;
        if (!sendAll(to.fd, from.buf + start, size))
            return false;
        start += size;
        ++from.message;
    }
    if (start > 0) {
        ::memmove(from.buf, from.buf + start, size_t(from.have - start));
        from.have -= start;
    }
    return true;
}

[[noreturn]] inline void run(int listener, Side a, Side b)
{
    // A relay left waiting (a side that never came) ends on its own, and
    // its sides see the close instead of waiting for ever.
    ::alarm(600);
    // Who is who: one announcing byte each.
    for (int i = 0; i < 2; ++i) {
        const int fd = ::accept(listener, nullptr, nullptr);
        char who = 0;
        if (fd < 0 || ::recv(fd, &who, 1, MSG_WAITALL) != 1)
            ::_exit(2);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        (who == 'A' ? a : b).fd = fd;
    }
    ::close(listener);
    if (a.fd < 0 || b.fd < 0)
        ::_exit(2);
    const int ep = ::epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = 0;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, a.fd, &ev);
    ev.data.u32 = 1;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, b.fd, &ev);
    int open = 2;
    while (open > 0) {
        epoll_event got[2];
        const int n = ::epoll_wait(ep, got, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ::_exit(3);
        for (int i = 0; i < n; ++i) {
            Side &from = got[i].data.u32 == 0 ? a : b;
            Side &to = got[i].data.u32 == 0 ? b : a;
            if (from.fd >= 0 && !pump(from, to)) {
                ::epoll_ctl(ep, EPOLL_CTL_DEL, from.fd, nullptr);
                ::shutdown(to.fd, SHUT_WR);
                ::close(from.fd);
                from.fd = -1;
                --open;
            }
        }
    }
    ::_exit(0);
}

} // namespace detail

// Starts the relay on 127.0.32.2 (or `host`) with a port of the kernel's
// choosing. Buffers are made before the fork, so that the child of a
// process with threads allocates nothing. `capacity` must hold the largest
// message of either side.
inline Relay start(SizeOf fromA, const void *contextA, SizeOf fromB, const void *contextB, qint64 capacity,
                   const char *host = "127.0.32.2")
{
    Relay r;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    r.addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, host, &r.addr.sin_addr);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof r.addr;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&r.addr), sizeof r.addr) != 0 || ::listen(listener, 2) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&r.addr), &len) != 0) {
        ::close(listener);
        return r;
    }
    detail::Side a, b;
    a.capacity = b.capacity = capacity;
    a.buf = new char[size_t(capacity)];
    b.buf = new char[size_t(capacity)];
    a.sizeOf = fromA;
    a.context = contextA;
    b.sizeOf = fromB;
    b.context = contextB;
    std::fflush(nullptr);
    r.pid = ::fork();
    if (r.pid == 0)
        detail::run(listener, a, b);
    ::close(listener);
    delete[] a.buf;
    delete[] b.buf;
    return r;
}

// Connects to the relay as side `who` ('A' or 'B'); a blocking socket with
// TCP_NODELAY, or -1.
inline int connectTo(const Relay &r, char who)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&r.addr), sizeof r.addr) != 0
        || ::send(fd, &who, 1, MSG_NOSIGNAL) != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits for the relay to end (both sides closed); true when it ended well.
inline bool finish(Relay &r)
{
    if (r.pid <= 0)
        return false;
    int status = 0;
    const bool ok = ::waitpid(r.pid, &status, 0) == r.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.pid = -1;
    return ok;
}

// Ends a relay that is not needed any more.
inline void stop(Relay &r)
{
    if (r.pid > 0) {
        ::kill(r.pid, SIGTERM);
        ::waitpid(r.pid, nullptr, 0);
    }
    r.pid = -1;
}

} // namespace forwarder
