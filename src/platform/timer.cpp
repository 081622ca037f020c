#include "platform/timer.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

namespace qv {

QvTimer::QvTimer(QObject *parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &QvTimer::onQtTimeout);
}

QvTimer::~QvTimer() = default;

bool QvTimer::isActive() const
{
    return m_enabled && m_interval > 0;
}

void QvTimer::setInterval(int ms)
{
    m_interval = qMax(0, ms);
    apply(true);
}

void QvTimer::setEnabled(bool enabled)
{
    const bool wasActive = isActive();
    m_enabled = enabled;
    apply(!wasActive);
}

void QvTimer::start(int ms)
{
    m_enabled = true;
    setInterval(ms);
}

void QvTimer::apply(bool restart)
{
    if (!isActive()) {
        m_timer->stop();
        ++m_gen; // a firing already queued is void
        m_posted = false;
        return;
    }
    if (restart || !m_timer->isActive()) {
        ++m_gen;
        m_posted = false;
        m_timer->start(m_interval);
    }
}

// The QTimer's own timeout only queues the firing. The handler then runs
// from a posted event, outside the QTimer's activation: Qt never re-activates
// a timer inside its own activation, so this is what lets the handler be
// re-entered during its nested waits, as the old control was.
void QvTimer::onQtTimeout()
{
    if (m_posted)
        return; // one firing waiting is enough
    if (!m_reentrant && m_depth > 0)
        return;
    m_posted = true;
    const quint64 gen = m_gen;
    QMetaObject::invokeMethod(
        this,
        [this, gen] {
            if (gen != m_gen)
                return;
            m_posted = false;
            if (!isActive() || (!m_reentrant && m_depth > 0))
                return;
            QPointer<QvTimer> self(this);
            ++m_depth;
            emit timeout();
            if (self)
                --m_depth;
        },
        Qt::QueuedConnection);
}

} // namespace qv
