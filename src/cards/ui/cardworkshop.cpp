/*
 * Runs the card workshop window, which swaps between a twelve-slot thumbnail face driven by
 * ThumbnailPages and a compose face where the chosen picture is laid out with a draggable text
 * box. The card being built lives in m_card. The editor, the font-size box, the size boxes, the
 * scroll bars and mnuCard all write into it and then call applyCard, which repaints Label2 and the
 * byte counter. compose switches to the compose face and sizes the window from the picture;
 * closePreview and open switch back. currentCard joins m_card with the picture and the box's
 * offset from the picture for sending. While the window is open, the main window's status area
 * stays disabled until quit.
 */
#include "cards/ui/cardworkshop.h"

#include "cards/layout.h"
#include "cards/pictures.h"
#include "cards/send.h"
#include "cards/ui/cardview.h"
#include "chat/engine.h"
#include "platform/msgbox.h"
#include "client/services.h"
#include "shell/common.h"
#include "shell/mainwindow.h"
#include "shell/forms.h"
#include "shell/keys.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>

#include <cmath>

namespace qv::ui {

namespace {

// Default card text box size in twips, height then width. open() resets the box to these values,
// and they seed Text2 and Text3.
constexpr int kBoxHeight = 1335;
constexpr int kBoxWidth = 2295;
// Thumbnail grid in twips: four columns of 1500 x 1100 pictures with 100 twips between them,
// starting 330 from the left and 600 from the top.
constexpr int kThumbWidth = 1500, kThumbHeight = 1100, kThumbGap = 100, kThumbLeft = 330, kThumbTop = 600;
constexpr int kPagingTop = 4300;
// The control row of the compose face needs this much room.
constexpr int kComposeMinWidth = 7800;

// Twips/pixel conversions around kTwipsPerPixel. pixelsOf rounds to the nearest pixel instead of
// truncating, so a box size that is not a whole number of pixels still gets its closest pixel
// size.
int twipsOf(int pixels) { return pixels * kTwipsPerPixel; }
int pixelsOf(double twips) { return int(std::lround(twips / kTwipsPerPixel)); }

// Geometry of a thumbnail slot, row-major with four per row. Slot 5 gives column 1, row 1, so x =
// 330 + 1600 = 1930 and y = 600 + 1200 = 1800 twips, at 1500 x 1100.
QRect thumbRect(int slot)
{
    const int col = slot % 4, row = slot / 4;
    return twipsRect(kThumbLeft + col * (kThumbWidth + kThumbGap), kThumbTop + row * (kThumbHeight + kThumbGap),
                     kThumbWidth, kThumbHeight);
}


} // namespace

// Initial text of the card box, with CRLF line ends like the text the editor hands over. It
// differs from the editor's own starting text.
QString CardWorkshop::cardBoxDefaultText()
{
    return QStringLiteral("XXX你好：\r\n　　　　送给你的\r\n话......\r\n            送卡\r\n人：XXX");
}

QString CardWorkshop::editorDefaultText()
{
    return QStringLiteral("XXX你好：\n　　送给你的话\n......\n    送卡人：XXX\n");
}

// Each entry becomes one item in both the background and the text colour menu, and its index
// becomes the (i) in the action names mnuBack(i) and mnuFore(i). Values follow the header's
// 0x00BBGGRR order, so 红 has its red byte lowest.
QList<std::pair<QString, qint32>> CardWorkshop::menuColours()
{
    return {
        {QStringLiteral("红"), 0x0000FF},   {QStringLiteral("梅红"), 0xFF00FF},
        {QStringLiteral("蓝"), 0xFF0000},   {QStringLiteral("紫蓝"), 0xFFC0C0},
        {QStringLiteral("黄"), 0x00FFFF},   {QStringLiteral("亮黄"), 0xC0FFFF},
        {QStringLiteral("绿"), 0x00FF00},   {QStringLiteral("蓝绿"), 0xFFFF00},
        {QStringLiteral("白"), cards::kSysWindowBack}, {QStringLiteral("黑"), cards::kSysWindowText},
    };
}

CardWorkshop::CardWorkshop(Forms &forms, ChatEngine &engine, QWidget *parent) : QWidget(parent), m_forms(forms), m_engine(engine)
{
    setObjectName(QStringLiteral("Form8W"));
    setWindowTitle(QStringLiteral("贺卡作坊"));

    Label1 = placeControl(new QLabel(QStringLiteral("贺 卡 作 坊"), this), "Label1", twipsRect(0, 120, 6975, 360));
    Label1->setAlignment(Qt::AlignCenter);
    QFont tf = Label1->font();
    tf.setPointSize(14);
    tf.setBold(true);
    Label1->setFont(tf);

    // One label per page slot. The workshop is its event filter, so a left release on it can open
    // that picture for composing.
    for (int i = 0; i < cards::kPageSlots; ++i) {
        auto *img = new QLabel(this);
        img->setObjectName(QStringLiteral("Image1(%1)").arg(i));
        img->setGeometry(thumbRect(i));
        img->setFrameStyle(QFrame::Box | QFrame::Plain);
        img->setScaledContents(true);
        img->installEventFilter(this);
        Image1[i] = img;
    }
    // makePagingRow returns the category box and five buttons. The first four go to the pager and
    // the fifth is 退出.
    const PagingRow paging = makePagingRow(this, cards::cardCategories(), kThumbLeft, kPagingTop);
    Combo1 = paging.combo;
    Command1 = paging.buttons[0], Command2 = paging.buttons[1], Command3 = paging.buttons[2];
    Command4 = paging.buttons[3], Command5 = paging.buttons[4];

    // Compose face.
    Picture1 = placeControl(new QLabel(this), "Picture1", QRect());
    Picture1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2 = placeControl(new QLabel(this), "Label2", twipsRect(0, 0, kBoxWidth, kBoxHeight));
    Label2->installEventFilter(this);
    Text1 = placeControl(new QPlainTextEdit(this), "Text1", QRect());
    Label3 = placeControl(new QLabel(QStringLiteral("字体大小"), this), "Label3", QRect());
    Combo2 = placeControl(new QComboBox(this), "Combo2", QRect());
    Combo2->setEditable(true);
    Combo2->setInsertPolicy(QComboBox::NoInsert);
    Combo2->addItems({QStringLiteral("9"), QStringLiteral("10"), QStringLiteral("12"), QStringLiteral("14"),
                      QStringLiteral("16"), QStringLiteral("18"), QStringLiteral("20"), QStringLiteral("24")});
    Combo2->setEditText(QStringLiteral("12"));
    Label4 = placeControl(new QLabel(QStringLiteral("文字框高"), this), "Label4", QRect());
    Text2 = placeControl(new QLineEdit(QString::number(kBoxHeight), this), "Text2", QRect());
    VScroll1 = placeControl(new QScrollBar(Qt::Vertical, this), "VScroll1", QRect());
    Label5 = placeControl(new QLabel(QStringLiteral("文字框宽"), this), "Label5", QRect());
    Text3 = placeControl(new QLineEdit(QString::number(kBoxWidth), this), "Text3", QRect());
    VScroll2 = placeControl(new QScrollBar(Qt::Vertical, this), "VScroll2", QRect());
    // The scroll bars run from -32000 to 0 and the size boxes show the negated value, so dragging
    // the thumb up grows the box: a value of -1335 writes 1335 into Text2.
    for (QScrollBar *s : {VScroll1, VScroll2}) {
        s->setRange(-32000, 0);
        s->setSingleStep(10);
        s->setPageStep(100);
    }
    Label6 = placeControl(new QLabel(this), "Label6", QRect());
    Command6 = placeControl(new QPushButton(QStringLiteral("关闭预览"), this), "Command6", QRect());
    Command7 = placeControl(new QPushButton(QStringLiteral("发送图标"), this), "Command7", QRect());
    Line1 = placeControl(new QFrame(this), "Line1", QRect());
    Line1->setFrameStyle(QFrame::VLine | QFrame::Sunken);
    Line2 = placeControl(new QFrame(this), "Line2", QRect());
    Line2->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    buildMenu();

    // m_filling makes the editor's textChanged handler ignore this fill. Without it, the card box
    // would lose cardBoxDefaultText and take the editor's text instead.
    m_filling = true;
    Text1->setPlainText(editorDefaultText());
    m_filling = false;
    m_card.text = cardBoxDefaultText();
    applyCard();

    m_pages.attach(Image1, Combo1, {Command1, Command2, Command3, Command4});
    connect(Command5, &QPushButton::clicked, this, &CardWorkshop::quit);
    connect(Command6, &QPushButton::clicked, this, &CardWorkshop::closePreview);
    connect(Command7, &QPushButton::clicked, this, &CardWorkshop::send);
    // Esc leaves the preview, or the window from the pictures.
    WindowKeys::of(this).escape({Command6, Command5});
    // Every user edit copies the editor into the card, turning each \n into \r\n so the card text
    // keeps CRLF line ends, then repaints the box.
    connect(Text1, &QPlainTextEdit::textChanged, this, [this] {
        if (m_filling)
            return;
        m_editorTouched = true;
        m_card.text = Text1->toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        applyCard();
    });
    // The font size follows the edited text only when it parses to a number in (0, 2048]. Blank or
    // out-of-range text, such as 0 or 5000, leaves the previous size.
    connect(Combo2, &QComboBox::editTextChanged, this, [this](const QString &t) {
        const double v = cards::leadingNumber(t);
        if (t.trimmed().isEmpty() || v <= 0 || v > 2048)
            return;
        m_card.fontSize = v;
        applyCard();
    });
    // The size boxes feed setBoxSize, and the scroll bars write into the boxes, so both paths end
    // in the same handler. Typing in a box does not move its scroll bar.
    connect(Text2, &QLineEdit::textChanged, this, [this] { setBoxSize(Text2, true); });
    connect(Text3, &QLineEdit::textChanged, this, [this] { setBoxSize(Text3, false); });
    connect(VScroll1, &QScrollBar::valueChanged, this, [this](int v) { Text2->setText(QString::number(-v)); });
    connect(VScroll2, &QScrollBar::valueChanged, this, [this](int v) { Text3->setText(QString::number(-v)); });

    // First load: centred, the first twelve rows of the catalogue.
    m_pages.load(cards::loadCardCatalogue());
    showThumbnails(true);
    setFixedSize(px(cards::thumbnailWindow().width()), px(cards::thumbnailWindow().height()));
    centreOnScreen(this);
}

// Builds the right-click menu of the card text box. Every action applies its change to m_card
// through a small lambda and then calls applyCard, so the box restyles at once. 文字正常 clears both
// bold and italic, while 粗体 and 斜体 each set only their own flag, so the two combine.
void CardWorkshop::buildMenu()
{
    mnuCard = new QMenu(this);
    mnuCard->setObjectName(QStringLiteral("mnuCard"));
    QMenu *back = mnuCard->addMenu(QStringLiteral("背景色"));
    back->setObjectName(QStringLiteral("mnuBack"));
    QMenu *fore = mnuCard->addMenu(QStringLiteral("文字颜色"));
    fore->setObjectName(QStringLiteral("mnuFore"));
    QMenu *style = mnuCard->addMenu(QStringLiteral("文字风格"));
    style->setObjectName(QStringLiteral("mnuStyle"));
    auto item = [this](QMenu *m, const QString &caption, const QString &name, std::function<void(cards::Card &)> f) {
        QAction *a = m->addAction(caption);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, [this, f] {
            f(m_card);
            applyCard();
        });
    };
    item(back, QStringLiteral("有背景色"), QStringLiteral("mnuOpaque"), [](cards::Card &c) { c.backStyle = 1; });
    item(back, QStringLiteral("无背景色"), QStringLiteral("mnuTransparent"), [](cards::Card &c) { c.backStyle = 0; });
    item(back, QStringLiteral("有3D"), QStringLiteral("mnu3D"), [](cards::Card &c) { c.borderStyle = 1; });
    item(back, QStringLiteral("无3D"), QStringLiteral("mnuNo3D"), [](cards::Card &c) { c.borderStyle = 0; });
    const auto colours = menuColours();
    for (int i = 0; i < colours.size(); ++i) {
        const qint32 v = colours.at(i).second;
        item(back, colours.at(i).first, QStringLiteral("mnuBack(%1)").arg(i), [v](cards::Card &c) { c.backColour = v; });
    }
    for (int i = 0; i < colours.size(); ++i) {
        const qint32 v = colours.at(i).second;
        item(fore, colours.at(i).first, QStringLiteral("mnuFore(%1)").arg(i), [v](cards::Card &c) { c.textColour = v; });
    }
    item(style, QStringLiteral("文字正常"), QStringLiteral("mnuNormal"), [](cards::Card &c) { c.bold = c.italic = false; });
    item(style, QStringLiteral("文字粗体"), QStringLiteral("mnuBold"), [](cards::Card &c) { c.bold = true; });
    item(style, QStringLiteral("文字斜体"), QStringLiteral("mnuItalic"), [](cards::Card &c) { c.italic = true; });
}

