// Draws Qelvara's icon (the same picture as qelvara.svg) as PNG files of the
// sizes a desktop asks for: make_icons OUTDIR writes OUTDIR/SIZExSIZE/qelvara.png.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

QPainterPath bubble(const QRectF &body, qreal radius, const QPolygonF &tail)
{
    QPainterPath p;
    p.addRoundedRect(body, radius, radius);
    QPainterPath t;
    t.addPolygon(tail);
    t.closeSubpath();
    return p.united(t);
}

QImage draw(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);
    QLinearGradient g(0, 8, 0, 248);
    g.setColorAt(0, QColor(0x2f, 0x8f, 0xd8));
    g.setColorAt(1, QColor(0x1a, 0x5a, 0xa0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 48, 48);
    p.setBrush(Qt::white);
    p.drawPath(bubble(QRectF(16, 64, 160, 96), 24, QPolygonF({{56, 150}, {88, 160}, {56, 188}})));
    p.setBrush(QColor(0xff, 0xc8, 0x3d));
    p.drawPath(bubble(QRectF(100, 120, 128, 80), 20, QPolygonF({{172, 190}, {200, 190}, {200, 224}})));
    p.setBrush(QColor(0x1a, 0x5a, 0xa0));
    for (int x : {68, 96, 124})
        p.drawEllipse(QPointF(x, 112), 9, 9);
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons OUTDIR\n");
        return 2;
    }
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/%2x%2").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        if (!QDir().mkpath(dir) || !draw(size).save(dir + QStringLiteral("/qelvara.png"))) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", dir.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
