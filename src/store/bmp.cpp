/*
 * Draws simple shapes into an in-memory RGB grid and writes it as a 24-bit BMP, an 8-bit palette
 * BMP or a one-image 32-bit ICO, and reads back the BMPs it writes. Canvas keeps pixels row-major
 * from the top-left, at m_px[y * m_w + x]. Each drawing helper clips to the canvas. The curved
 * shapes reduce to fillEllipse or fillPolygon, which decide coverage by testing pixel centres. The
 * writers emit rows bottom-up, as BMP and ICO store them, padded to four bytes, and readBmp turns
 * them back into top-down order.
 */
#include "store/bmp.h"

#include <QHash>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace qv::bmp {

// Sizes are raised to at least 1 x 1, so the pixel list is never empty and every index computation
// has a row to land in.
Canvas::Canvas(int w, int h, Rgb fill) : m_w(std::max(1, w)), m_h(std::max(1, h)), m_px(m_w * m_h, fill) {}

Rgb Canvas::pixel(int x, int y) const
{
    // Reads outside the canvas give black (the default Rgb) instead of failing.
    if (x < 0 || y < 0 || x >= m_w || y >= m_h)
        return {};
    return m_px[y * m_w + x];
}

void Canvas::set(int x, int y, Rgb c)
{
    // Writes outside the canvas are silently dropped.
    if (x < 0 || y < 0 || x >= m_w || y >= m_h)
        return;
    m_px[y * m_w + x] = c;
}

void Canvas::fillRect(int x, int y, int w, int h, Rgb c)
{
    // Both ranges are clamped to the canvas, so a rectangle partly or wholly off the canvas fills
    // only its visible part or nothing.
    for (int yy = std::max(0, y); yy < std::min(m_h, y + h); ++yy)
        for (int xx = std::max(0, x); xx < std::min(m_w, x + w); ++xx)
            m_px[yy * m_w + xx] = c;
}

void Canvas::fillEllipse(double cx, double cy, double rx, double ry, Rgb c)
{
    // A zero or negative radius draws nothing; it also keeps the divisions below from dividing by
    // zero.
    if (rx <= 0 || ry <= 0)
        return;
    // The loops cover only the ellipse's bounding box, clamped to the canvas.
    const int y0 = std::max(0, int(std::floor(cy - ry))), y1 = std::min(m_h - 1, int(std::ceil(cy + ry)));
    const int x0 = std::max(0, int(std::floor(cx - rx))), x1 = std::min(m_w - 1, int(std::ceil(cx + rx)));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            // Offsets are taken from the pixel's centre (x + 0.5) and scaled by the radii, so a
            // pixel is filled when its centre lies inside the unit circle. For example, with cx =
            // 5 and rx = 2, pixel 6 has dx = 0.75 and is filled, while pixel 7 has dx = 1.25 and
            // is not.
            const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            if (dx * dx + dy * dy <= 1.0)
                m_px[y * m_w + x] = c;
        }
}

void Canvas::fillCircle(double cx, double cy, double r, Rgb c) { fillEllipse(cx, cy, r, r, c); }

void Canvas::fillRoundedRect(int x, int y, int w, int h, int radius, Rgb c)
{
    // The radius is limited to half the shorter side, so the corner circles never overlap. A 10 x
    // 6 rectangle asking for radius 5 gets radius 3.
    radius = std::max(0, std::min(radius, std::min(w, h) / 2));
    // Two crossed rectangles cover everything except the four corners, and a circle centred one
    // radius in from each corner rounds them off.
    fillRect(x + radius, y, w - 2 * radius, h, c);
    fillRect(x, y + radius, w, h - 2 * radius, c);
    fillCircle(x + radius, y + radius, radius, c);
    fillCircle(x + w - radius, y + radius, radius, c);
    fillCircle(x + radius, y + h - radius, radius, c);
    fillCircle(x + w - radius, y + h - radius, radius, c);
}

