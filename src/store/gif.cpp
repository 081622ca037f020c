/*
 * Encodes a list of equal-sized canvases as a looping GIF89a with one global 256-entry palette.
 * animated gathers the frames' colours into an exact palette, or falls back to a 216-colour cube
 * when more than 256 appear. It then writes the header, the palette and a looping extension, and
 * for each frame a graphic control block, an image descriptor and the pixel indices coded by lzw.
 */
#include "store/gif.h"

#include <QHash>

namespace qv::gif {

namespace {

void put16(QByteArray &out, int v)
{
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}

uint32_t key(bmp::Rgb c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }

// Image data with LZW codes of 9 bits that never grow: a clear code comes
// before the decoder's table would need a tenth bit.
QByteArray lzw(const QList<uint8_t> &indices)
{
    // The minimum code size is 8, so codes 0 to 255 are the palette indices themselves, 256 clears
    // and 257 ends. Every pixel is emitted as a literal, with no string matching.
    constexpr int kClear = 256, kEnd = 257, kWidth = 9, kRun = 250;
    QByteArray bytes;
    uint32_t bits = 0;
    int count = 0;
    auto put = [&](int code) {
        // Codes are packed least-significant bit first, as GIF requires. Whole bytes are moved out
        // as soon as 8 bits are available.
        bits |= uint32_t(code) << count;
        count += kWidth;
        while (count >= 8) {
            bytes += char(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    };
    put(kClear);
    int run = 0;
    for (uint8_t i : indices) {
        // A decoder adds one table entry per code after the first following a clear. After 250
        // literals the table has grown to 258 + 249 = 507 entries, still under the 512 at which
        // 10-bit codes would begin.
        if (run == kRun) {
            put(kClear);
            run = 0;
        }
        put(i);
        ++run;
    }
    put(kEnd);
    if (count > 0)
        bytes += char(bits & 0xFF);
    QByteArray out;
    out += char(8);  // minimum code size
    // The code stream is cut into sub-blocks of at most 255 bytes, each preceded by its length. A
    // zero-length block ends the image.
    for (int pos = 0; pos < bytes.size(); pos += 255) {
        const QByteArray block = bytes.mid(pos, 255);
        out += char(block.size());
        out += block;
    }
    out += char(0);
    return out;
}

} // namespace

QByteArray animated(const QList<bmp::Canvas> &frames, int delayCs)
{
    if (frames.isEmpty())
        return QByteArray();
    const int w = frames.first().width(), h = frames.first().height();
    QHash<uint32_t, int> index;
    QList<bmp::Rgb> palette;
    for (const bmp::Canvas &f : frames) {
        if (f.width() != w || f.height() != h)
            return QByteArray();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bmp::Rgb c = f.pixel(x, y);
                // The test allows one colour beyond 256 into the list, and that 257th entry is
                // what switches to the cube below.
                if (!index.contains(key(c)) && palette.size() <= 256) {
                    index.insert(key(c), int(palette.size()));
                    palette << c;
                }
            }
    }
    const bool cube = palette.size() > 256;
    if (cube) {
        palette.clear();
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    palette << bmp::Rgb{uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51)};
    }
    auto indexOf = [&](bmp::Rgb c) -> uint8_t {
        if (!cube)
            return uint8_t(index.value(key(c)));
        // Rounds each channel to the nearest multiple of 51. For example, 200 gives (200 + 25) /
        // 51 = 4, which is 204, and the colour's index is r * 36 + g * 6 + b.
        auto step = [](uint8_t v) { return (v + 25) / 51; };
        return uint8_t(step(c.r) * 36 + step(c.g) * 6 + step(c.b));
    };
    // The 0xF7 flags declare a global table of 2^(7+1) = 256 entries, so exactly 256 colours must
    // follow.
    while (palette.size() < 256)
        palette << bmp::Rgb{};

    QByteArray out("GIF89a");
    put16(out, w);
    put16(out, h);
    out += char(0xF7);  // global table of 256 colours
    out += char(0);     // background
    out += char(0);     // aspect
    for (const bmp::Rgb &c : palette) {
        out += char(c.r);
        out += char(c.g);
        out += char(c.b);
    }
    // Loop for ever.
    out += QByteArray("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (const bmp::Canvas &f : frames) {
        out += QByteArray("\x21\xF9\x04\x00", 4);  // graphic control: no disposal, no transparency
        // Each frame's delay is in hundredths of a second; the next two bytes are the transparent
        // index, which is unused, and the block terminator.
        put16(out, delayCs);
        out += char(0);
        out += char(0);
        out += char(0x2C);  // image descriptor
        put16(out, 0);
        put16(out, 0);
        put16(out, w);
        put16(out, h);
        // A zero flags byte means no local palette and no interlacing, so each frame uses the
        // global palette.
        out += char(0);
        QList<uint8_t> idx;
        idx.reserve(w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                idx << indexOf(f.pixel(x, y));
        out += lzw(idx);
    }
    out += char(0x3B);
    return out;
}

} // namespace qv::gif
