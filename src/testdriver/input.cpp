#include "testdriver/input.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTableView>
#include <QWindow>

// The window-level mouse functions of QTest: events enter at the window, as
// from the window system, and the application routes them and makes double
// clicks itself.
#include <QtTest/qtestmouse.h>
// Key events entering at the window (qt_handleKeyEvent), as QtTest sends them.
#include <QtTest/qtestkeyboard.h>

namespace qv::driver {

namespace {

void sendMouse(QWidget *w, QEvent::Type type, const QPoint &pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    const QPointF local(pos);
    const QPointF scene(w->mapTo(w->window(), pos));
    const QPointF global(w->mapToGlobal(pos));
    QMouseEvent e(type, local, scene, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A widget that is not on screen has no window to send to: the events go to
// the widget itself, in the order a window delivers them.
void mouseClickUnshown(QWidget *target, const QPoint &pos, Qt::MouseButton button, bool dbl)
{
    QPointer<QWidget> w(target);
    sendMouse(w, QEvent::MouseButtonPress, pos, button, button);
    if (w && button == Qt::RightButton) {
        QContextMenuEvent cm(QContextMenuEvent::Mouse, pos, w->mapToGlobal(pos));
        QApplication::sendEvent(w, &cm);
    }
    if (w)
        sendMouse(w, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
    if (!dbl)
        return;
    if (w)
        sendMouse(w, QEvent::MouseButtonDblClick, pos, button, button);
    if (w)
        sendMouse(w, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

} // namespace

namespace {

// A click on a window that is not the active one makes it active: on X11
// the window manager's focus change reaches the program after the press.
void activateLikeWindowManager(QWidget *top)
{
    if (top->windowFlags() & Qt::WindowDoesNotAcceptFocus)
        return;
    top->activateWindow();
    QApplication::processEvents();
}

// One press and release at the window's point, on the window system's clock
// (QtTest's): presses less than the double-click interval apart make a
// double click, as they do on a real display.
void pressAndRelease(QWidget *target, const QPoint &pos, Qt::MouseButton button)
{
    QPointer<QWidget> top(target->window());
    QPointer<QWindow> window(top->windowHandle());
    const bool wasActive = top->isActiveWindow();
    const QPointF global = target->mapToGlobal(QPointF(pos));
    const QPointF local = window->mapFromGlobal(global);
    QTest::lastMouseTimestamp += 1;
    qt_handleMouseEvent(window, local, global, button, button, QEvent::MouseButtonPress, Qt::NoModifier,
                        QTest::lastMouseTimestamp);
    // What the press set off runs before the next event arrives, as between
    // the events of a real display.
    QApplication::processEvents();
    if (!wasActive && top && top->isVisible())
        activateLikeWindowManager(top);
    if (!window)
        return;
    QTest::lastMouseTimestamp += 1;
    qt_handleMouseEvent(window, local, global, Qt::NoButton, button, QEvent::MouseButtonRelease, Qt::NoModifier,
                        QTest::lastMouseTimestamp);
    QApplication::processEvents();
}

} // namespace

void mouseClick(QWidget *target, const QPoint &pos, Qt::MouseButton button, bool dbl)
{
    QWindow *window = target->window()->windowHandle();
    if (!target->isVisible() || !window || !window->isExposed()) {
        mouseClickUnshown(target, pos, button, dbl);
        return;
    }
    QPointer<QWidget> w(target);
    pressAndRelease(w, pos, button);
    if (dbl && w)
        pressAndRelease(w, pos, button);
    // The next click is a click of its own, not the second of a double click.
    QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval;
    QApplication::processEvents();
}

QString keyText(int key, Qt::KeyboardModifiers mods)
{
    if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return QString();
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return QStringLiteral("\r");
    case Qt::Key_Tab: return QStringLiteral("\t");
    case Qt::Key_Backspace: return QStringLiteral("\b");
    case Qt::Key_Escape: return QStringLiteral("\x1b");
    case Qt::Key_Delete: return QStringLiteral("\x7f");
    case Qt::Key_Space: return QStringLiteral(" ");
    default: break;
    }
    if (key >= 0x21 && key < 0x110000 && key < Qt::Key_Escape) {
        const char32_t code = char32_t(key);
        const QString t = QString::fromUcs4(&code, 1);
        return (mods & Qt::ShiftModifier) ? t.toUpper() : t.toLower();
    }
    return QString();
}

void sendKey(QWidget *w, int key, Qt::KeyboardModifiers mods, const QString &text, int repeats)
{
    QPointer<QWidget> p(w);
    QWindow *handle = w->window()->windowHandle();
    if (!w->isVisible() || !handle || !handle->isVisible()) {
        for (int i = 0; i <= repeats && p; ++i) {
            QKeyEvent press(QEvent::KeyPress, key, mods, text, i > 0);
            QApplication::sendEvent(p, &press);
        }
        if (!p)
            return;
        QKeyEvent release(QEvent::KeyRelease, key, mods, text);
        QApplication::sendEvent(p, &release);
        return;
    }
    if (w->focusPolicy() != Qt::NoFocus && !w->isWindow())
        w->setFocus(Qt::OtherFocusReason);
    QPointer<QWindow> window(handle);
    for (int i = 0; i <= repeats && window; ++i)
        qt_handleKeyEvent(window, QEvent::KeyPress, key, mods, text, i > 0);
    if (window)
        qt_handleKeyEvent(window, QEvent::KeyRelease, key, mods, text);
}

int keyForChar(QChar c)
{
    if (c.isLetter() && c.unicode() < 128)
        return c.toUpper().unicode();
    if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
        return c.unicode();
    return 0;
}

int clickColumn(QAbstractItemView *v, int wanted)
{
    if (wanted >= 0)
        return wanted;
    if (auto *t = qobject_cast<QTableView *>(v)) {
        const int cols = v->model() ? v->model()->columnCount(v->rootIndex()) : 0;
        for (int c = 0; c < cols; ++c)
            if (!t->isColumnHidden(c) && t->columnWidth(c) > 0)
                return c;
    }
    return 0;
}

void clickItem(QAbstractItemView *v, const QModelIndex &idx, bool dbl)
{
    QPointer<QAbstractItemView> view(v);
    if (v->isVisible() && v->viewport()->width() > 0) {
        v->scrollTo(idx);
        const QRect rect = v->visualRect(idx);
        if (rect.isValid() && v->viewport()->rect().contains(rect.center())) {
            mouseClick(v->viewport(), rect.center(), Qt::LeftButton, dbl);
            return;
        }
    }
    // Not laid out (hidden window): do what the click would do.
    const QPersistentModelIndex pidx(idx);
    v->setCurrentIndex(idx);
    if (view && pidx.isValid())
        QMetaObject::invokeMethod(view, "pressed", Qt::DirectConnection, Q_ARG(QModelIndex, QModelIndex(pidx)));
    if (view && pidx.isValid())
        QMetaObject::invokeMethod(view, "clicked", Qt::DirectConnection, Q_ARG(QModelIndex, QModelIndex(pidx)));
    if (dbl && view && pidx.isValid())
        QMetaObject::invokeMethod(view, "doubleClicked", Qt::DirectConnection, Q_ARG(QModelIndex, QModelIndex(pidx)));
}

} // namespace qv::driver
