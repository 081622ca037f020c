#include "platform/wait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <vector>

namespace qv {

namespace {

// The timer that wakes the event loop at a wait's deadline. Waits nest (a
// handler run inside a wait may wait itself), so there is one per nesting
// depth, made once and kept. A timer stays armed when its wait returns: the
// next wait at that depth only re-arms it when it would fire after the new
// deadline, so a stream of short waits (one per file block, one per answer)
// costs no timer registration each. A timer that fires when no wait needs it
// only wakes the loop once.
struct WakeTimer {
    QPointer<QTimer> timer;
    QAbstractEventDispatcher *dispatcher = nullptr;  // the loop the timer is registered with
    QDeadlineTimer firesAt;  // when the armed timer fires
};

thread_local std::vector<WakeTimer> t_wakers;
thread_local std::size_t t_depth = 0;

constexpr qint64 kMaxArmMs = 1000LL * 3600;

void arm(WakeTimer &w, const QDeadlineTimer &deadline)
{
    QAbstractEventDispatcher *const loop = QAbstractEventDispatcher::instance();
    if (w.timer && w.dispatcher != loop) {
        // The thread's event loop was replaced: the old registration is void.
        w.timer->deleteLater();
        w.timer = nullptr;
    }
    if (!w.timer) {
        w.dispatcher = loop;
        // Owned by the application on its thread, so the timer goes with it
        // at exit instead of being left behind.
        QObject *owner = QCoreApplication::instance();
        if (owner && owner->thread() != QThread::currentThread())
            owner = nullptr;
        w.timer = new QTimer(owner);
        w.timer->setSingleShot(true);
        w.timer->setTimerType(Qt::PreciseTimer);
    }
    // An armed timer that fires at or before the deadline wakes the loop in
    // time; the loop re-arms it when it fired early.
    if (w.timer->isActive() && w.firesAt.deadline() <= deadline.deadline())
        return;
    const qint64 ms = qBound<qint64>(0, deadline.remainingTime(), kMaxArmMs);
    w.firesAt = QDeadlineTimer(ms, Qt::PreciseTimer);
    w.timer->start(int(ms));
}

struct Depth {
    Depth()
    {
        ++t_depth;
        if (t_wakers.size() < t_depth)
            t_wakers.resize(t_depth);
    }
    ~Depth() { --t_depth; }
    WakeTimer &waker() { return t_wakers[t_depth - 1]; }
};

} // namespace

bool waitUntil(const std::function<bool()> &pred, double timeoutSeconds)
{
    if (pred && pred())
        return true;
    const QDeadlineTimer deadline(qint64(timeoutSeconds * 1000.0), Qt::PreciseTimer);
    if (deadline.remainingTime() <= 0)
        return false;
    Depth depth;
    for (;;) {
        // The timer only wakes the loop; the deadline decides.
        arm(depth.waker(), deadline);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (pred && pred())
            return true;
        if (deadline.remainingTime() <= 0)
            return pred ? pred() : false;
    }
}

void waitSeconds(double seconds)
{
    waitUntil(nullptr, seconds);
}

} // namespace qv
