/*
 * Stops the text cursor blinking after a quiet spell and brings the blink back on input. An
 * application-wide event filter restarts a single-shot timer on each key press, mouse press,
 * input-method event or focus-in. When the timer fires, the current flash time is saved and set to
 * 0. The next such event restores the saved value.
 */
#include "shell/cursorblink.h"

#include <QApplication>
#include <QEvent>
#include <QStyleHints>
#include <QTimer>

namespace qv::ui {

namespace {

class CursorBlinkTimeout : public QObject {
public:
    CursorBlinkTimeout(int quietMs, QObject *parent) : QObject(parent)
    {
        setObjectName(QStringLiteral("cursorBlinkTimeout"));
        m_quiet.setSingleShot(true);
        m_quiet.setInterval(quietMs);
        connect(&m_quiet, &QTimer::timeout, this, &CursorBlinkTimeout::stopBlinking);
        // Started at once, so a program that never gets input also stops blinking.
        m_quiet.start();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::InputMethod:
        case QEvent::FocusIn:
            // A zero here means nothing is saved, so the flash time is left alone.
            if (m_flashTime > 0) {
                QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
                m_flashTime = 0;
            }
            m_quiet.start();
            break;
        default:
            break;
        }
        // Events always pass on; the filter only watches.
        return QObject::eventFilter(watched, event);
    }

private:
    void stopBlinking()
    {
        QStyleHints *hints = QGuiApplication::styleHints();
        // Leaves the saved value untouched when the cursor is already steady.
        if (hints->cursorFlashTime() <= 0)
            return;
        m_flashTime = hints->cursorFlashTime();
        // A flash time of 0 shows the cursor steadily.
        hints->setCursorFlashTime(0);
    }

    QTimer m_quiet;
    int m_flashTime = 0;  // the flash time to restore; 0 while blinking
};

} // namespace

void installCursorBlinkTimeout(int quietMs)
{
    // One per application: a second call finds the first.
    if (!qApp || qApp->findChild<QObject *>(QStringLiteral("cursorBlinkTimeout"), Qt::FindDirectChildrenOnly))
        return;
    // Parented to qApp under its object name, which is what the findChild check above looks for.
    qApp->installEventFilter(new CursorBlinkTimeout(quietMs, qApp));
}

} // namespace qv::ui
