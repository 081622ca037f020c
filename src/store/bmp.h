#pragma once
// A tiny picture writer for the shipped pictures (no QtGui in the core):
// an RGB canvas with a few drawing helpers, written as a 24-bit BMP or as an
// 8-bit palette BMP (colours reduced to a palette of at most 256).
#include <QByteArray>
#include <QList>
#include <cstdint>

namespace qv::bmp {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

class Canvas {
public:
    Canvas(int w, int h, Rgb fill = {});
    int width() const { return m_w; }
    int height() const { return m_h; }
    Rgb pixel(int x, int y) const;
    void set(int x, int y, Rgb c);
    void fillRect(int x, int y, int w, int h, Rgb c);
    void fillCircle(double cx, double cy, double r, Rgb c);
    void fillEllipse(double cx, double cy, double rx, double ry, Rgb c);
    void fillRoundedRect(int x, int y, int w, int h, int radius, Rgb c);
    void fillPolygon(const QList<std::pair<double, double>> &pts, Rgb c);
    void fillStar(double cx, double cy, double rOuter, double rInner, int points, Rgb c, double rotation = 0);
    void fillHeart(double cx, double cy, double size, Rgb c);
    void line(double x0, double y0, double x1, double y1, double thickness, Rgb c);
    void verticalGradient(Rgb top, Rgb bottom);
    void radialGradient(double cx, double cy, double r, Rgb inner, Rgb outer);
    // Flower of `petals` petals around a centre.
    void flower(double cx, double cy, double r, int petals, Rgb petal, Rgb centre);
    // 24-bit BMP (bottom-up rows, padded to 4 bytes).
    QByteArray toBmp24() const;
    // 8-bit palette BMP: exact when the canvas uses at most 256 colours,
    // otherwise reduced to a colour cube. The top-left pixel's colour is
    // always palette index 0 (shaped windows take it as the key).
    QByteArray toBmp8() const;
private:
    int m_w, m_h;
    QList<Rgb> m_px;
};

// Reads back a BMP written by this module (8 or 24 bit, uncompressed).
// Returns false on anything else.
bool readBmp(const QByteArray &data, int *w, int *h, int *bitsPerPixel, QList<Rgb> *pixels = nullptr,
             QList<uint8_t> *indices = nullptr);

// A .ico file holding the canvas as one 32-bit picture (at most 256 x 256);
// pixels equal to the key colour are transparent.
QByteArray toIco(const Canvas &c, Rgb transparentKey);

} // namespace qv::bmp
