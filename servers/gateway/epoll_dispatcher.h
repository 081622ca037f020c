#pragma once
// The gateway's event loop: one epoll set for all sockets, so a pass of the
// loop costs what is ready, not what is open. Qt's own loops poll every
// socket on every pass, which with hundreds of quiet clients is most of the
// gateway's time. Timers are few (a connection's timers run only while it
// waits for something) and are kept in a plain table.
//
// For the thread it is made on, installed before QCoreApplication:
//   QCoreApplication::setEventDispatcher(new EpollDispatcher);
#include <QAbstractEventDispatcher>

#include <unordered_map>

namespace qv::gateway {

class EpollDispatcher : public QAbstractEventDispatcher {
public:
    explicit EpollDispatcher(QObject *parent = nullptr);
    ~EpollDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

private:
    struct Watch {
        QSocketNotifier *notifier[3] = {nullptr, nullptr, nullptr}; // read, write, exception
        unsigned events = 0;                                       // as registered with epoll
    };
    struct Timer {
        qint64 intervalMs = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject *object = nullptr;
        qint64 dueNs = 0;          // on the monotonic clock
        bool running = false;      // its timer event is being delivered
    };

    void updateWatch(int fd);
    int msToNextTimer() const;
    bool fireTimers();
    bool activate(int fd, unsigned events);

    int m_epoll = -1;
    int m_wake = -1;                         // eventfd that wakeUp() writes
    bool m_interrupted = false;
    bool m_wakePending = false;              // woken from its own thread: look, don't wait
    std::unordered_map<int, Watch> m_watches;
    std::unordered_map<int, Timer> m_timers;
};

} // namespace qv::gateway
