/*
 * Serves HTTP/1.0 connections on raw non-blocking sockets. A listener notifier accepts and reads
 * at once, and an epoll set notifier reports later readiness. Each connection lives in a reused
 * slot named by a ticket made of slot index and serial. Bytes go into the connection's
 * RequestParser; settle() hands a finished or refused request to the handler once, answer() writes
 * the reply, and drop() then closes the connection and frees the slot. Two intrusive lists in
 * due-time order hold the request deadline and the body grace, and one single-shot timer is armed
 * for the earlier head.
 */
#include "homesite/connection_loop.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::homesite {

namespace {

// Monotonic nanoseconds, so due times do not move when the wall clock is set.
qint64 monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Truncates toward zero: 0.5 s gives 500,000,000 ns.
qint64 secondsToNs(double s)
{
    return qint64(s * 1e9);
}

// The listening socket for the address: IPv4, IPv6, or for "any" an IPv6
// socket that takes IPv4 too (as QTcpServer does), IPv4 alone where the
// system has no IPv6.
int listenOn(const QHostAddress &address, quint16 port, int backlog, QString *error)
{
    // Zeroed, so an unset sin6_addr is the IPv6 wildcard and other unset fields such as flow info
    // are zero.
    sockaddr_storage ss{};
    socklen_t len = 0;
    int family = AF_INET;
    int v6only = -1;   // left as the system sets it
    const bool any = address == QHostAddress(QHostAddress::Any) || address.isNull();
    if (address.protocol() == QAbstractSocket::IPv6Protocol || any) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        if (!any) {
            const Q_IPV6ADDR ip = address.toIPv6Address();
            std::memcpy(&a->sin6_addr, &ip, sizeof ip);
            a->sin6_scope_id = address.scopeId().toUInt();
        }
        family = AF_INET6;
        len = sizeof(sockaddr_in6);
        // For "any", the IPv6 wildcard is bound with IPV6_V6ONLY off, so IPv4 clients arrive as
        // mapped addresses. An explicit AnyIPv6 turns it on so only IPv6 is taken. Any other IPv6
        // address keeps the system default.
        v6only = any ? 0 : address == QHostAddress(QHostAddress::AnyIPv6) ? 1 : -1;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(address.toIPv4Address());
        len = sizeof(sockaddr_in);
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Only the "any" case retries, on the IPv4 wildcard; a specific IPv6 address on such a system
    // fails with the socket error.
    if (fd < 0 && any && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
        auto *a = reinterpret_cast<sockaddr_in *>(&ss);
        std::memset(&ss, 0, sizeof ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        len = sizeof(sockaddr_in);
        v6only = -1;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    // SO_REUSEADDR lets a restarted server bind the port while old connections still linger in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (v6only >= 0)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    // Binding and listening share one failure path: errno from whichever call failed becomes the
    // message, and the socket is closed so it does not leak.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&ss), len) < 0 || ::listen(fd, backlog) < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

// The port actually bound, which differs from the requested one when port 0 let the system choose;
// 0 if the socket cannot be queried.
quint16 boundPort(int fd)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) < 0)
        return 0;
    if (ss.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&ss)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in *>(&ss)->sin_port);
}

} // namespace

struct ConnectionLoop::Conn {
    // -1 while the slot is free; at() treats such a slot as no connection.
    int fd = -1;
    // Index in m_slots, fixed for the slot's lifetime and the high half of every ticket.
    quint32 slot = 0;
    // Low half of the ticket: set from m_serial on accept and bumped by drop(), so old tickets
    // stop matching.
    quint32 serial = 0;
    unsigned events = 0;        // as registered with epoll
    bool registered = false;
    bool eof = false;           // the client stopped sending
    bool taken = false;         // the request went to the handler
    bool answered = false;
    RequestParser parser;
    // The answer bytes; written counts how many of them send() has taken so far.
    QByteArray out;
    qsizetype written = 0;
    // Places in the two due-time lists.
    Conn *prev[2] = {nullptr, nullptr};
    Conn *next[2] = {nullptr, nullptr};
    bool queued[2] = {false, false};
    // Absolute monotonic nanoseconds at which each list's entry falls due; read only while
    // queued[] is set for that list.
    qint64 dueNs[2] = {0, 0};

    // Example: slot 3 with serial 7 gives ticket 0x0000000300000007.
    ConnectionLoop::Ticket ticket() const { return (quint64(slot) << 32) | serial; }
};

ConnectionLoop::ConnectionLoop(QObject *parent) : QObject(parent)
{
    // Single-shot and precise: armTimer() sets it each round to the next due time instead of
    // running a repeating tick.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ConnectionLoop::onTick);
}

ConnectionLoop::~ConnectionLoop()
{
    close();
}