void Canvas::fillPolygon(const QList<std::pair<double, double>> &pts, Rgb c)
{
    if (pts.size() < 3)
        return;
    double minY = pts[0].second, maxY = pts[0].second;
    for (const auto &p : pts) {
        minY = std::min(minY, p.second);
        maxY = std::max(maxY, p.second);
    }
    // A scanline runs through each pixel row's centre (y + 0.5). Each crossing with an edge is
    // collected, the crossings are sorted and paired, and the pairs are filled (even-odd rule).
    for (int y = std::max(0, int(std::floor(minY))); y <= std::min(m_h - 1, int(std::ceil(maxY))); ++y) {
        const double sy = y + 0.5;
        QList<double> xs;
        for (int i = 0; i < pts.size(); ++i) {
            const auto &a = pts[i];
            const auto &b = pts[(i + 1) % pts.size()];
            // The half-open test (one end <= sy, the other > sy) counts a vertex lying exactly on
            // the scanline once, not twice. Horizontal edges never match, so the division below
            // never sees a zero height.
            if ((a.second <= sy && b.second > sy) || (b.second <= sy && a.second > sy))
                xs << a.first + (sy - a.second) * (b.first - a.first) / (b.second - a.second);
        }
        std::sort(xs.begin(), xs.end());
        // A pixel is filled when its centre x + 0.5 lies between the two crossings. The ceil and
        // floor of xs - 0.5 pick exactly those columns.
        for (int i = 0; i + 1 < xs.size(); i += 2)
            for (int x = std::max(0, int(std::ceil(xs[i] - 0.5))); x <= std::min(m_w - 1, int(std::floor(xs[i + 1] - 0.5))); ++x)
                m_px[y * m_w + x] = c;
    }
}

void Canvas::fillStar(double cx, double cy, double rOuter, double rInner, int points, Rgb c, double rotation)
{
    QList<std::pair<double, double>> pts;
    // The outline has 2 * points vertices, alternating outer and inner radius, a step of pi /
    // points apart. The first vertex points straight up (-pi/2) and is then turned by rotation.
    // Five points give ten vertices, 36 degrees apart.
    for (int i = 0; i < points * 2; ++i) {
        const double a = rotation - M_PI / 2 + i * M_PI / points;
        const double r = (i % 2 == 0) ? rOuter : rInner;
        pts << std::make_pair(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    fillPolygon(pts, c);
}

void Canvas::fillHeart(double cx, double cy, double size, Rgb c)
{
    // Two circles and a triangle.
    const double r = size * 0.3;
    // The two lobes sit r apart on each side of cx, slightly above cy. The triangle spans their
    // width and reaches down to cy + 0.55 * size for the point.
    fillCircle(cx - r, cy - r * 0.4, r, c);
    fillCircle(cx + r, cy - r * 0.4, r, c);
    fillPolygon({{cx - 2 * r + 0.3, cy - r * 0.1}, {cx + 2 * r - 0.3, cy - r * 0.1}, {cx, cy + size * 0.55}}, c);
}

void Canvas::line(double x0, double y0, double x1, double y1, double thickness, Rgb c)
{
    // The line is stamped as circles of diameter thickness every half pixel along the segment. A
    // length of 10 gives 20 steps and 21 circles. A zero-length line still stamps one step,
    // covering both ends.
    const double len = std::hypot(x1 - x0, y1 - y0);
    const int steps = std::max(1, int(len * 2));
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        fillCircle(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, thickness / 2, c);
    }
}

// t is clamped to [0, 1], so a radial gradient gives the outer colour everywhere beyond r. The
// arithmetic runs in int, so b < a works. For example, mix(200, 100, 0.25) gives 175.
static uint8_t mix(uint8_t a, uint8_t b, double t) { return uint8_t(std::lround(a + (b - a) * std::clamp(t, 0.0, 1.0))); }
static Rgb mix(Rgb a, Rgb b, double t) { return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)}; }

void Canvas::verticalGradient(Rgb top, Rgb bottom)
{
    for (int y = 0; y < m_h; ++y) {
        // The first row gets exactly top and the last exactly bottom. A one-row canvas gets top.
        const Rgb c = mix(top, bottom, m_h > 1 ? double(y) / (m_h - 1) : 0);
        for (int x = 0; x < m_w; ++x)
            m_px[y * m_w + x] = c;
    }
}

void Canvas::radialGradient(double cx, double cy, double r, Rgb inner, Rgb outer)
{
    for (int y = 0; y < m_h; ++y)
        for (int x = 0; x < m_w; ++x)
            m_px[y * m_w + x] = mix(inner, outer, std::hypot(x + 0.5 - cx, y + 0.5 - cy) / r);
}

// Petal circles of radius 0.42 r are centred at r - pr from the centre, so their outer edges touch
// radius r. The centre disc is drawn last, over the petals' inner ends.
void Canvas::flower(double cx, double cy, double r, int petals, Rgb petal, Rgb centre)
{
    const double pr = r * 0.42;
    for (int i = 0; i < petals; ++i) {
        const double a = i * 2 * M_PI / petals;
        fillCircle(cx + (r - pr) * std::cos(a), cy + (r - pr) * std::sin(a), pr, petal);
    }
    fillCircle(cx, cy, r * 0.33, centre);
}

// ---- writers ---------------------------------------------------------------

