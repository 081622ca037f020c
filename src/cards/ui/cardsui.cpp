/*
 * Adds the card and icon controls to the main window. CardsOnMain creates four buttons, a picture
 * label, a bubble label holding the saying, and three magenta strips, all children of the form.
 * The first three buttons open the workshop, the viewer or the icon window through Forms unless
 * the status bar is busy. The fourth toggles the icon: it reads and rewrites the current slot's
 * box tag, then lays out the pieces in twips from the picture and saying sizes. installCardsUi
 * hooks this onto the main form's load and enables 阅贺卡 when the engine signals an arrived card.
 */
#include "cards/ui/cardsui.h"

#include "cards/icons.h"
#include "cards/layout.h"
#include "cards/ui/cardview.h"
#include "cards/ui/cardviewer.h"
#include "cards/ui/cardworkshop.h"
#include "cards/ui/iconwindow.h"
#include "chat/engine.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "client/services.h"
#include "shell/common.h"
#include "shell/mainwindow.h"
#include "shell/forms.h"
#include "store/install.h"

#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace qv::ui {

namespace {

// Twip bounds for the bubble; its computed size is clamped into these whatever the saying's
// length.
constexpr int kBubbleMinWidth = 2700, kBubbleMaxWidth = 3300, kBubbleMinHeight = 1350, kBubbleMaxHeight = 4200;
constexpr int kBubbleTextMargin = 180;   // twips around the saying
constexpr int kBubbleTailHeight = 360;   // the tail under the bubble's body

QString busyText() { return QStringLiteral("状态栏有任务未完成，请立即继续!"); }

// Creates a hidden widget filled with solid magenta; it serves as one frame strip of the shown
// icon.
QWidget *strip(QWidget *parent, const char *name)
{
    auto *w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(name));
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, QColor(255, 0, 255));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
    w->hide();
    return w;
}

// The shipped bubble picture with its key colour (the top-left pixel) see-through.
QPixmap bubblePixmap()
{
    // A missing or unreadable picture gives a null pixmap, and the bubble label then shows
    // nothing.
    QImage img(installPath(QString::fromLatin1(shipped::kBubblePicture)));
    if (img.isNull())
        return QPixmap();
    // Converting to ARGB32 first gives the image an alpha channel, so the transparent pixels set
    // below take effect.
    img = img.convertToFormat(QImage::Format_ARGB32);
    // Every pixel equal to the top-left one turns transparent, anywhere in the image and not only
    // in the connected background.
    const QRgb key = img.pixel(0, 0);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == key)
                img.setPixel(x, y, qRgba(0, 0, 0, 0));
    return QPixmap::fromImage(img);
}

} // namespace

CardsOnMain::CardsOnMain(Forms &forms, ChatEngine &engine, MainWindow *form)
    : QObject(form), m_forms(forms), m_form(form), m_engine(engine)
{
    setObjectName(QStringLiteral("cardsOnMain"));
    // Each button is 1080 by 360 twips at top 120; the left edges step by 1140, leaving 60 between
    // neighbours.
    auto button = [form](const char *name, const QString &caption, int left) {
        return placeControl(new QPushButton(caption, form), name, twipsRect(left, 120, 1080, 360));
    };
    CmdSendCard = button("CmdSendCard", QStringLiteral("发贺卡"), 1800);
    CmdReadCards = button("CmdReadCards", QStringLiteral("阅贺卡"), 2940);
    CmdSendIcon = button("CmdSendIcon", QStringLiteral("发图标"), 4080);
    CmdShowIcon = button("CmdShowIcon", QStringLiteral("看图标"), 5220);

    IconPicture = new QLabel(form);
    IconPicture->setObjectName(QStringLiteral("IconPicture"));
    IconPicture->setAlignment(Qt::AlignCenter);
    QPalette pal = IconPicture->palette();
    pal.setColor(QPalette::Window, Qt::white);
    IconPicture->setPalette(pal);
    IconPicture->setAutoFillBackground(true);
    IconPicture->hide();
    IconBubble = new QLabel(form);
    IconBubble->setObjectName(QStringLiteral("IconBubble"));
    IconBubble->setScaledContents(true);
    IconBubble->setPixmap(bubblePixmap());
    IconBubble->hide();
    // The saying label is a child of the bubble, so its geometry is in bubble coordinates and it
    // hides and shows with the bubble.
    IconSaying = new QLabel(IconBubble);
    IconSaying->setObjectName(QStringLiteral("IconSaying"));
    // Plain text keeps a saying from a peer from being rendered as rich text.
    IconSaying->setTextFormat(Qt::PlainText);
    IconSaying->setWordWrap(true);
    IconSaying->setAlignment(Qt::AlignCenter);
    IconStripTop = strip(form, "IconStripTop");
    IconStripLeft = strip(form, "IconStripLeft");
    IconStripBottom = strip(form, "IconStripBottom");

    connect(CmdSendCard, &QPushButton::clicked, this, [this] {
        if (busy())
            return;
        m_forms.cardWorkshop()->open();
    });
    connect(CmdReadCards, &QPushButton::clicked, this, [this] {
        if (busy())
            return;
        m_forms.cardViewer()->openFromMain();
    });
    connect(CmdSendIcon, &QPushButton::clicked, this, [this] {
        if (busy())
            return;
        m_forms.iconWindow()->open();
    });
    connect(CmdShowIcon, &QPushButton::clicked, this, &CardsOnMain::toggleIcon);
}