bool ConnectionLoop::listen(const Settings &s, const RequestHandler &onRequest, QString *error)
{
    // Closes any earlier listener first, so listen() can be called again with other settings.
    close();
    m_settings = s;
    m_onRequest = onRequest;
    QString why;
    // The backlog is at least 128 and grows with the connection limit.
    m_listen = listenOn(s.address, s.port, std::max(128, s.maxConnections), &why);
    if (m_listen < 0) {
        if (error)
            *error = why;
        return false;
    }
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        // close() also shuts the listening socket opened above.
        close();
        return false;
    }
    // Read back so port() reports the system-chosen port when Settings asked for 0.
    m_port = boundPort(m_listen);
    m_address = s.address;
    // The epoll descriptor reads as ready while any watched socket has events, so one notifier
    // stands for the whole set.
    m_notifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ConnectionLoop::onReady);
    // The listener is watched by the event loop itself, not through the
    // epoll set: most connections are served whole from the accept, and
    // so cost no wait on the set.
    m_listenNotifier = new QSocketNotifier(m_listen, QSocketNotifier::Read, this);
    // armTimer() runs after accepting because each new connection got a deadline.
    connect(m_listenNotifier, &QSocketNotifier::activated, this, [this] {
        acceptAll();
        armTimer();
    });
    return true;
}

void ConnectionLoop::close()
{
    // Notifiers are deleted before their descriptors are closed, so the event loop never watches a
    // closed descriptor.
    m_timer.stop();
    delete m_notifier;
    m_notifier = nullptr;
    delete m_listenNotifier;
    m_listenNotifier = nullptr;
    // Free slots hold fd -1, so only live sockets are closed here.
    for (auto &c : m_slots) {
        if (c->fd >= 0)
            ::close(c->fd);
    }
    m_slots.clear();
    m_free.clear();
    // Resetting the list ends is enough because the connections they linked are destroyed with
    // m_slots.
    m_queues[Deadline] = Queue();
    m_queues[Grace] = Queue();
    if (m_listen >= 0)
        ::close(m_listen);
    if (m_epoll >= 0)
        ::close(m_epoll);
    m_listen = m_epoll = -1;
    m_listenPaused = false;
    m_port = 0;
    // The other counters are not reset, so they keep counting across listens.
    m_stats.open = 0;
}

ConnectionLoop::Conn *ConnectionLoop::at(Ticket ticket) const
{
    // Splits the ticket back into slot and serial. A slot index past the table, a free slot or a
    // stale serial all give nullptr.
    const quint64 slot = ticket >> 32;
    if (slot >= m_slots.size())
        return nullptr;
    Conn *c = m_slots[slot].get();
    return c->fd >= 0 && c->serial == quint32(ticket) ? c : nullptr;
}

void ConnectionLoop::onReady()
{
    epoll_event events[128];
    // Timeout 0, because the notifier already said events are waiting. At most 128 are taken per
    // call; epoll is level-triggered, so the descriptor stays readable and the notifier fires
    // again for the rest.
    const int n = ::epoll_wait(m_epoll, events, int(std::size(events)), 0);
    for (int i = 0; i < n; ++i) {
        // A connection closed earlier in this batch has a new serial by now.
        if (Conn *c = at(events[i].data.u64))
            onEvent(c, events[i].events);
    }
    armTimer();
}

void ConnectionLoop::acceptAll()
{
    for (;;) {
        // Loops until accept4 runs dry, since the notifier only says that some connection is
        // pending.
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Interrupted calls and clients that gave up before being accepted do not end the
            // loop.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: wait for a connection to close
                // rather than hear of the same waiting client again and again.
                m_listenNotifier->setEnabled(false);
                m_listenPaused = true;
            }
            return;
        }
        // Over the limit the connection is accepted and closed at once, so it leaves the kernel
        // queue and counts as refused.
        if (m_stats.open >= m_settings.maxConnections) {
            ++m_stats.refused;
            ::close(fd);
            continue;
        }
        ++m_stats.connections;
        ++m_stats.open;
        Conn *c;
        // Free slots are reused last-in first-out; a slot is appended only when none is free.
        if (!m_free.empty()) {
            c = m_slots[m_free.back()].get();
            m_free.pop_back();
        } else {
            m_slots.push_back(std::make_unique<Conn>());
            c = m_slots.back().get();
            c->slot = quint32(m_slots.size() - 1);
        }
        c->fd = fd;
        // A fresh serial makes tickets from the slot's earlier connection stale.
        c->serial = ++m_serial;
        c->events = 0;
        c->registered = c->eof = c->taken = c->answered = false;
        c->parser = RequestParser(m_settings.limits);
        c->written = 0;
        // The deadline runs from accept: the whole request must arrive within
        // requestTimeoutSeconds.
        enqueue(c, Deadline, monotonicNs() + secondsToNs(m_settings.requestTimeoutSeconds));
        // The request is often in already: read before asking epoll.
        readFrom(c);
        // readFrom() may have settled, answered and dropped the connection. This check adds it to
        // epoll for reading only if it is still live, not yet watched and not at end of stream.
        // Example: the request is already in and the handler answers at once; writeOut() sends
        // everything and drops, fd is -1, and nothing is added.
        if (c->fd == fd && c->serial == m_serial && !c->registered && !c->eof)
            watch(c, EPOLLIN);
    }
}

