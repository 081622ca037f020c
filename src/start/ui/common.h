#pragma once
// Helpers shared by the windows: twips, centring, tags.
#include <QRect>
#include <QString>
#include <QVariant>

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

// Centres a window on its screen.
void centreOnScreen(QWidget *w);

// The free text every window and control carries ("tag").
QString tagOf(const QObject *o);
void setTag(QObject *o, const QString &tag);

} // namespace qv::ui