// Repaints the card box from m_card and sizes it from the twip width and height. It also updates
// the byte counter, which turns red once cardTextBytes passes kCardTextMaxBytes and otherwise uses
// the window's text colour.
void CardWorkshop::applyCard()
{
    applyCardText(Label2, m_card);
    Label2->resize(pixelsOf(m_card.width), pixelsOf(m_card.height));
    const int bytes = cards::cardTextBytes(m_card.text);
    Label6->setText(QStringLiteral("文字: %1/%2字节").arg(bytes).arg(cards::kCardTextMaxBytes));
    QPalette p = Label6->palette();
    p.setColor(QPalette::WindowText, bytes > cards::kCardTextMaxBytes ? QColor(Qt::red) : palette().color(QPalette::WindowText));
    Label6->setPalette(p);
}

void CardWorkshop::setBoxSize(QLineEdit *box, bool height)
{
    bool ok = false;
    const double v = box->text().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < 0 || v > 1e6)
        return;  // not a number the box takes: the size stays
    (height ? m_card.height : m_card.width) = v;
    applyCard();
}

// Returns to the thumbnail face and resets only the box size; the card's text, colours and font
// carry over from earlier use. The scroll bars are set after the boxes, so both show the same
// defaults.
void CardWorkshop::open()
{
    closePreview();
    m_card.height = kBoxHeight;
    m_card.width = kBoxWidth;
    Text2->setText(QString::number(kBoxHeight));
    Text3->setText(QString::number(kBoxWidth));
    VScroll1->setValue(-kBoxHeight);
    VScroll2->setValue(-kBoxWidth);
    applyCard();
    show();
    raise();
    activateWindow();
    // The main window's status area stays disabled until quit. The check avoids touching it before
    // the main window exists.
    if (m_forms.mainWindowLoaded())
        m_forms.mainStatus().setEnabled(false);
}

