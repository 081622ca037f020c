#pragma once
// Helpers shared by the windows: twips, centring, tags.
#include <QRect>
#include <QString>
#include <QVariant>

class QAbstractButton;
class QObject;
class QWidget;

namespace qv::ui {

// Layouts are in twips, 15 twips to the pixel.
constexpr int kTwipsPerPixel = 15;
constexpr int px(int twips) { return twips / kTwipsPerPixel; }
inline QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(px(left), px(top), px(width), px(height));
}

// Names a control (objectName = the system's control name) and places it.
template <typename T>
T *placeControl(T *w, const char *name, const QRect &geometry)
{
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    return w;
}

// Centres a window on its screen.
void centreOnScreen(QWidget *w);

// The window's close box does what its own close or cancel button does:
// the close is taken back and the button clicked (nothing happens while the
// button is disabled, as for a click on it).
void closeBoxClicks(QWidget *window, QAbstractButton *button);

// The free text every window and control carries ("tag").
QString tagOf(const QObject *o);
void setTag(QObject *o, const QString &tag);

} // namespace qv::ui
