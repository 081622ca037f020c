#include "shell/statusline.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QTimer>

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
            // Enabling updates again repaints the label with its text now.
            m_label->setUpdatesEnabled(true);
            m_lastPaint.start();
        });
    }

    void set(const QString &text)
    {
        if (m_label->text() == text)
            return;
        if (!m_timer.isActive()) {
            const qint64 since = m_lastPaint.isValid() ? m_lastPaint.elapsed() : kStatusRepaintMs;
            if (since >= kStatusRepaintMs) {
                m_label->setText(text);
                m_lastPaint.start();
                return;
            }
            m_label->setUpdatesEnabled(false);
            m_timer.start(int(kStatusRepaintMs - since));
        }
        m_label->setText(text);
    }

private:
    QLabel *m_label;
    QTimer m_timer;
    QElapsedTimer m_lastPaint;
};

} // namespace

void setStatusText(QLabel *label, const QString &text)
{
    if (!label)
        return;
    // The label of the last call is kept: a transfer sets a text per block.
    static QPointer<StatusRepaint> last;
    StatusRepaint *r = last && last->parent() == label ? last.data() : nullptr;
    if (!r)
        r = label->findChild<StatusRepaint *>(QStringLiteral("statusRepaint"), Qt::FindDirectChildrenOnly);
    if (!r)
        r = new StatusRepaint(label);
    last = r;
    r->set(text);
}

} // namespace qv::ui
