/*
 * Shapes windows to a picture by masking out a key colour. It also provides the frameless,
 * stay-on-top background window, which shapes itself from its picture on its first show and then
 * runs its load hook.
 */
#include "shell/shapedwindow.h"

#include "platform/paths.h"
#include "store/install.h"

#include <QBitmap>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace qv::ui {

QRegion shapeRegion(const QImage &picture, QRgb key)
{
    const QImage argb = picture.convertToFormat(QImage::Format_RGB32);
    // As a bitmap, the mask's set pixels are the ones that differ from the key.
    const QImage mask = argb.createMaskFromColor(key | 0xff000000u, Qt::MaskInColor);
    return QRegion(QBitmap::fromImage(mask));
}

QRegion shapeRegion(const QImage &picture)
{
    if (picture.isNull())
        return QRegion();
    // A null picture gives an empty region.
    return shapeRegion(picture, picture.pixel(0, 0));
}

void shapeWindowFromPicture(QWidget *window, const QImage &picture)
{
    window->setFixedSize(picture.size());
    window->setMask(shapeRegion(picture));
}

BackgroundWindow::BackgroundWindow(QWidget *parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("shouf1"));
    Picture1 = new QLabel(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
}

QImage BackgroundWindow::picture()
{
    QImage image(installPath(QString::fromLatin1(shipped::kShouf1Picture)));
    if (!image.isNull())
        return image;
    // Drawn outline: a disc on a magenta key.
    image = QImage(48, 48, QImage::Format_RGB32);
    // The fill covers the top-left pixel, so the drawn picture's key is magenta and only the
    // 44-pixel disc keeps the window's shape.
    image.fill(QColor(255, 0, 255));
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 128, 192));
    p.drawEllipse(2, 2, 44, 44);
    return image;
}

void BackgroundWindow::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // The load runs once, on the first show; later shows do nothing more.
    if (m_loaded)
        return;
    m_loaded = true;
    const QImage image = picture();
    Picture1->setPixmap(QPixmap::fromImage(image));
    Picture1->setGeometry(0, 0, image.width(), image.height());
    shapeWindowFromPicture(this, image);
    if (onLoad)
        onLoad(this);
}

} // namespace qv::ui
