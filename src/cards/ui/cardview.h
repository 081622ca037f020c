#pragma once
// Showing pictures and card texts in the card and icon windows.
#include "cards/card.h"

#include <QColor>
#include <QSize>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

namespace qv::ui {

// Size of a picture file in twips (pixels from its header x 15); empty when
// it cannot be read.
QSize pictureTwips(const QString &file);
// Shows the picture in the label: at its own size, top-left in the label, or
// stretched over the label. An animated GIF plays. false when it cannot be
// loaded.
bool showPicture(QLabel *label, const QString &file, bool stretched);
void clearPicture(QLabel *label);

// A card colour (0x00BBGGRR, or a negative system colour) as painted.
QColor cardColour(qint32 value);

// Styles the card text label from the card: text, font, colours, opaque or
// transparent background, the 3D border.
void applyCardText(QLabel *label, const cards::Card &card);

// The paging row of the card workshop and the icon window at (left, top)
// twips: the category box Combo1 (editable, "全部" at first) and 首页 后一页
// 前一页 尾页 退出 as Command1..Command5.
struct PagingRow {
    QComboBox *combo;
    QPushButton *buttons[5];
};
PagingRow makePagingRow(QWidget *window, const QStringList &categories, int left, int top);

} // namespace qv::ui
