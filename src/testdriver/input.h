#pragma once
// Test driver: mouse and keyboard input delivered as the window system
// delivers it. Mouse input goes to the window that holds the control, at the
// control's point, so it reaches whatever the user would hit there (a
// covering control, a grid's viewport, its event filters) and double clicks
// are made by the application from two presses, as on a real display.
#include <QPoint>
#include <QString>
#include <Qt>

class QAbstractItemView;
class QModelIndex;
class QWidget;

namespace qv::driver {

// A press and release at pos (in target's coordinates); dbl: two of them,
// close enough together to make a double click.
void mouseClick(QWidget *target, const QPoint &pos, Qt::MouseButton button, bool dbl);

// Key press and release for the widget. In a shown window the widget gets
// the focus and the keys enter at its window, as from the window system
// (QtTest's window-level key events: shortcuts first, then the control with
// the focus, then up to the window); `repeats` automatic repeats of the
// press come before the release, as while a key is held. A widget that is
// not on screen gets the events sent to it directly.
void sendKey(QWidget *w, int key, Qt::KeyboardModifiers mods, const QString &text, int repeats = 0);

// The text a key with these modifiers types ("\r" for Enter, ...), or empty.
QString keyText(int key, Qt::KeyboardModifiers mods);

// The key code that types this character, or 0.
int keyForChar(QChar c);

// The column a user would click to choose a row: the one asked for, else
// the first column shown with a width.
int clickColumn(QAbstractItemView *v, int wanted);

// Clicks (or double-clicks) the item in a grid or list.
void clickItem(QAbstractItemView *v, const QModelIndex &idx, bool dbl);

} // namespace qv::driver