void ConnectionLoop::onEvent(Conn *c, unsigned events)
{
    const Ticket t = c->ticket();
    // Errors and hang-ups go through readFrom() too, so the last bytes and the end of stream are
    // seen before the connection is dropped.
    if ((events & (EPOLLIN | EPOLLERR | EPOLLHUP)) && !c->eof) {
        readFrom(c);
        // readFrom() may have closed the connection through the handler or an error, so c may now
        // point at a free slot.
        if (!at(t))
            return;
    }
    // Output readiness matters only once an answer is pending.
    if ((events & EPOLLOUT) && c->answered) {
        if (!writeOut(c))
            return;
    }
    // Reset or hung up: nobody is left to answer.
    if (events & (EPOLLERR | EPOLLHUP))
        drop(c);
}

void ConnectionLoop::readFrom(Conn *c)
{
    const Ticket t = c->ticket();
    char buf[16384];
    for (;;) {
        const ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
        if (n > 0) {
            // After the request is taken, further bytes are still read but discarded, so the
            // socket does not stay readable.
            if (!c->taken) {
                settle(c, c->parser.feed(QByteArray::fromRawData(buf, n)));
                if (!at(t))
                    return;
            }
            // A short read means the socket buffer is probably empty; returning avoids a recv()
            // that would only give EAGAIN.
            if (size_t(n) < sizeof buf)
                return;   // level-triggered: more is reported when it comes
            continue;
        }
        if (n == 0) {
            c->eof = true;
            // With no more input, read interest is dropped. Only EPOLLOUT is kept while answer
            // bytes remain, otherwise no events; epoll still reports errors and hang-ups.
            watch(c, c->answered && c->written < c->out.size() ? unsigned(EPOLLOUT) : 0u);
            // The client stopped sending: take what is there.
            if (!c->taken)
                settle(c, c->parser.finish());
            return;
        }
        if (errno == EINTR)
            continue;
        // Any other error, such as a reset, ends the connection without an answer.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            drop(c);
        return;
    }
}

void ConnectionLoop::settle(Conn *c, RequestParser::Status status)
{
    // Guards that the handler is called at most once per connection.
    if (c->taken)
        return;
    if (status == RequestParser::Status::NeedMore) {
        // All Content-Length bytes are in but the parser still wants more, so the grace timer
        // starts. It starts only once and is not restarted by later bytes.
        if (c->parser.bodyLengthReached() && !c->queued[Grace])
            enqueue(c, Grace, monotonicNs() + secondsToNs(m_settings.bodyGraceSeconds));
        return;
    }
    // Marked taken before the call, so reads during or after the handler neither feed the parser
    // nor settle again.
    c->taken = true;
    unqueue(c, Grace);
    if (status != RequestParser::Status::Complete)
        ++m_stats.bad;
    // The handler may answer (and so close) at once; the request stays valid
    // as the reader is only reset when the slot is used again.
    m_onRequest(c->ticket(), status, c->parser.request());
}

bool ConnectionLoop::answer(Ticket ticket, const QByteArray &bytes)
{
    Conn *c = at(ticket);
    // Only one answer per connection; a stale ticket from a dropped or reused slot fails here.
    if (!c || c->answered)
        return false;
    c->answered = true;
    // Setting taken stops parsing of further input when the answer comes before the request was
    // settled.
    c->taken = true;
    ++m_stats.answered;
    unqueue(c, Grace);
    // The answer too must be gone within the time limit.
    unqueue(c, Deadline);
    // Example with requestTimeoutSeconds 30: a request answered 10 s after accept gives the client
    // until 40 s to take the bytes. Appending at the tail keeps the list ordered, since every
    // entry gets now plus the same span.
    enqueue(c, Deadline, monotonicNs() + secondsToNs(m_settings.requestTimeoutSeconds));
    c->out = bytes;
    c->written = 0;
    // writeOut() may send everything and drop at once; armTimer() afterwards sees the lists as
    // changed.
    writeOut(c);
    armTimer();
    return true;
}