// Swaps faces. True shows the thumbnails, the category box and the six buttons and hides every
// compose control; false does the reverse. Label1 is in neither list, so it stays visible on both
// faces.
void CardWorkshop::showThumbnails(bool on)
{
    for (QLabel *img : Image1)
        img->setVisible(on);
    for (QWidget *w : std::initializer_list<QWidget *>{Combo1, Command1, Command2, Command3, Command4, Command5})
        w->setVisible(on);
    for (QWidget *w : std::initializer_list<QWidget *>{Picture1, Label2, Text1, Label3, Combo2, Label4, Text2, VScroll1,
                                                       Label5, Text3, VScroll2, Label6, Command6, Command7, Line1, Line2})
        w->setVisible(!on);
}

// A slot with no picture on the current page shows a message instead of composing.
void CardWorkshop::thumbnailClicked(int slot)
{
    const QString picture = m_pages.page()[slot].picture;
    if (picture.isEmpty()) {
        msgOk(QStringLiteral("没有图片!"));
        return;
    }
    compose(picture);
}

// Moves to the compose face for one picture. If the picture file cannot be found or sized, a
// message is shown and the thumbnails stay as they are.
void CardWorkshop::compose(const QString &picture)
{
    const QString file = cards::picturePath(picture);
    const QSize size = pictureTwips(file);
    if (file.isEmpty() || !size.isValid()) {
        msgOk(cards::missingPictureText(cards::programFolderText(), picture));
        return;
    }
    hide();
    showThumbnails(false);
    cards::ComposeLayout l = cards::composeLayout(size);
    // Widens a narrow layout so the control row fits. A 6000-twip window gains 1800 and becomes
    // 7800. In landscape, the picture and editor shift 900 right to stay centred, and the vertical
    // frame line moves the full 1800.
    if (l.window.width() < kComposeMinWidth) {
        const int extra = kComposeMinWidth - l.window.width();
        l.window.setWidth(kComposeMinWidth);
        if (!l.portrait)
            l.picture.translate(extra / 2, 0), l.editor.translate(extra / 2, 0);
        l.frameRight += extra;
    }
    setFixedSize(px(l.window.width()), px(l.window.height()));
    Picture1->setGeometry(twipsRect(l.picture.x(), l.picture.y(), l.picture.width(), l.picture.height()));
    Text1->setGeometry(twipsRect(l.editor.x(), l.editor.y(), l.editor.width(), l.editor.height()));
    // Controls are placed left to right from 240 twips with a 60-twip gap. Command6 takes 240 to
    // 1340, so Command7 starts at 1400.
    int x = 240;
    auto row = [&](QWidget *w, int width, int top, int height) {
        w->setGeometry(twipsRect(x, top, width, height));
        x += width + 60;
    };
    row(Command6, 1100, l.controlsTop, 400);
    row(Command7, 1100, l.controlsTop, 400);
    row(Label3, 800, l.controlsTop + 40, 320);
    row(Combo2, 700, l.controlsTop, 400);
    row(Label4, 800, l.controlsTop + 40, 320);
    row(Text2, 700, l.controlsTop, 400);
    row(VScroll1, 255, l.scrollTop, 520);
    row(Label5, 800, l.controlsTop + 40, 320);
    row(Text3, 700, l.controlsTop, 400);
    row(VScroll2, 255, l.scrollTop, 520);
    Label6->setGeometry(twipsRect(240, l.controlsTop + 450, 3600, 300));
    Label1->setGeometry(twipsRect(0, 120, l.window.width(), 360));
    Line1->setGeometry(twipsRect(l.frameRight, 0, 30, l.frameBottom));
    Line2->setGeometry(twipsRect(0, l.frameBottom, l.frameRight, 30));
    m_picture = picture;
    showPicture(Picture1, file, false);
    // The text box is raised above the picture so it is drawn over it and still gets the mouse.
    Label2->raise();
    m_composing = true;
    // show() triggers showEvent, which centres the text box in the resized window.
    centreOnScreen(this);
    show();
}

