/*
 * Runs Qt's event loop on one epoll set plus an eventfd for wake-ups from other threads. Socket
 * notifiers are grouped per descriptor in m_watches, in three slots (read, write, exception), and
 * updateWatch keeps the epoll interest mask equal to the union of the filled slots. Each
 * processEvents pass first sends posted events, then waits in epoll_wait no longer than the
 * nearest timer. It then hands ready descriptors to activate, which sends SockAct events, and last
 * fires due timers. Timers are kept on the monotonic clock in nanoseconds and are rescheduled from
 * the moment they fire.
 */
#include "gateway/epoll_dispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <ctime>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace qv::gateway {

namespace {

// The monotonic clock is used so that changes to the wall clock do not move timers.
qint64 nowNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int slotOf(QSocketNotifier::Type type)
{
    switch (type) {
    case QSocketNotifier::Read: return 0;
    case QSocketNotifier::Write: return 1;
    // Any type other than Read or Write, meaning the exception notifier, goes to slot 2 and is
    // watched with EPOLLPRI.
    default: return 2;
    }
}

constexpr unsigned kSlotEvents[3] = {EPOLLIN, EPOLLOUT, EPOLLPRI};

} // namespace

EpollDispatcher::EpollDispatcher(QObject *parent) : QAbstractEventDispatcher(parent)
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    // The eventfd is non-blocking so draining it never stalls. It is registered for EPOLLIN so
    // that a write by wakeUp ends a blocked epoll_wait, and failure to set any of this up is
    // fatal.
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_wake;
    if (m_epoll < 0 || m_wake < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev) != 0)
        qFatal("gateway: cannot set up the event loop (epoll)");
}

EpollDispatcher::~EpollDispatcher()
{
    ::close(m_wake);
    ::close(m_epoll);
}

// --- Sockets -----------------------------------------------------------------

void EpollDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = int(notifier->socket());
    // operator[] creates the Watch on first use; a second notifier of the same type replaces the
    // earlier one in its slot.
    m_watches[fd].notifier[slotOf(notifier->type())] = notifier;
    updateWatch(fd);
}

void EpollDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = int(notifier->socket());
    auto it = m_watches.find(fd);
    if (it == m_watches.end())
        return;
    QSocketNotifier *&slot = it->second.notifier[slotOf(notifier->type())];
    // The slot is cleared only if it still holds this notifier, so unregistering an old notifier
    // does not remove its replacement.
    if (slot == notifier)
        slot = nullptr;
    updateWatch(fd);
}

// Brings the epoll registration of fd in line with its notifiers.
void EpollDispatcher::updateWatch(int fd)
{
    auto it = m_watches.find(fd);
    if (it == m_watches.end())
        return;
    Watch &w = it->second;
    unsigned want = 0;
    for (int i = 0; i < 3; ++i)
        if (w.notifier[i])
            want |= kSlotEvents[i];
    // No system call is made when the mask is unchanged; w.events of 0 means the descriptor is not
    // yet in the epoll set.
    if (want == w.events)
        return;
    epoll_event ev{};
    ev.events = want;
    ev.data.fd = fd;
    if (want == 0) {
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, &ev);   // fails harmlessly once fd is closed
        m_watches.erase(it);
        return;
    }
    int rc = ::epoll_ctl(m_epoll, w.events ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
    if (rc != 0 && errno == ENOENT)   // the descriptor was closed and reused meanwhile
        rc = ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
    else if (rc != 0 && errno == EEXIST)
        rc = ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
    if (rc != 0)
        qWarning("gateway: cannot watch socket %d (errno %d)", fd, errno);
    // The new mask is recorded even when epoll_ctl failed.
    w.events = want;
}

// Delivers what epoll reported for fd to its notifiers. A notifier handler
// may remove or replace any notifier, so the table is looked up anew each time.
bool EpollDispatcher::activate(int fd, unsigned events)
{
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        unsigned match = kSlotEvents[i];
        if (i < 2)
            match |= EPOLLERR | EPOLLHUP;   // readers and writers both learn of a broken socket
        if (!(events & match))
            continue;
        const auto it = m_watches.find(fd);
        if (it == m_watches.end())
            return any;
        QSocketNotifier *n = it->second.notifier[i];
        // A disabled notifier gets no event, though epoll may still report its descriptor.
        if (!n || !n->isEnabled())
            continue;
        QEvent e(QEvent::SockAct);
        QCoreApplication::sendEvent(n, &e);
        any = true;
    }
    return any;
}

// --- Timers ------------------------------------------------------------------

void EpollDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object)
{
    Timer t;
    // A negative interval is treated as 0, and the first due time counts from registration.
    t.intervalMs = qMax<qint64>(0, interval);
    t.type = timerType;
    t.object = object;
    t.dueNs = nowNs() + t.intervalMs * 1'000'000;
    // Registering an id that already exists replaces its entry.
    m_timers[timerId] = t;
}

bool EpollDispatcher::unregisterTimer(int timerId)
{
    return m_timers.erase(timerId) > 0;
}

bool EpollDispatcher::unregisterTimers(QObject *object)
{
    bool any = false;
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->second.object == object) {
            it = m_timers.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> out;
    for (const auto &[id, t] : m_timers)
        if (t.object == object)
            out.append(TimerInfo(id, int(t.intervalMs), t.type));
    return out;
}

int EpollDispatcher::remainingTime(int timerId)
{
    const auto it = m_timers.find(timerId);
    if (it == m_timers.end())
        return -1;
    // Rounds up to whole milliseconds: 1.2 ms left gives 2, and an overdue timer gives 0.
    return int(qMax<qint64>(0, (it->second.dueNs - nowNs() + 999'999) / 1'000'000));
}

int EpollDispatcher::msToNextTimer() const
{
    qint64 next = -1;
    for (const auto &[id, t] : m_timers)
        if (!t.running && (next < 0 || t.dueNs < next))
            next = t.dueNs;
    if (next < 0)
        return -1;
    const qint64 ns = next - nowNs();
    // Rounding up keeps the wait from ending just before the timer is due. The cap of 24 hours
    // keeps the value within an int.
    return ns <= 0 ? 0 : int(qMin<qint64>((ns + 999'999) / 1'000'000, 24LL * 3600 * 1000));
}

bool EpollDispatcher::fireTimers()
{
    const qint64 now = nowNs();
    // Ids are gathered first because handlers may add or erase timers, which would invalidate an
    // iterator over the map.
    std::vector<int> due;
    for (const auto &[id, t] : m_timers)
        if (!t.running && t.dueNs <= now)
            due.push_back(id);
    for (int id : due) {
        auto it = m_timers.find(id);
        if (it == m_timers.end() || it->second.running)
            continue;   // stopped or restarted by an earlier timer's handler
        Timer &t = it->second;
        // The next time is counted from now: a late pass does not fire a
        // burst of catch-up events.
        t.dueNs = now + t.intervalMs * 1'000'000;
        t.running = true;
        QObject *object = t.object;
        QTimerEvent e(id);
        QCoreApplication::sendEvent(object, &e);
        // The timer is looked up again because its own handler may have unregistered it.
        it = m_timers.find(id);
        if (it != m_timers.end())
            it->second.running = false;
    }
    return !due.empty();
}

// --- The loop ----------------------------------------------------------------

bool EpollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    // Both flags are reset at the start of each pass; a wakeUp or interrupt during
    // sendPostedEvents sets one and turns the wait into a poll with timeout 0.
    m_interrupted = false;
    m_wakePending = false;
    emit awake();
    QCoreApplication::sendPostedEvents();

    const bool wait = (flags & QEventLoop::WaitForMoreEvents) && !m_interrupted && !m_wakePending;
    int timeout = 0;
    if (wait) {
        // The result is -1 when there are no timers, which makes epoll_wait wait until a socket or
        // wakeUp arrives.
        timeout = msToNextTimer();
        emit aboutToBlock();
    }
    // At most 256 descriptors are handled per pass; epoll stays level-triggered, so the rest are
    // reported on the next pass.
    epoll_event events[256];
    int n;
    do {
        n = ::epoll_wait(m_epoll, events, 256, timeout);
    } while (n < 0 && errno == EINTR);
    if (wait)
        emit awake();

    bool handled = false;
    for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == m_wake) {
            quint64 count = 0;
            // Reading resets the eventfd counter, so it stops being readable until the next
            // wakeUp.
            [[maybe_unused]] const ssize_t r = ::read(m_wake, &count, sizeof count);
            continue;
        }
        // Sockets skipped here remain ready and are reported again on a later pass.
        if (!(flags & QEventLoop::ExcludeSocketNotifiers))
            handled |= activate(fd, events[i].events);
    }
    handled |= fireTimers();
    return handled;
}

void EpollDispatcher::wakeUp()
{
    // On the loop's own thread the loop is not waiting: it only has to
    // look again before it does. Events posted while the ready sockets are
    // handled then cost no write and no extra pass through epoll.
    if (QThread::currentThread() == thread()) {
        m_wakePending = true;
        return;
    }
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t r = ::write(m_wake, &one, sizeof one);
}

void EpollDispatcher::interrupt()
{
    // The flag is set before waking, so the next check before waiting sees it and does not block.
    m_interrupted = true;
    wakeUp();
}

} // namespace qv::gateway