bool ConnectionLoop::writeOut(Conn *c)
{
    // Partial sends advance written. The loop ends only when the kernel buffer is full, an error
    // ends the connection, or every byte is out.
    while (c->written < c->out.size()) {
        const ssize_t n = ::send(c->fd, c->out.constData() + c->written, size_t(c->out.size() - c->written), MSG_NOSIGNAL);
        if (n >= 0) {
            c->written += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Waits for room to write. EPOLLIN stays until the client's end of stream is seen, so
            // a hang-up or reset is still noticed.
            watch(c, c->eof ? unsigned(EPOLLOUT) : unsigned(EPOLLOUT | EPOLLIN));
            return true;
        }
        drop(c);
        return false;
    }
    drop(c);   // all out: HTTP/1.0 closes
    return false;
}

void ConnectionLoop::watch(Conn *c, unsigned events)
{
    // Skips the system call when nothing changes: the same events for a registered socket, or none
    // for a socket not yet added.
    if (c->registered ? events == c->events : events == 0)
        return;
    epoll_event ev{};
    ev.events = events;
    // The ticket rides in the event, so onReady() finds the slot and ignores events of a
    // connection closed meanwhile.
    ev.data.u64 = c->ticket();
    ::epoll_ctl(m_epoll, c->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->fd, &ev);
    c->registered = true;
    c->events = events;
}

void ConnectionLoop::drop(Conn *c)
{
    if (c->fd < 0)
        return;
    ::close(c->fd);   // also leaves the epoll set
    c->fd = -1;
    ++c->serial;      // tickets of this connection no longer match
    unqueue(c, Deadline);
    unqueue(c, Grace);
    // Frees the answer's memory now rather than when the slot is reused.
    c->out = QByteArray();
    --m_stats.open;
    m_free.push_back(c->slot);
    // A closed descriptor makes room again, so a paused listener is re-enabled here.
    if (m_listenPaused && m_listenNotifier) {
        m_listenNotifier->setEnabled(true);
        m_listenPaused = false;
    }
}

void ConnectionLoop::enqueue(Conn *c, QueueKind q, qint64 dueNs)
{
    // Enqueuing an entry that is already queued moves it to the tail with its new due time.
    if (c->queued[q])
        unqueue(c, q);
    Queue &list = m_queues[q];
    c->dueNs[q] = dueNs;
    c->prev[q] = list.tail;
    c->next[q] = nullptr;
    (list.tail ? list.tail->next[q] : list.head) = c;
    list.tail = c;
    c->queued[q] = true;
}

void ConnectionLoop::unqueue(Conn *c, QueueKind q)
{
    if (!c->queued[q])
        return;
    Queue &list = m_queues[q];
    (c->prev[q] ? c->prev[q]->next[q] : list.head) = c->next[q];
    (c->next[q] ? c->next[q]->prev[q] : list.tail) = c->prev[q];
    c->prev[q] = c->next[q] = nullptr;
    c->queued[q] = false;
}

void ConnectionLoop::onTick()
{
    const qint64 now = monotonicNs();
    // Only the head can be the earliest, so the loop stops at the first entry not yet due. drop()
    // unlinks the head, which moves the loop on.
    while (Conn *c = m_queues[Deadline].head) {
        if (c->dueNs[Deadline] > now)
            break;
        // A connection whose answer was still being sent is closed but not counted as timed out.
        if (!c->answered)
            ++m_stats.timedOut;
        drop(c);
    }
    while (Conn *c = m_queues[Grace].head) {
        if (c->dueNs[Grace] > now)
            break;
        unqueue(c, Grace);
        // Grace is over: finish() makes the parser decide with what it has, and settle() hands the
        // result on.
        settle(c, c->parser.finish());
    }
    armTimer();
}

void ConnectionLoop::armTimer()
{
    // Lists are in due order, so their heads say when the next is due. A
    // timer set for an earlier time is left running: it finds nothing due
    // and sets itself again.
    qint64 due = -1;
    for (const Queue &q : m_queues) {
        // &q - m_queues is q's index, the QueueKind whose due time the head carries.
        if (q.head && (due < 0 || q.head->dueNs[&q - m_queues] < due))
            due = q.head->dueNs[&q - m_queues];
    }
    if (due < 0) {
        m_timer.stop();
        return;
    }
    // A running timer that fires no later than needed is kept.
    if (m_timer.isActive() && m_timerDueNs <= due)
        return;
    const qint64 now = monotonicNs();
    // Rounds up to whole milliseconds so the timer never fires before the due time: 1.5 ms left
    // gives 2 ms, and a past due time gives 0.
    const qint64 ms = due > now ? (due - now + 999'999) / 1'000'000 : 0;
    m_timerDueNs = now + ms * 1'000'000;
    // Capped at 2^30 ms to fit QTimer's int milliseconds. A capped timer fires early, finds
    // nothing due and rearms.
    m_timer.start(int(std::min<qint64>(ms, 1 << 30)));
}

} // namespace qv::homesite
