/*
 * Computes twip rectangles for the card and icon windows from a picture size. Each builder first
 * adds the frame margins to the picture, then places the window, frame, editor and buttons at
 * fixed offsets from that frame.
 */
#include "cards/layout.h"

namespace qv::cards {

ComposeLayout composeLayout(QSize pic)
{
    ComposeLayout l;
    const int w = pic.width() + kFrameExtraWidth, h = pic.height() + kFrameExtraHeight;
    // Portrait is chosen when the framed height exceeds the width. A 3000x4500 picture gives a
    // 3650x5050 frame, so portrait: the window is 6650x7050 and the editor starts at
    // 500+3650-200=3950, 2200 wide.
    l.portrait = h > w;
    if (l.portrait) {
        l.window = QSize(w + 3000, h + 2000);
        l.picture = QRect(500, kPictureTop, w, h);
        l.editor = QRect(l.picture.left() + w - 200, kPictureTop, l.window.width() - w - 800, h - 200);
    } else {
        l.window = QSize(w + 1000, h + 3000);
        l.picture = QRect((l.window.width() - w) / 2, kPictureTop, w, h);
        // Landscape: the editor spans the frame's width, 900 high, and overlaps the frame's bottom
        // 200 twips.
        l.editor = QRect(l.picture.left(), kPictureTop + h - 200, w, 900);
    }
    // These four are measured from the window's bottom or right edge, so they follow whichever
    // branch sized the window.
    l.controlsTop = l.window.height() - 1300;
    l.scrollTop = l.window.height() - 1360;
    l.frameRight = l.window.width() - 240;
    l.frameBottom = l.window.height() - 500;
    return l;
}

QSize thumbnailWindow() { return QSize(6975, 5535); }

ViewerLayout viewerLayout(QSize pic)
{
    ViewerLayout l;
    const int w = pic.width() + kFrameExtraWidth, h = pic.height() + kFrameExtraHeight;
    l.window = QSize(w + 1000, h + 2000);
    l.picture = QRect((l.window.width() - w) / 2, kPictureTop, w, h);
    const int buttonTop = l.window.height() - 1000;
    l.closeButton = QRect(500, buttonTop, 900, 400);
    l.nextButton = QRect(1500, buttonTop, 900, 400);
    return l;
}

QSize chooserWindow() { return QSize(4110, 5265); }

PreviewLayout previewLayout(QSize pic, QPoint topLeft, QSize editorSize)
{
    PreviewLayout l;
    l.picture = QRect(topLeft, QSize(pic.width() + kFrameExtraWidth, pic.height() + kFrameExtraHeight));
    l.editor = QRect(QPoint(l.picture.left(), l.picture.top() + l.picture.height() + 300), editorSize);
    return l;
}

IconShowLayout iconShowLayout(QSize pic, QSize bubble)
{
    IconShowLayout l;
    const int bh = pic.height() + 300, bw = pic.width() + 650;
    // The picture's bottom stays at 4900 whatever its height; its top is 4900 minus (height +
    // 300), so a taller picture rises upward.
    l.picture = QRect(1900, 4900 - bh, bw, bh);
    // The bubble starts 470 twips inside the framed picture's right edge, which lies at 1900 +
    // width + 650.
    l.bubble = QRect(pic.width() + 2080, 4900 - bubble.height(), bubble.width(), bubble.height());
    l.topStrip = QRect(1900, l.picture.top(), bw - 300, 300);
    l.leftStrip = QRect(1900, l.picture.top(), 200, bh - 40);
    l.bottomStrip = QRect(1900, 4920 - 130, bw - 300, 130);
    return l;
}

} // namespace qv::cards
