/*
 * Helpers for the shell's windows: centring a window on its screen with the configured offset,
 * turning a close-box click into a button click, and reading or writing the "tag" property.
 */
#include "shell/common.h"

#include "platform/settings.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace qv::ui {

void centreOnScreen(QWidget *w)
{
    // Falls back to the primary screen. With no screen at all, the window stays where it is.
    QScreen *screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect avail = screen->availableGeometry();
    // Before the window is shown its frame size can be invalid, so the widget's own size is used.
    const QSize size = w->frameGeometry().size().isValid() ? w->frameGeometry().size() : w->size();
    const QPoint offset(settings().windowOffsetX, settings().windowOffsetY);
    // For example, an available centre of (960,540), a size of 400x300 and a zero offset give a
    // top-left corner of (760,390).
    w->move(avail.center() - QPoint(size.width() / 2, size.height() / 2) + offset);
}

namespace {
class CloseBoxFilter : public QObject {
public:
    CloseBoxFilter(QWidget *window, QAbstractButton *button) : QObject(window), m_button(button) {}
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() != QEvent::Close)
            return false;
        // The close is always refused; the button's own handler decides whether the window goes.
        e->ignore();
        if (m_button && m_button->isEnabled())
            m_button->click();
        return true;
    }

private:
    // Becomes null if the button is deleted, so the filter then just swallows the close.
    QPointer<QAbstractButton> m_button;
};
} // namespace

void closeBoxClicks(QWidget *window, QAbstractButton *button)
{
    // Parented to the window, so it is deleted with it.
    window->installEventFilter(new CloseBoxFilter(window, button));
}

QString tagOf(const QObject *o) { return o ? o->property("tag").toString() : QString(); }
void setTag(QObject *o, const QString &tag)
{
    if (o)
        o->setProperty("tag", tag);
}

} // namespace qv::ui
