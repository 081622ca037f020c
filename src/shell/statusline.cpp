/*
 * Throttles progress texts on a status label through a hidden StatusRepaint object parented to the
 * label, made on the first setStatusText and found again afterwards. set() compares against the
 * newest text, whether pending or shown. When a '>' progress text replaces another within
 * kStatusRepaintMs of the last paint, it is held and a single-shot timer paints it at the end of
 * the interval; later texts overwrite the held one. Any other text stops the timer and is painted
 * at once.
 */
#include "shell/statusline.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace qv::ui {

namespace {

// Kept as a child of its label; found again by its object name.
class StatusRepaint : public QObject {
public:
    explicit StatusRepaint(QLabel *label) : QObject(label), m_label(label)
    {
        setObjectName(QStringLiteral("statusRepaint"));
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_waiting)
                show(std::exchange(m_pending, QString()));
        });
    }

    QString text() const { return m_waiting ? m_pending : m_label->text(); }

    void set(const QString &text)
    {
        const QString now = this->text();
        if (now == text)
            return;
        // With no earlier paint, since equals the full interval, so the first text is never held.
        // Example: the last paint was 30 ms ago and progress follows progress, so the timer is
        // started for 70 ms.
        const qint64 since = m_lastSet.isValid() ? m_lastSet.elapsed() : kStatusRepaintMs;
        const bool progress = text.startsWith(QLatin1Char('>')) && now.startsWith(QLatin1Char('>'));
        if (progress && since < kStatusRepaintMs) {
            m_pending = text;
            m_waiting = true;
            // A running timer is not restarted, so a steady stream still paints once per interval
            // instead of being pushed back by every block.
            if (!m_timer.isActive())
                m_timer.start(int(kStatusRepaintMs - since));
            return;
        }
        m_timer.stop();
        m_pending.clear();
        show(text);
    }

private:
    void show(const QString &text)
    {
        m_waiting = false;
        m_label->setText(text);
        m_lastSet.start();
    }

    QLabel *m_label;
    QTimer m_timer;
    QElapsedTimer m_lastSet;
    QString m_pending;
    bool m_waiting = false;
};

StatusRepaint *repaintOf(const QLabel *label, bool make)
{
    // The label of the last call is kept: a transfer sets a text per block.
    static QPointer<StatusRepaint> last;
    // The cached object is reused only if its parent is this label; otherwise the label's children
    // are searched.
    StatusRepaint *r = last && last->parent() == label ? last.data() : nullptr;
    if (!r)
        r = label->findChild<StatusRepaint *>(QStringLiteral("statusRepaint"), Qt::FindDirectChildrenOnly);
    // Readers pass make false, so reading a label never attaches an object to it.
    if (!r && make)
        r = new StatusRepaint(const_cast<QLabel *>(label));
    if (r)
        last = r;
    return r;
}

} // namespace

void setStatusText(QLabel *label, const QString &text)
{
    if (label)
        repaintOf(label, true)->set(text);
}

QString statusTextOf(const QLabel *label)
{
    if (!label)
        return QString();
    const StatusRepaint *r = repaintOf(label, false);
    // Without a repaint object nothing can be pending, so the label's own text is current.
    return r ? r->text() : label->text();
}

} // namespace qv::ui
