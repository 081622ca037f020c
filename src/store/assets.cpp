/*
 * Draws the client's shipped pictures in code and builds its shipped text and HTML files, each
 * returned as a File of relative path and bytes. pictures paints card backgrounds and icons on bmp
 * Canvas objects with fixed random seeds, encodes them as 8-bit or 24-bit BMP, animated GIF or
 * ICO, and can fill card and icon catalog rows alongside. texts encodes the help texts as GBK
 * lines and the pages as UTF-8 HTML. shippedText supplies the same help lines both to texts and to
 * the windows' built-in fallback text.
 */
#include "store/assets.h"

#include "platform/gbk.h"
#include "store/bmp.h"
#include "store/gif.h"
#include "store/install.h"

#include <QRandomGenerator>
#include <QStringList>

#include <cmath>

namespace qv::assets {

using bmp::Canvas;
using bmp::Rgb;

namespace {

// shouf1Picture, bubble and windowIcon start from this background colour, so whatever is not
// painted over keeps the key.
constexpr Rgb kKey{255, 0, 255}; // see-through colour of shaped pictures
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{20, 20, 20};
constexpr Rgb kGold{255, 204, 40};
constexpr Rgb kRed{220, 30, 40};
constexpr Rgb kPink{255, 150, 190};
constexpr Rgb kGreen{40, 150, 60};
constexpr Rgb kSkin{250, 210, 170};
constexpr Rgb kBlue{50, 90, 200};

// Scatters small shapes with a fixed seed, so every installation ships the
// same pictures (peers must have identical files).
template<typename F>
void scatter(QRandomGenerator &rng, int n, int w, int h, F &&draw)
{
    // Each shape gets x in [0, w) and y in [0, h); draw may take further numbers from the same
    // generator, which changes later positions but stays the same for a given seed.
    for (int i = 0; i < n; ++i)
        draw(rng.bounded(w), rng.bounded(h), i);
}

Canvas loveCard(int w, int h, int variant)
{
    Canvas c(w, h);
    c.verticalGradient({255, 228, 236}, {240, 120, 160});
    // Seed 1000 + variant gives each variant the same pattern on every run; the other card kinds
    // use 2000, 3000 and 4000 in the same way.
    QRandomGenerator rng(1000 + variant);
    scatter(rng, 14, w, h, [&](int x, int y, int) { c.fillHeart(x, y, 10 + rng.bounded(12), kPink); });
    // Main heart at 50% across and 42% down, sized 45% of the shorter side: on 480 x 320 that is
    // centre (240, 134.4) and size 144.
    c.fillHeart(w * 0.5, h * 0.42, std::min(w, h) * 0.45, kRed);
    // Only odd variants get the smaller second heart.
    if (variant % 2)
        c.fillHeart(w * 0.72, h * 0.55, std::min(w, h) * 0.22, {255, 90, 120});
    // An arrow through the heart: shaft, head and feathers.
    const double x0 = w * 0.2, y0 = h * 0.75, x1 = w * 0.8, y1 = h * 0.25;
    // On 480 x 320 the shaft runs from (96, 240) to (384, 80), length about 329.5, and (ux, uy) is
    // the unit step along it.
    const double len = std::hypot(x1 - x0, y1 - y0), ux = (x1 - x0) / len, uy = (y1 - y0) / len;
    const double head = std::min(w, h) * 0.06;
    c.line(x0, y0, x1, y1, 3, kGold);
    // The head is a triangle: its tip is one head length past the shaft end, and its base corners
    // lie 0.6 head to either side along the perpendicular (-uy, ux).
    c.fillPolygon({{x1 + ux * head, y1 + uy * head},
                   {x1 - uy * head * 0.6, y1 + ux * head * 0.6},
                   {x1 + uy * head * 0.6, y1 - ux * head * 0.6}}, kGold);
    // Three feather pairs, half a head apart from the tail, each made of two white strokes swept
    // back at 45 degrees, one to either side.
    for (int i = 0; i < 3; ++i) {
        const double fx = x0 + ux * i * head * 0.5, fy = y0 + uy * i * head * 0.5;
        c.line(fx, fy, fx - ux * head * 0.6 - uy * head * 0.6, fy - uy * head * 0.6 + ux * head * 0.6, 2, kWhite);
        c.line(fx, fy, fx - ux * head * 0.6 + uy * head * 0.6, fy - uy * head * 0.6 - ux * head * 0.6, 2, kWhite);
    }
    return c;
}

Canvas birthdayCard(int w, int h, int variant)
{
    Canvas c(w, h);
    c.verticalGradient({200, 230, 255}, {90, 150, 230});
    QRandomGenerator rng(2000 + variant);
    const Rgb balloons[] = {kRed, kGold, {120, 200, 90}, {180, 90, 220}, {255, 140, 40}};
    // The balloon count is 4 + variant % 3, so variants 0..3 give 4, 5, 6 and 4; colours cycle
    // through the five by (i + variant) % 5.
    for (int i = 0; i < 4 + variant % 3; ++i) {
        const double x = w * (0.12 + 0.2 * i) + rng.bounded(10);
        // The + 1 keeps the upper bound of bounded above zero when h * 0.15 rounds down to 0.
        const double y = h * 0.22 + rng.bounded(int(h * 0.15) + 1);
        c.line(x, y, x + 6, y + h * 0.3, 1.2, kWhite);
        c.fillEllipse(x, y, w * 0.06, h * 0.09, balloons[(i + variant) % 5]);
    }
    // Cake: two layers and candles.
    const int cw = int(w * 0.5), cx = (w - cw) / 2, cy = int(h * 0.62);
    c.fillRoundedRect(cx, cy, cw, int(h * 0.2), 6, {250, 240, 220});
    c.fillRoundedRect(cx + cw / 8, cy - int(h * 0.12), cw * 3 / 4, int(h * 0.13), 5, {255, 190, 210});
    c.fillRect(cx, cy + int(h * 0.08), cw, 4, kRed);
    for (int i = 0; i < 3 + variant % 3; ++i) {
        // There are 3 + variant % 3 candles, inset 8 px on the upper layer, and the step divides
        // the inner width by one less than the count, so the first and last candles sit at the
        // inset edges.
        const int x = cx + cw / 8 + 8 + i * (cw * 3 / 4 - 16) / (2 + variant % 3);
        c.fillRect(x, cy - int(h * 0.12) - 16, 4, 16, kWhite);
        c.fillEllipse(x + 2, cy - int(h * 0.12) - 20, 3, 5, kGold);
    }
    return c;
}

Canvas newYearCard(int w, int h, int variant)
{
    Canvas c(w, h);
    c.verticalGradient({150, 10, 20}, {230, 50, 40});
    QRandomGenerator rng(3000 + variant);
    // Fireworks: rays around a few centres.
    for (int f = 0; f < 3; ++f) {
        // Three bursts at 20%, 50% and 80% of the width; their height switches between 25% and 35%
        // by (f + variant) % 2.
        const double fx = w * (0.2 + 0.3 * f), fy = h * (0.25 + 0.1 * ((f + variant) % 2));
        const Rgb col = f % 2 ? kGold : Rgb{255, 240, 180};
        for (int r = 0; r < 12; ++r) {
            // Twelve rays 30 degrees apart, all turned by 0.2 radian per variant, each drawn from
            // radius 6 to radius 30.
            const double a = r * M_PI / 6 + variant * 0.2;
            c.line(fx + 6 * std::cos(a), fy + 6 * std::sin(a), fx + 30 * std::cos(a), fy + 30 * std::sin(a), 1.5, col);
        }
    }
    scatter(rng, 10, w, h, [&](int x, int y, int) { c.fillStar(x, y, 6, 2.5, 5, kGold); });
    // Lantern.
    c.fillEllipse(w * 0.5, h * 0.68, w * 0.14, h * 0.14, {250, 60, 30});
    c.fillRect(int(w * 0.5) - 10, int(h * 0.52), 20, 6, kGold);
    c.fillRect(int(w * 0.5) - 10, int(h * 0.81), 20, 6, kGold);
    c.line(w * 0.5, h * 0.87, w * 0.5, h * 0.97, 2, kGold);
    return c;
}

Canvas christmasCard(int w, int h, int variant)
{
    Canvas c(w, h);
    c.verticalGradient({10, 20, 70}, {40, 70, 140});
    QRandomGenerator rng(4000 + variant);
    // The snow ground covers everything from 85% of the height downwards.
    c.fillRect(0, int(h * 0.85), w, h, {240, 245, 255});
    // Tree of three triangles, a trunk and a star.
    const double tx = w * (0.35 + 0.1 * (variant % 3)), base = h * 0.85;
    c.fillRect(int(tx - 6), int(base - 18), 12, 18, {110, 70, 30});
    for (int i = 0; i < 3; ++i) {
        // Each tier is 22% of the height tall, 5% of the width narrower per level, and the tiers
        // start 17% of the height apart above the 18 px trunk.
        const double bw = w * (0.22 - 0.05 * i), top = base - 18 - h * (0.22 + 0.17 * i);
        c.fillPolygon({{tx - bw, base - 18 - h * 0.17 * i}, {tx + bw, base - 18 - h * 0.17 * i}, {tx, top}}, kGreen);
    }
    // The star sits at the top tier's tip, 0.22 + 0.34 = 56% of the height above the trunk top.
    c.fillStar(tx, base - 18 - h * 0.56, 10, 4, 5, kGold);
    // Snowflakes fall only above the ground line; the small stars stay in the top third.
    scatter(rng, 40, w, int(h * 0.85), [&](int x, int y, int) { c.fillCircle(x, y, 1.5 + rng.bounded(2), kWhite); });
    scatter(rng, 6, w, h / 3, [&](int x, int y, int) { c.fillStar(x, y, 4, 1.6, 5, {255, 255, 200}); });
    return c;
}

// Icon faces and figures, 64 x 64.
Canvas face(bool female, int variant)
{
    // The background tint depends on female; the long hair is drawn before the face so the face
    // covers its middle, while the short hair band is drawn over the face.
    Canvas c(64, 64, female ? Rgb{255, 235, 245} : Rgb{230, 240, 255});
    if (female)
        c.fillEllipse(32, 30, 26, 28, variant ? Rgb{120, 60, 20} : kBlack); // long hair
    c.fillCircle(32, 34, 20, kSkin);
    if (!female)
        c.fillRect(14, 12, 36, 9, variant ? Rgb{90, 60, 30} : kBlack); // short hair
    c.fillCircle(25, 31, 2.5, kBlack);
    c.fillCircle(39, 31, 2.5, kBlack);
    // Variant 0 has a straight mouth line; any other variant has an open smile.
    if (variant == 0)
        c.line(24, 43, 40, 43, 2, kRed); // plain mouth
    else
        c.fillEllipse(32, 43, 7, 4, kRed); // open smile
    if (female)
        c.fillCircle(20, 39, 3, kPink), c.fillCircle(44, 39, 3, kPink);
    return c;
}

Canvas figure(bool female, int variant)
{
    Canvas c(64, 64, {245, 250, 235});
    const Rgb body = female ? Rgb{220, 60, 140} : kBlue;
    c.fillCircle(32, 12, 8, kSkin);
    if (female)
        c.fillPolygon({{32, 22}, {20, 46}, {44, 46}}, body);
    else
        c.line(32, 20, 32, 42, 4, body);
    // Variant 0 lowers the left arm 6 px and raises the right 6 px; other variants raise both arms
    // 14 px.
    const double armUp = variant ? -14 : 6;
    c.line(32, 26, 18, 26 + armUp, 3, body);
    c.line(32, 26, 46, 26 + (variant ? armUp : -armUp), 3, body);
    c.line(32, 42, 22, 60, 3, body);
    c.line(32, 42, 42, 60, 3, body);
    return c;
}

Canvas talk(int variant)
{
    Canvas c(64, 64, {240, 255, 240});
    // Variant 1 turns the first bubble and its tail gold; the three white dots lie in that first
    // bubble.
    c.fillRoundedRect(4, 6, 40, 26, 8, variant ? kGold : Rgb{120, 190, 255});
    c.fillPolygon({{12, 30}, {22, 30}, {10, 40}}, variant ? kGold : Rgb{120, 190, 255});
    c.fillRoundedRect(22, 30, 38, 24, 8, {255, 170, 120});
    c.fillPolygon({{50, 52}, {42, 52}, {54, 62}}, {255, 170, 120});
    for (int i = 0; i < 3; ++i)
        c.fillCircle(14 + i * 10, 19, 2.5, kWhite);
    return c;
}

Canvas gift(int variant)
{
    Canvas c(64, 64, {255, 250, 230});
    const Rgb box = variant ? Rgb{60, 160, 220} : kRed;
    c.fillRect(10, 26, 44, 32, box);
    c.fillRect(8, 18, 48, 10, box);
    c.fillRect(28, 18, 8, 40, kGold);
    c.fillEllipse(24, 14, 8, 5, kGold);
    c.fillEllipse(40, 14, 8, 5, kGold);
    return c;
}

Canvas flowerIcon(int variant)
{
    Canvas c(64, 64, {235, 255, 235});
    c.line(32, 34, 32, 62, 3, kGreen);
    c.fillEllipse(24, 50, 7, 3.5, kGreen);
    const Rgb petals[] = {kRed, {250, 120, 180}, {255, 200, 0}, {170, 100, 230}};
    // Petal count 5 + variant % 3 and colour petals[variant % 4]: variant 3 draws 5 petals in the
    // fourth colour.
    c.flower(32, 24, 18, 5 + variant % 3, petals[variant % 4], kGold);
    return c;
}

// Frames of the animated icons.
Canvas talkTyping(int dots)
{
    Canvas c(64, 64, {240, 255, 240});
    c.fillRoundedRect(4, 10, 56, 34, 10, {120, 190, 255});
    c.fillPolygon({{14, 42}, {26, 42}, {10, 56}}, {120, 190, 255});
    // dots 1 to 3 make the three typing frames, with dots 14 px apart from x = 18.
    for (int i = 0; i < dots; ++i)
        c.fillCircle(18 + i * 14, 27, 4, kWhite);
    return c;
}

Canvas bloom(int frame)
{
    Canvas c(64, 64, {235, 255, 235});
    c.line(32, 34, 32, 62, 3, kGreen);
    c.fillEllipse(24, 50, 7, 3.5, kGreen);
    c.fillEllipse(40, 46, 7, 3.5, kGreen);
    // The flower grows 3.5 px per frame: radius 8, 11.5, 15 and 18.5 for frames 0 to 3.
    const double r = 8 + 3.5 * frame;
    c.flower(32, 24, r, 6, {250, 120, 180}, kGold);
    return c;
}

QByteArray shouf1Picture()
{
    // A rounded blob on the see-through key colour; the top-left pixel is
    // the key.
    Canvas c(96, 64, kKey);
    c.fillRoundedRect(2, 8, 92, 50, 22, {30, 60, 150});
    c.fillRoundedRect(5, 11, 86, 44, 19, {70, 130, 230});
    c.fillEllipse(26, 22, 14, 6, {150, 190, 250});
    c.fillCircle(80, 10, 8, {30, 60, 150});
    c.fillCircle(80, 10, 5, {255, 210, 60});
    return c.toBmp8();
}

QByteArray indicator(int frame)
{
    // Frame 0 is a gold star; frame 1 is an orange star turned by pi / 5 with a white centre; both
    // are saved as 24-bit BMP, unlike the other pictures.
    Canvas c(32, 32, {70, 130, 230});
    if (frame == 0) {
        c.fillStar(16, 16, 14, 6, 5, kGold);
    } else {
        c.fillStar(16, 16, 14, 6, 5, {255, 120, 40}, M_PI / 5);
        c.fillCircle(16, 16, 4, kWhite);
    }
    return c.toBmp24();
}

QByteArray splash()
{
    Canvas c(360, 200);
    c.verticalGradient({20, 40, 110}, {110, 160, 240});
    // Fixed seed 77; the stars are kept to the top 120 rows, above the figures.
    QRandomGenerator rng(77);
    scatter(rng, 30, 360, 120, [&](int x, int y, int) { c.fillStar(x, y, 3 + rng.bounded(3), 1.5, 5, kWhite); });
    // Two stylised people talking across a wire.
    c.fillCircle(90, 110, 16, kSkin);
    c.fillRoundedRect(70, 130, 40, 50, 10, kBlue);
    c.fillCircle(270, 110, 16, kSkin);
    c.fillRoundedRect(250, 130, 40, 50, 10, {220, 60, 140});
    c.line(112, 150, 248, 150, 2, kGold);
    c.fillRoundedRect(130, 60, 100, 40, 12, kWhite);
    c.fillPolygon({{150, 98}, {166, 98}, {140, 114}}, kWhite);
    for (int i = 0; i < 3; ++i)
        c.fillCircle(160 + i * 20, 80, 5, kBlue);
    return c.toBmp8();
}

QByteArray bubble()
{
    Canvas c(180, 90, kKey);
    c.fillRoundedRect(2, 2, 176, 66, 20, {120, 100, 40});
    c.fillRoundedRect(4, 4, 172, 62, 18, {255, 250, 200});
    c.fillPolygon({{20, 60}, {50, 60}, {8, 88}}, {255, 250, 200});
    return c.toBmp8();
}

QByteArray windowIcon()
{
    Canvas c(32, 32, kKey);
    c.fillCircle(16, 16, 14, {30, 60, 150});
    c.fillCircle(16, 16, 11, {70, 130, 230});
    c.fillStar(16, 16, 9, 4, 5, kGold);
    // Encoded as ICO rather than BMP, with the key colour handed to the encoder.
    return bmp::toIco(c, kKey);
}

} // namespace

// Either catalog pointer may be null, in which case only the files are made. Cards are numbered
// across kinds in order: ka01 to ka04 are the four kinds of variant 0, ka05 to ka08 variant 1, and
// so on up to ka16.
QList<File> pictures(QList<CatalogRow> *cards, QList<CatalogRow> *icons)
{
    QList<File> out;
    // Card backgrounds: four categories, landscape and portrait, large
    // enough to write a few lines on.
    struct CardKind {
        QString category;
        Canvas (*draw)(int, int, int);
    };
    const CardKind kinds[] = {
        {QStringLiteral("情感"), &loveCard},
        {QStringLiteral("生日"), &birthdayCard},
        {QStringLiteral("新年"), &newYearCard},
        {QStringLiteral("圣诞"), &christmasCard},
    };
    int n = 0;
    for (int v = 0; v < 4; ++v) {
        for (const CardKind &k : kinds) {
            ++n;
            // Odd variants are portrait 320 x 440; even variants are landscape 480 x 320.
            const bool portrait = (v % 2) == 1;
            const Canvas c = k.draw(portrait ? 320 : 480, portrait ? 440 : 320, v);
            // Two-digit zero-padded number: n = 7 gives ka07.bmp.
            const QString name = QStringLiteral("ka%1.bmp").arg(n, 2, 10, QLatin1Char('0'));
            out << File{QStringLiteral("pic/ka/") + name, c.toBmp8()};
            if (cards)
                *cards << CatalogRow{k.category, QStringLiteral("pic\\ka\\") + name, QString()};
        }
    }
    // Icons: seven categories; a few move (animated GIF).
    struct IconDef {
        QString category;
        QList<Canvas> frames;
        QString saying;
    };
    const QList<IconDef> defs = {
        {QStringLiteral("男脸谱"), {face(false, 0)}, QStringLiteral("你好！")},
        {QStringLiteral("男脸谱"), {face(false, 1)}, QStringLiteral("哈哈，真开心！")},
        {QStringLiteral("男动作"), {figure(false, 0)}, QStringLiteral("我来了！")},
        {QStringLiteral("男动作"), {figure(false, 1)}, QStringLiteral("加油！")},
        {QStringLiteral("男动作"), {figure(false, 0), figure(false, 1)}, QStringLiteral("嗨，我在这儿！")},
        {QStringLiteral("女脸谱"), {face(true, 0)}, QStringLiteral("你好呀！")},
        {QStringLiteral("女脸谱"), {face(true, 1)}, QStringLiteral("嘻嘻，真好玩！")},
        {QStringLiteral("女动作"), {figure(true, 0)}, QStringLiteral("一起去玩吧！")},
        {QStringLiteral("女动作"), {figure(true, 1)}, QStringLiteral("太棒了！")},
        {QStringLiteral("女动作"), {figure(true, 0), figure(true, 1)}, QStringLiteral("我好高兴！")},
        {QStringLiteral("交流"), {talk(0)}, QStringLiteral("我们聊聊吧。")},
        {QStringLiteral("交流"), {talk(1)}, QStringLiteral("稍等，马上回来")},
        {QStringLiteral("交流"), {talkTyping(1), talkTyping(2), talkTyping(3)}, QStringLiteral("我正在打字……")},
        {QStringLiteral("礼物"), {gift(0)}, QStringLiteral("送你一份礼物！")},
        {QStringLiteral("礼物"), {gift(1)}, QStringLiteral("生日快乐！")},
        {QStringLiteral("花"), {flowerIcon(0)}, QStringLiteral("送你一朵花。")},
        {QStringLiteral("花"), {flowerIcon(1)}, QStringLiteral("祝你天天快乐！")},
        {QStringLiteral("花"), {flowerIcon(2)}, QStringLiteral("新年好！")},
        {QStringLiteral("花"), {flowerIcon(3)}, QStringLiteral("谢谢你！")},
        {QStringLiteral("花"), {bloom(0), bloom(1), bloom(2), bloom(3)}, QStringLiteral("花开了，送你！")},
    };
    // Icon numbering starts again at 1.
    n = 0;
    for (const IconDef &d : defs) {
        ++n;
        // Entries with more than one frame become animated GIFs with 40 passed to gif::animated:
        // entries 5, 10, 13 and 20 give tb05.gif, tb10.gif, tb13.gif and tb20.gif, and the rest
        // are 8-bit BMPs such as tb01.bmp.
        const bool moving = d.frames.size() > 1;
        const QString name = QStringLiteral("tb%1.%2").arg(n, 2, 10, QLatin1Char('0')).arg(moving ? "gif" : "bmp");
        out << File{QStringLiteral("pic/tb/") + name,
                    moving ? gif::animated(d.frames, 40) : d.frames.first().toBmp8()};
        if (icons)
            *icons << CatalogRow{d.category, QStringLiteral("pic\\tb\\") + name, d.saying};
    }
    // The shipped names are backslash paths; they are turned into slash-separated relative paths
    // for the files.
    auto rel = [](const char *systemName) { return QString::fromLatin1(systemName).replace(QLatin1Char('\\'), QLatin1Char('/')); };
    out << File{rel(shipped::kShouf1Picture), shouf1Picture()};
    out << File{rel(shipped::kIndicator1), indicator(0)};
    out << File{rel(shipped::kIndicator2), indicator(1)};
    out << File{rel(shipped::kSplashPicture), splash()};
    out << File{rel(shipped::kBubblePicture), bubble()};
    out << File{rel(shipped::kWindowIcon), windowIcon()};
    return out;
}

// Each line is converted to GBK and ended with CR LF, the last one included; an empty list gives
// empty bytes.
QByteArray gbkLines(const QStringList &lines)
{
    QByteArray out;
    for (const QString &l : lines) {
        out += toGbk(l);
        out += "\r\n";
    }
    return out;
}

// Title and paragraphs are inserted as they are, so they may carry HTML markup; the page declares
// UTF-8 and is encoded as UTF-8 to match.
static QByteArray page(const QString &title, const QStringList &paragraphs)
{
    QString html = QStringLiteral("<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n<title>")
                   + title + QStringLiteral("</title>\n</head>\n<body bgcolor=\"#FFF8F0\">\n<h2>") + title + QStringLiteral("</h2>\n");
    for (const QString &p : paragraphs)
        html += QStringLiteral("<p>") + p + QStringLiteral("</p>\n");
    html += QStringLiteral("</body>\n</html>\n");
    return html.toUtf8();
}

// Returns the built-in lines for the three shipped text names and an empty list for any other
// name.
QStringList shippedText(const QString &name)
{
    if (name == QLatin1String(shipped::kHelp2Text))
        return {
            QStringLiteral("Qelvara 软件安装与使用说明"),
            QString(),
            QStringLiteral("一、硬件环境"),
            QStringLiteral("    能运行 Linux 图形桌面的电脑：内存 512M 以上，硬盘剩余空间 50M 以上；"),
            QStringLiteral("    局域网或宽带网络连接。"),
            QString(),
            QStringLiteral("二、软件环境"),
            QStringLiteral("    Debian 12 或同类的 Linux 系统，带图形桌面；"),
            QStringLiteral("    需要中文字体（例如 fonts-wqy-microhei），否则中文显示为方框。"),
            QString(),
            QStringLiteral("三 、软件安装"),
            QStringLiteral("    1．安装软件包：sudo apt install ./qelvara_*.deb；"),
            QStringLiteral("    2．从桌面菜单或在终端输入 qelvara 运行；第一次运行时在"),
            QStringLiteral("       ~/.local/share/qelvara 下建立本程序的数据目录；"),
            QStringLiteral("    3．服务器地址等设置在数据目录的 qelvara.ini 文件中，由网吧管理员提供。"),
            QString(),
            QStringLiteral("四 、软件使用注意事项"),
            QStringLiteral("    1．登入时要填写帐号、密码和用户网名，三项都不能空；"),
            QStringLiteral("    2．帐号是用户在本系统中唯一的身份，一经申请不能更改，帐号不能用中文；"),
            QStringLiteral("    3．用户网名（别人看到的名字）每次登入时都可以更改，可以与别的用户相同，可以用中文；"),
            QStringLiteral("    4．密码最多 10 个字符，请妥善保管。"),
        };
    if (name == QLatin1String(shipped::kHelp1Text))
        return {
            QStringLiteral("信息的写法举例（每条信息都从第一列开始写）："),
            QString(),
            QStringLiteral("标题：房屋出售"),
            QStringLiteral("信息类型：房产 供方 地区：杭州"),
            QStringLiteral("市区二室一厅，六十平方米，价格面议。"),
            QStringLiteral("联系电话：0571-0000000"),
            QString(),
            QStringLiteral("标题：寻找网友"),
            QStringLiteral("信息类型：交友 需求 地区：上海"),
            QStringLiteral("喜欢音乐和旅游，欢迎聊天。"),
            QString(),
            QStringLiteral("说明：每条信息的第一行以“标题：”开头，第二行以“信息类型：”开头，"),
            QStringLiteral("后面是信息的内容。信息中不能有“^”字符。"),
        };
    if (name == QLatin1String(shipped::kLawText))
        return {
            QStringLiteral("网络与法律"),
            QString(),
            QStringLiteral("    用户对自己在网上的言论和发布的信息负责，请遵守国家的法律法规。"),
            QStringLiteral("    如果你在网上受到攻击，或发现有人利用网络进行违法犯罪活动，请记下对方的帐号，"),
            QStringLiteral("保存谈话内容，并发邮件给系统管理员（admin@qelvara.example）。"),
            QStringLiteral("    管理员核实后可以暂停对方的帐号，必要时将有关记录交给司法机关处理。"),
            QStringLiteral("    有关法律方面的问题，也可以发邮件到上述信箱咨询。"),
        };
    return {};
}

QList<File> texts()
{
    QList<File> out;
    // Each text file is written from the same lines the windows fall back on, so the file and the
    // fallback text match.
    for (const char *name : {shipped::kHelp2Text, shipped::kHelp1Text, shipped::kLawText})
        out << File{QString::fromLatin1(name), gbkLines(shippedText(QString::fromLatin1(name)))};
    const QString welcome = QStringLiteral("欢迎使用 Qelvara 网吧版");
    out << File{QString::fromLatin1(shipped::kWelcomePage), page(welcome, {
        QStringLiteral("Qelvara 是网吧和局域网用户的聊天软件：找到网友、聊天、送贺卡和图标、传送文件。"),
        QStringLiteral("请输入帐号、密码和用户网名（别人看到的名字，每次登入时都要填写），按“确定”登入。"),
    })};
    // The second welcome page has the same title and paragraphs as the first, under the other
    // shipped name.
    out << File{QString::fromLatin1(shipped::kWelcomePage98), page(welcome, {
        QStringLiteral("Qelvara 是网吧和局域网用户的聊天软件：找到网友、聊天、送贺卡和图标、传送文件。"),
        QStringLiteral("请输入帐号、密码和用户网名（别人看到的名字，每次登入时都要填写），按“确定”登入。"),
    })};
    // The download page takes its own title and three paragraphs through the same page builder.
    out << File{QString::fromLatin1(shipped::kDownloadPage), page(QStringLiteral("升级信息和报告错误"), {
        QStringLiteral("当前版本：网吧版 Beta 2002.06.28。"),
        QStringLiteral("有新版本时，请把升级文件拷贝到安装目录下。"),
        QStringLiteral("发现错误请发邮件到 admin@qelvara.example。"),
    })};
    return out;
}

} // namespace qv::assets