// Returns to the thumbnails. The window and title go back to the thumbnail size, while m_card is
// kept for the next compose.
void CardWorkshop::closePreview()
{
    m_composing = false;
    showThumbnails(true);
    Label1->setGeometry(twipsRect(0, 120, cards::thumbnailWindow().width(), 360));
    setFixedSize(px(cards::thumbnailWindow().width()), px(cards::thumbnailWindow().height()));
    centreOnScreen(this);
}

void CardWorkshop::quit()
{
    hide();
    if (m_forms.mainWindowLoaded())
        m_forms.mainStatus().setEnabled(true);
}

// The card as sent: m_card plus the chosen picture and the box's position relative to the picture,
// in twips. Dragging the box above or to the left of the picture gives a negative top or left.
cards::Card CardWorkshop::currentCard() const
{
    cards::Card c = m_card;
    c.picture = m_picture;
    c.top = twipsOf(Label2->y() - Picture1->y());
    c.left = twipsOf(Label2->x() - Picture1->x());
    return c;
}

void CardWorkshop::send()
{
    cards::sendCard(m_engine, currentCard());
}

void CardWorkshop::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Activation: the card text box in the middle of the window.
    Label2->move((width() - Label2->width()) / 2, (height() - Label2->height()) / 2);
}

void CardWorkshop::closeEvent(QCloseEvent *e)
{
    e->accept();
    quit();
}

