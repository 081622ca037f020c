/*
 * Implements window centring and the per-object tag text, kept as a dynamic "tag" property on any
 * QObject.
 */
#include "start/ui/common.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace qv::ui {

void centreOnScreen(QWidget *w)
{
    // Falls back to the primary screen when the window has none yet; with no screen at all the
    // window is not moved.
    QScreen *screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect avail = screen->availableGeometry();
    // Uses the frame size when it is valid, otherwise the widget size.
    const QSize size = w->frameGeometry().size().isValid() ? w->frameGeometry().size() : w->size();
    w->move(avail.center() - QPoint(size.width() / 2, size.height() / 2));
}

QString tagOf(const QObject *o) { return o ? o->property("tag").toString() : QString(); }
void setTag(QObject *o, const QString &tag)
{
    if (o)
        o->setProperty("tag", tag);
}

} // namespace qv::ui
