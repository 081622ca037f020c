#pragma once
// Test driver: finding windows and controls by the paths of the driver's
// protocol ("Window", "Window/Control", "Window/Frame/Control[3]").
#include <QList>
#include <QString>

class QAction;
class QObject;
class QWidget;

namespace qv::driver {

// One step of a path: an object name, and an element number for control
// arrays (-1 for none).
struct Segment {
    QString name;
    int index = -1;
};

bool parseSegment(const QString &text, Segment *seg);

// Top-level windows, sorted by object name.
QList<QWidget *> windowsSorted();

// The window of that name; a visible one wins over hidden ones.
QWidget *findWindow(const Segment &seg);

// The object a path names, or nullptr with the reason in *error.
QObject *resolvePath(const QString &path, QString *error);

// A menu item's text as the user reads it: without "&" and shortcut.
QString plainActionText(const QAction *a);

} // namespace qv::driver