// Handles the card text box and the thumbnails; every other object goes to the base filter.
bool CardWorkshop::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Label2) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() == Qt::RightButton) {
                // A right click opens mnuCard at the box's top-left corner and consumes the press.
                mnuCard->popup(Label2->mapToGlobal(QPoint(0, 0)));
                return true;
            }
        } else if (event->type() == QEvent::MouseMove) {
            // The box jumps so that its corner sits 100 twips right of and
            // below the pointer: it follows the pointer while the button is
            // held.
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->buttons() & Qt::LeftButton) {
                // position() is relative to Label2, so the box moves by the pointer's offset
                // inside it plus 100 twips. A pointer 10 px right of the corner moves the box 10
                // px plus that step to the right.
                const QPointF off = me->position();
                const double step = 100.0 / kTwipsPerPixel;
                Label2->move(Label2->x() + int(std::lround(off.x() + step)), Label2->y() + int(std::lround(off.y() + step)));
                return true;
            }
        }
        return false;
    }
    // A left-button release over a thumbnail label opens it; slotOf returns -1 for any other
    // object.
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (const int slot = m_pages.slotOf(watched); slot >= 0) {
            thumbnailClicked(slot);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Created on first request with the services' chat engine, then reused.
CardWorkshop *Forms::cardWorkshop()
{
    if (!m_cardWorkshop)
        m_cardWorkshop = new CardWorkshop(*this, m_services.chatEngine());
    return m_cardWorkshop;
}

} // namespace qv::ui
