#pragma once
// Where the card workshop, the card viewer and the icon windows put their
// pieces, in twips, from the size of the picture shown (pixels measured
// from the picture's header and multiplied by the twips per pixel). A
// picture's frame is 650 twips wider and 550 twips higher than the picture.
#include <QRect>
#include <QSize>

namespace qv::cards {

inline constexpr int kFrameExtraWidth = 650;
inline constexpr int kFrameExtraHeight = 550;
// Top of the picture frame under the window's title.
inline constexpr int kPictureTop = 600;

// The card workshop's compose face.
struct ComposeLayout {
    bool portrait = false;  // frame higher than wide: the editor to the right
    QSize window;           // width, height
    QRect picture;          // the frame
    QRect editor;           // the text editor
    int controlsTop = 0;    // 关闭预览, 发送图标, the size labels, boxes and combo
    int scrollTop = 0;      // the two size scroll bars
    int frameRight = 0;     // the frame lines: 240 inside the right edge
    int frameBottom = 0;    // and 500 above the bottom edge
};
ComposeLayout composeLayout(QSize pictureTwips);
// The thumbnail face: 6975 wide, 5535 high.
QSize thumbnailWindow();

// The card viewer's card face.
struct ViewerLayout {
    QSize window;
    QRect picture;
    QRect closeButton;  // 关闭, 500 from the left
    QRect nextButton;   // 下一张, 1500 from the left
};
ViewerLayout viewerLayout(QSize pictureTwips);
// The chooser face: 4110 wide, 5265 high.
QSize chooserWindow();

// The icon window's preview: the picture's frame and the saying editor
// 300 twips below it, level with its left edge.
struct PreviewLayout {
    QRect picture;
    QRect editor;
};
PreviewLayout previewLayout(QSize pictureTwips, QPoint frameTopLeft, QSize editorSize);

// The icon shown in the main window (看图标): the picture, the speech
// bubble and the three frame strips.
struct IconShowLayout {
    QRect picture;     // 1900 from the left, bottom at 4900
    QRect bubble;      // bottom at 4900, left at picture width + 2080
    QRect topStrip;
    QRect leftStrip;
    QRect bottomStrip; // bottom at 4920
};
IconShowLayout iconShowLayout(QSize pictureTwips, QSize bubbleTwips);

} // namespace qv::cards
