#pragma once
// Windows shaped from their picture: pixels of the key colour become
// see-through and click-through, the rest keeps the window's shape. The
// background window shouf1 takes its key from its picture's first pixel.
#include <QImage>
#include <QRegion>
#include <QWidget>
#include <functional>

class QLabel;

namespace qv::ui {

// The region of the picture's pixels that differ from the key colour.
QRegion shapeRegion(const QImage &picture, QRgb key);
// The key is the top-left pixel's colour.
QRegion shapeRegion(const QImage &picture);
// Sizes the window to the picture and gives it the shape.
void shapeWindowFromPicture(QWidget *window, const QImage &picture);

// shouf1: the hidden background window. Its load shapes it from its picture;
// the LAN scanner and the web lists attach their timers and sockets to it.
class BackgroundWindow : public QWidget {
    Q_OBJECT
public:
    explicit BackgroundWindow(QWidget *parent = nullptr);
    static QImage picture();   // the shipped picture, or a drawn one
    QLabel *Picture1;
    // The window's load runs the first time it is shown: it shapes the
    // window, then calls the hook (the LAN scanner's load).
    std::function<void(BackgroundWindow *)> onLoad;
    bool isLoaded() const { return m_loaded; }
protected:
    void showEvent(QShowEvent *e) override;
private:
    bool m_loaded = false;
};

} // namespace qv::ui