namespace {
void put16(QByteArray &b, uint16_t v)
{
    char d[2];
    qToLittleEndian(v, d);
    b.append(d, 2);
}
void put32(QByteArray &b, uint32_t v)
{
    char d[4];
    qToLittleEndian(v, d);
    b.append(d, 4);
}
void fileAndInfoHeader(QByteArray &out, int w, int h, int bpp, int paletteSize, int imageSize)
{
    // The pixel data starts after the 14-byte file header, the 40-byte info header and four bytes
    // per palette entry. That is 54 for 24-bit and 54 + 1024 = 1078 for the 256-entry 8-bit file.
    const uint32_t offset = 14 + 40 + paletteSize * 4;
    out.append("BM", 2);
    put32(out, offset + imageSize);
    put16(out, 0);
    put16(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, uint32_t(w));
    put32(out, uint32_t(h));
    put16(out, 1);
    put16(out, uint16_t(bpp));
    put32(out, 0); // BI_RGB
    put32(out, uint32_t(imageSize));
    put32(out, 3780); // 96 dpi
    put32(out, 3780);
    put32(out, uint32_t(paletteSize));
    put32(out, 0);
}
// Packs a colour into 24 bits, giving the hash key for palette lookups.
uint32_t key(Rgb c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }
} // namespace

QByteArray Canvas::toBmp24() const
{
    // Each row of 3 bytes per pixel is rounded up to a multiple of 4. A width of 5 needs 15 bytes
    // and gets a stride of 16.
    const int stride = (m_w * 3 + 3) & ~3;
    QByteArray out;
    fileAndInfoHeader(out, m_w, m_h, 24, 0, stride * m_h);
    // Rows are written from the bottom canvas row up, because a positive height in the header
    // means a bottom-up BMP. Pixels are stored in B, G, R order.
    for (int y = m_h - 1; y >= 0; --y) {
        QByteArray row(stride, '\0');
        for (int x = 0; x < m_w; ++x) {
            const Rgb c = m_px[y * m_w + x];
            row[x * 3] = char(c.b);
            row[x * 3 + 1] = char(c.g);
            row[x * 3 + 2] = char(c.r);
        }
        out += row;
    }
    return out;
}

QByteArray Canvas::toBmp8() const
{
    // Up to 256 colours: an exact palette in first-seen order from the
    // top-left pixel. More: the top-left colour, then a 6 x 7 x 6 colour
    // cube, each pixel taking its nearest cube colour.
    QList<Rgb> palette;
    QHash<uint32_t, int> index;
    bool exact = true;
    // Scans pixels in order, giving each new colour the next index. On the 257th distinct colour
    // it gives up on an exact palette.
    for (const Rgb &c : m_px) {
        if (index.contains(key(c)))
            continue;
        if (palette.size() >= 256) {
            exact = false;
            break;
        }
        index.insert(key(c), int(palette.size()));
        palette << c;
    }
    const Rgb first = m_px.isEmpty() ? Rgb{} : m_px.first();
    if (!exact) {
        palette.clear();
        // The cube uses steps of 51 for red and blue (6 levels) and 42.5 for green (7 levels),
        // laid out red-major after entry 0. That makes 1 + 252 = 253 entries, with the remaining
        // slots written as black.
        palette << first;
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 7; ++g)
                for (int b = 0; b < 6; ++b)
                    palette << Rgb{uint8_t(std::lround(r * 51.0)), uint8_t(std::lround(g * 42.5)), uint8_t(std::lround(b * 51.0))};
    }
    auto paletteIndex = [&](Rgb c) -> int {
        if (exact)
            return index.value(key(c));
        if (c == first)
            return 0;
        // Each channel is rounded to its nearest cube level, and the levels are combined the same
        // way the palette was laid out. For example, (255, 0, 0) gives r = 5, g = 0, b = 0, which
        // is index 1 + 35 * 6 = 211, the entry holding (255, 0, 0).
        const int r = int(std::lround(c.r / 51.0)), g = int(std::lround(c.g / 42.5)), b = int(std::lround(c.b / 51.0));
        return 1 + (r * 7 + g) * 6 + b;
    };
    // One byte per pixel, padded to four. A width of 5 gets a stride of 8.
    const int stride = (m_w + 3) & ~3;
    QByteArray out;
    fileAndInfoHeader(out, m_w, m_h, 8, 256, stride * m_h);
    // All 256 palette slots are always written (B, G, R, 0), matching the 256 declared in the
    // header. Unused slots are black.
    for (int i = 0; i < 256; ++i) {
        const Rgb c = i < palette.size() ? palette[i] : Rgb{};
        out.append(char(c.b));
        out.append(char(c.g));
        out.append(char(c.r));
        out.append('\0');
    }
    for (int y = m_h - 1; y >= 0; --y) {
        QByteArray row(stride, '\0');
        for (int x = 0; x < m_w; ++x)
            row[x] = char(paletteIndex(m_px[y * m_w + x]));
        out += row;
    }
    return out;
}

