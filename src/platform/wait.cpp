#include "platform/wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace qv {

bool waitUntil(const std::function<bool()> &pred, double timeoutSeconds)
{
    QDeadlineTimer deadline(qint64(timeoutSeconds * 1000.0), Qt::PreciseTimer);
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    // The timer only wakes the loop; the deadline decides.
    QObject::connect(&wake, &QTimer::timeout, [] {});
    for (;;) {
        if (pred && pred())
            return true;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return pred ? pred() : false;
        wake.start(int(qMin<qint64>(left, 1000 * 3600)));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void waitSeconds(double seconds)
{
    waitUntil(nullptr, seconds);
}

} // namespace qv