void CardsOnMain::enableReadCards() { CmdReadCards->setEnabled(true); }

// Returns true, after showing the notice, while the engine's main status reports unfinished work;
// the button handlers then do nothing.
bool CardsOnMain::busy() const
{
    if (!m_engine.mainStatus().busy())
        return false;
    msgOk(busyText());
    return true;
}

void CardsOnMain::hideIcon()
{
    for (QWidget *w : std::initializer_list<QWidget *>{IconPicture, IconBubble, IconStripTop, IconStripLeft, IconStripBottom})
        w->hide();
    // Clearing also releases any animated GIF the label was playing.
    clearPicture(IconPicture);
}

void CardsOnMain::toggleIcon()
{
    SlotData &d = m_engine.slotData();
    const int slot = d.current;
    // An invalid slot maps to kNoBox, so the isBox check handles a missing slot and a missing box
    // with the same "没有数据!" message.
    const int box = SlotTable::isSlot(slot) ? d.box[slot] : kNoBox;
    if (!SlotTable::isBox(box) || d.boxes[box].tag.isEmpty()) {
        msgOk(QStringLiteral("没有数据!"));
        return;
    }
    QString tag = d.boxes[box].tag;
    const cards::IconToShow icon = cards::iconToShow(&tag);
    // The edited copy is written back even when the picture then turns out missing, so a leading
    // ":(" leaves the stored tag on the first press.
    m_engine.slotTable().setBoxTag(box, tag);
    // The size is invalid when the file is empty or unreadable; either way the same not-found
    // message names the picture path.
    const QSize size = pictureTwips(icon.file);
    if (icon.result != cards::IconToShow::Result::Show || !size.isValid()) {
        msgOk(icon.picture + QStringLiteral("图标文件没有找到。"));
        return;
    }
    IconSaying->setText(icon.saying);
    // The caption holds the toggle state: "隐去图标" means the icon is up. The checks above run first,
    // so hiding also needs the tag's picture to resolve.
    if (CmdShowIcon->text() == QStringLiteral("隐去图标")) {
        CmdShowIcon->setText(QStringLiteral("看图标"));
        hideIcon();
        return;
    }
    CmdShowIcon->setText(QStringLiteral("隐去图标"));

    // The bubble grows with the saying, within bounds.
    const QFontMetrics fm(IconSaying->font());
    // The saying is measured at the widest bubble's inner width, 3300 - 2*180 = 2940 twips,
    // converted to pixels.
    const int textWidth = px(kBubbleMaxWidth - 2 * kBubbleTextMargin);
    const QRect textRect = fm.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, icon.saying);
    // Example: a saying measuring 100 by 20 pixels, at 15 twips per pixel, gives width
    // 1500+360=1860, clamped up to 2700. Its height is 300+360+360=1020, clamped up to 1350.
    const int bubbleW = std::clamp(textRect.width() * kTwipsPerPixel + 2 * kBubbleTextMargin, kBubbleMinWidth, kBubbleMaxWidth);
    const int bubbleH = std::clamp(textRect.height() * kTwipsPerPixel + 2 * kBubbleTextMargin + kBubbleTailHeight,
                                   kBubbleMinHeight, kBubbleMaxHeight);
    const cards::IconShowLayout l = cards::iconShowLayout(size, QSize(bubbleW, bubbleH));
    auto place = [](QWidget *w, const QRect &r) { w->setGeometry(twipsRect(r.x(), r.y(), r.width(), r.height())); };
    place(IconPicture, l.picture);
    place(IconBubble, l.bubble);
    // The saying sits inside the bubble's margins and above its tail; at the minimum height that
    // leaves 1350-360-360=630 twips.
    IconSaying->setGeometry(twipsRect(kBubbleTextMargin, kBubbleTextMargin, bubbleW - 2 * kBubbleTextMargin,
                                      bubbleH - 2 * kBubbleTextMargin - kBubbleTailHeight));
    place(IconStripTop, l.topStrip);
    place(IconStripLeft, l.leftStrip);
    place(IconStripBottom, l.bottomStrip);
    // With false the picture keeps its own size; the alignment is reset afterwards because
    // showPicture sets it to top-left.
    showPicture(IconPicture, icon.file, false);
    IconPicture->setAlignment(Qt::AlignCenter);
    // Pieces are raised in this order, so the strips end up above the picture and the bubble.
    for (QWidget *w : std::initializer_list<QWidget *>{IconPicture, IconBubble, IconStripTop, IconStripLeft, IconStripBottom}) {
        w->show();
        w->raise();
    }
}

void installCardsUi(Forms &forms)
{
    // firstInstall under "cards" keeps a repeated call from registering a second set of controls.
    if (!forms.firstInstall("cards"))
        return;
    forms.onForm1Load([&forms](MainWindow *form) {
        ChatEngine &engine = forms.services().chatEngine();
        // CardsOnMain is parented to the form, which owns it; as the connection's context it also
        // ends the connection when deleted.
        auto *cards = new CardsOnMain(forms, engine, form);
        // A card arrived for this client's engine: 阅贺卡 can be used.
        QObject::connect(&engine, &ChatEngine::cardArrived, cards,
                         [cards](const QString &) { cards->enableReadCards(); });
    });
}

} // namespace qv::ui