bool readBmp(const QByteArray &data, int *w, int *h, int *bitsPerPixel, QList<Rgb> *pixels, QList<uint8_t> *indices)
{
    // 54 bytes is the file header plus the 40-byte info header; anything shorter, or not starting
    // with "BM", is refused.
    if (data.size() < 54 || !data.startsWith("BM"))
        return false;
    const auto *d = reinterpret_cast<const uchar *>(data.constData());
    const uint32_t offset = qFromLittleEndian<uint32_t>(d + 10);
    const int32_t width = qFromLittleEndian<int32_t>(d + 18);
    const int32_t height = qFromLittleEndian<int32_t>(d + 22);
    const uint16_t bpp = qFromLittleEndian<uint16_t>(d + 28);
    const uint32_t compression = qFromLittleEndian<uint32_t>(d + 30);
    uint32_t colours = qFromLittleEndian<uint32_t>(d + 46);
    // Only positive sizes, uncompressed data and 8 or 24 bits are accepted. Because the height
    // must be positive, top-down BMPs are refused too.
    if (width <= 0 || height <= 0 || compression != 0 || (bpp != 8 && bpp != 24))
        return false;
    const int stride = bpp == 8 ? ((width + 3) & ~3) : ((width * 3 + 3) & ~3);
    // The whole bottom-up pixel block must lie inside the data; the check is done in 64 bits so
    // large headers cannot overflow it.
    if (qint64(offset) + qint64(stride) * height > data.size())
        return false;
    // A colour count of 0 in an 8-bit file means the full 256 entries.
    if (bpp == 8 && colours == 0)
        colours = 256;
    if (w)
        *w = width;
    if (h)
        *h = height;
    if (bitsPerPixel)
        *bitsPerPixel = bpp;
    if (pixels)
        pixels->clear();
    if (indices)
        indices->clear();
    for (int y = 0; y < height; ++y) {
        // File rows are stored bottom-up, so output row y is read from file row height - 1 - y.
        // The output lists run top-down like Canvas.
        const uchar *row = d + offset + qint64(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            if (bpp == 24) {
                if (pixels)
                    *pixels << Rgb{row[x * 3 + 2], row[x * 3 + 1], row[x * 3]};
            } else {
                const uint8_t i = row[x];
                if (indices)
                    *indices << i;
                if (pixels) {
                    // Palette entries are read from directly after the 54 header bytes, four bytes
                    // each in B, G, R order.
                    const uchar *p = d + 54 + 4 * i;
                    *pixels << Rgb{p[2], p[1], p[0]};
                }
            }
        }
    }
    return true;
}

QByteArray toIco(const Canvas &c, Rgb transparentKey)
{
    // One 32-bit image: colour with alpha (key pixels fully transparent)
    // followed by the AND mask that older readers use.
    const int w = c.width(), h = c.height();
    // The colour part uses four bytes per pixel and needs no padding. The mask uses one bit per
    // pixel, padded to whole 32-bit words: a width of 32 gives 4 bytes per row and a width of 33
    // gives 8.
    const int xorStride = w * 4;
    const int andStride = ((w + 31) / 32) * 4;
    const int imageSize = 40 + xorStride * h + andStride * h;
    QByteArray out;
    put16(out, 0);
    put16(out, 1); // icon
    put16(out, 1); // one image
    // The directory stores 256 as 0 because the field is one byte.
    out.append(char(w >= 256 ? 0 : w));
    out.append(char(h >= 256 ? 0 : h));
    out.append('\0'); // no palette
    out.append('\0');
    put16(out, 1);
    put16(out, 32);
    put32(out, uint32_t(imageSize));
    // The image data starts right after the 6-byte icon header and the single 16-byte directory
    // entry.
    put32(out, 6 + 16);
    put32(out, 40);
    put32(out, uint32_t(w));
    // The header height counts the colour rows and the mask rows together, so it is twice the
    // picture height.
    put32(out, uint32_t(h * 2)); // colour and mask
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    put32(out, uint32_t(xorStride * h + andStride * h));
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const Rgb p = c.pixel(x, y);
            // Key-coloured pixels get all-zero B, G, R and alpha. Every other pixel is opaque.
            const bool clear = p == transparentKey;
            out.append(char(clear ? 0 : p.b));
            out.append(char(clear ? 0 : p.g));
            out.append(char(clear ? 0 : p.r));
            out.append(char(clear ? 0 : 255));
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(andStride, '\0');
        for (int x = 0; x < w; ++x)
            if (c.pixel(x, y) == transparentKey)
                row[x / 8] = char(uchar(row[x / 8]) | (0x80 >> (x % 8)));
        out += row;
    }
    return out;
}

} // namespace qv::bmp
