/*
 * Helpers shared by the card and icon windows. They measure a picture in twips and show it in a
 * label, as a still image or a playing animation. They also turn stored card colours into QColors,
 * style the card text label from a Card, and build the paging row of a category box and five
 * buttons.
 */
#include "cards/ui/cardview.h"

#include "shell/common.h"

#include "cards/catalogue.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QPalette>
#include <QPixmap>

namespace qv::ui {

QSize pictureTwips(const QString &file)
{
    // Only the image header is read for the size; a 200x150 image gives 3000x2250 twips at 15 per
    // pixel.
    QImageReader reader(file);
    const QSize s = reader.size();
    if (!s.isValid())
        return QSize();
    return s * kTwipsPerPixel;
}

void clearPicture(QLabel *label)
{
    // The old movie is detached before deleteLater, so the label no longer refers to it.
    if (QMovie *old = label->movie()) {
        label->setMovie(nullptr);
        old->deleteLater();
    }
    label->clear();
}

bool showPicture(QLabel *label, const QString &file, bool stretched)
{
    // Clearing first means a failed load leaves the label empty rather than still showing the
    // previous picture.
    clearPicture(label);
    if (file.isEmpty())
        return false;
    label->setScaledContents(stretched);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QImageReader reader(file);
    // Only a format that supports animation and has more than one frame plays as a movie; a
    // one-frame GIF falls through to the pixmap path.
    if (reader.supportsAnimation() && reader.imageCount() > 1) {
        auto *movie = new QMovie(file, QByteArray(), label);
        if (movie->isValid()) {
            label->setMovie(movie);
            movie->start();
            return true;
        }
        // An invalid movie is deleted at once, and the file is tried again as a still pixmap.
        delete movie;
    }
    const QPixmap pm(file);
    if (pm.isNull())
        return false;
    label->setPixmap(pm);
    return true;
}

QColor cardColour(qint32 value)
{
    // Non-negative values hold red in the low byte: 0x0000FF gives red and 0xFF0000 gives blue.
    if (value >= 0)
        return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
    // System colours by their index.
    const QPalette pal = QApplication::palette();
    // For negative values only the low byte picks a palette role; an index not listed falls back
    // to the window colour.
    switch (quint32(value) & 0xFF) {
    case 5: return pal.color(QPalette::Base);         // window background
    case 8: return pal.color(QPalette::Text);         // window text
    case 15: return pal.color(QPalette::Button);      // button face
    case 18: return pal.color(QPalette::ButtonText);
    case 13: return pal.color(QPalette::Highlight);
    case 14: return pal.color(QPalette::HighlightedText);
    case 9: case 7: return pal.color(QPalette::WindowText);
    default: return pal.color(QPalette::Window);
    }
}

void applyCardText(QLabel *label, const cards::Card &card)
{
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QString text = card.text;
    // CR LF line ends in the card text become single newlines before display.
    label->setText(text.replace(QLatin1String("\r\n"), QLatin1String("\n")));
    QFont f = label->font();
    // The card's own font is tried first; the two families after it are fallbacks.
    f.setFamilies({card.fontName, QStringLiteral("AR PL UKai CN"), QStringLiteral("WenQuanYi Micro Hei")});
    f.setPointSizeF(card.fontSize);
    f.setBold(card.bold);
    f.setItalic(card.italic);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, cardColour(card.textColour));
    pal.setColor(QPalette::Window, cardColour(card.backColour));
    label->setPalette(pal);
    // Only backStyle 1 paints the background colour, and only borderStyle 1 draws a sunken 2-pixel
    // panel; other values give a transparent, borderless label.
    label->setAutoFillBackground(card.backStyle == 1);
    label->setFrameStyle(card.borderStyle == 1 ? QFrame::Panel | QFrame::Sunken : QFrame::NoFrame);
    label->setLineWidth(card.borderStyle == 1 ? 2 : 0);
}

PagingRow makePagingRow(QWidget *window, const QStringList &categories, int left, int top)
{
    PagingRow row;
    row.combo = placeControl(new QComboBox(window), "Combo1", twipsRect(left, top, 1200, 360));
    row.combo->setEditable(true);
    row.combo->setInsertPolicy(QComboBox::NoInsert);
    row.combo->addItems(categories);
    row.combo->setEditText(cards::allCategories());
    const char *names[] = {"Command1", "Command2", "Command3", "Command4", "Command5"};
    const QString captions[] = {QStringLiteral("首页"), QStringLiteral("后一页"), QStringLiteral("前一页"),
                                QStringLiteral("尾页"), QStringLiteral("退出")};
    // Buttons start 1300 twips right of the combo's left edge and are 900 wide at 1000 steps;
    // array order maps Command1..Command5 to 首页, 后一页, 前一页, 尾页, 退出.
    for (int i = 0; i < 5; ++i)
        row.buttons[i] = placeControl(new QPushButton(captions[i], window), names[i],
                                      twipsRect(left + 1300 + i * 1000, top, 900, 360));
    return row;
}

} // namespace qv::ui
