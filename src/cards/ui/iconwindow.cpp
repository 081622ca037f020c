/*
 * Runs the icon window. It has two faces: a twelve-slot page of icons, each with a read-only
 * saying under it, and a preview face where one icon is shown with its saying open for editing
 * before it is sent. ThumbnailPages drives the pages, and showSayings copies the current page's
 * sayings into the boxes. preview lays out the chosen icon through previewLayout, and 发送图标 sends
 * that picture with the edited text. The preview hides the grid but only disables the paging
 * controls, and every show returns to the grid.
 */
#include "cards/ui/iconwindow.h"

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
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>

namespace qv::ui {

namespace {

// Window and grid sizes in twips. A row is picture, 60 gap, saying and 100 gap: 1050 + 60 + 330 +
// 100 = 1540, so the paging row sits at 600 + 3 * 1540 + 40 = 5260.
constexpr int kWindowWidth = 6975, kWindowHeight = 5850;
constexpr int kColumn = 1500, kGap = 100, kLeft = 330, kTop = 600;
constexpr int kPicture = 1050, kSaying = 330, kRowHeight = kPicture + 60 + kSaying + 100;
constexpr int kPagingTop = kTop + 3 * kRowHeight + 40;
// Preview origin and editor size handed to previewLayout, in twips.
constexpr QPoint kPreviewAt(600, 700);
constexpr QSize kEditorSize(4500, 360);


} // namespace

IconWindow::IconWindow(Forms &forms, ChatEngine &engine, QWidget *parent) : QWidget(parent), m_forms(forms), m_engine(engine)
{
    setObjectName(QStringLiteral("Form7"));
    setWindowTitle(QStringLiteral("发送图标窗"));
    setFixedSize(px(kWindowWidth), px(kWindowHeight));

    for (int i = 0; i < cards::kPageSlots; ++i) {
        // Cells are row-major and four wide, and each square picture is centred in its 1500-twip
        // column. Slot 6 is column 2, row 1: x = 330 + 3200 = 3530 and y = 2140, with the picture
        // at 3755 and the saying at y + 1110 = 3250.
        const int x = kLeft + (i % 4) * (kColumn + kGap), y = kTop + (i / 4) * kRowHeight;
        auto *img = new QLabel(this);
        img->setObjectName(QStringLiteral("Image1(%1)").arg(i));
        img->setGeometry(twipsRect(x + (kColumn - kPicture) / 2, y, kPicture, kPicture));
        img->setFrameStyle(QFrame::Box | QFrame::Plain);
        img->installEventFilter(this);
        Image1[i] = img;
        auto *say = new QLineEdit(this);
        say->setObjectName(QStringLiteral("Text1(%1)").arg(i));
        say->setGeometry(twipsRect(x, y + kPicture + 60, kColumn, kSaying));
        say->setReadOnly(true);
        Text1[i] = say;
    }
    const PagingRow paging = makePagingRow(this, cards::iconCategories(), kLeft, kPagingTop);
    Combo1 = paging.combo;
    Command1 = paging.buttons[0], Command2 = paging.buttons[1], Command3 = paging.buttons[2];
    Command4 = paging.buttons[3], Command5 = paging.buttons[4];

    Label1 = placeControl(new QLabel(QStringLiteral("图标预览和文字修改"), this), "Label1",
                          twipsRect(0, 150, kWindowWidth, 360));
    Label1->setAlignment(Qt::AlignCenter);
    QFont tf = Label1->font();
    tf.setPointSize(12);
    tf.setBold(true);
    Label1->setFont(tf);
    Picture1 = placeControl(new QLabel(this), "Picture1", QRect());
    Picture1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Picture1->setAlignment(Qt::AlignCenter);
    QPalette pal = Picture1->palette();
    pal.setColor(QPalette::Window, Qt::white);
    Picture1->setPalette(pal);
    Picture1->setAutoFillBackground(true);
    Text2 = placeControl(new QLineEdit(this), "Text2", QRect());
    Command6 = placeControl(new QPushButton(QStringLiteral("关闭预览"), this), "Command6", QRect());
    Command7 = placeControl(new QPushButton(QStringLiteral("发送图标"), this), "Command7", QRect());

    // Unlike the workshop, the pager is also given showSayings, which refills the saying boxes
    // from the current page.
    m_pages.attach(Image1, Combo1, {Command1, Command2, Command3, Command4}, [this] { showSayings(); });
    connect(Command5, &QPushButton::clicked, this, &IconWindow::quit);
    connect(Command6, &QPushButton::clicked, this, &IconWindow::closePreview);
    // Esc leaves the preview, or the window from the pictures.
    WindowKeys::of(this).escape({Command6, Command5});
    // Sends the icon last previewed with whatever Text2 now holds, so an edited saying is sent
    // instead of the catalogue one.
    connect(Command7, &QPushButton::clicked, this,
            [this] { cards::sendIcon(m_engine, m_picture, Text2->text()); });

    // Load: centred, the first twelve icons with their sayings.
    m_pages.load(cards::loadIconCatalogue());
    showPreview(false);
    centreOnScreen(this);
}

void IconWindow::open()
{
    show();
    raise();
    activateWindow();
    if (m_forms.mainWindowLoaded())
        m_forms.mainStatus().setEnabled(false);
}

void IconWindow::showSayings()
{
    for (int i = 0; i < cards::kPageSlots; ++i) {
        Text1[i]->setText(m_pages.page()[i].saying);
        Text1[i]->setCursorPosition(0);
    }
}

// True hides the grid and shows the preview controls. The category box and paging buttons stay
// visible but disabled, so the page cannot change under the preview.
void IconWindow::showPreview(bool on)
{
    for (int i = 0; i < cards::kPageSlots; ++i) {
        Image1[i]->setVisible(!on);
        Text1[i]->setVisible(!on);
    }
    for (QWidget *w : std::initializer_list<QWidget *>{Label1, Picture1, Text2, Command6, Command7})
        w->setVisible(on);
    for (QWidget *w : std::initializer_list<QWidget *>{Combo1, Command1, Command2, Command3, Command4, Command5})
        w->setEnabled(!on);
}

// An empty slot is ignored without a message, and a picture that cannot be found or sized gives a
// message and stays on the grid. Otherwise the layout is built from the picture's size, with the
// buttons 300 twips below the editor and 1400 twips apart.
void IconWindow::preview(int slot)
{
    const QString picture = m_pages.page()[slot].picture;
    if (picture.isEmpty())
        return;
    const QString file = cards::picturePath(picture);
    const QSize size = pictureTwips(file);
    if (file.isEmpty() || !size.isValid()) {
        msgOk(picture + QStringLiteral("图标文件没有找到。"));
        return;
    }
    showPreview(true);
    const cards::PreviewLayout l = cards::previewLayout(size, kPreviewAt, kEditorSize);
    Picture1->setGeometry(twipsRect(l.picture.x(), l.picture.y(), l.picture.width(), l.picture.height()));
    Text2->setGeometry(twipsRect(l.editor.x(), l.editor.y(), l.editor.width(), l.editor.height()));
    // The editor starts from the slot's saying; the grid box itself is left unchanged.
    Text2->setText(Text1[slot]->text());
    const int buttonsTop = l.editor.y() + l.editor.height() + 300;
    Command6->setGeometry(twipsRect(l.editor.x(), buttonsTop, 1200, 400));
    Command7->setGeometry(twipsRect(l.editor.x() + 1400, buttonsTop, 1200, 400));
    m_picture = picture;
    showPicture(Picture1, file, false);
    Picture1->setAlignment(Qt::AlignCenter);
}

void IconWindow::closePreview()
{
    showPreview(false);
}

void IconWindow::quit()
{
    hide();
    if (m_forms.mainWindowLoaded())
        m_forms.mainStatus().setEnabled(true);
}

void IconWindow::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Activation: the thumbnails with their sayings, no preview.
    showPreview(false);
}

void IconWindow::closeEvent(QCloseEvent *e)
{
    e->accept();
    quit();
}

bool IconWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (const int slot = m_pages.slotOf(watched); slot >= 0) {
            preview(slot);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Created on first request with the services' chat engine, then reused.
IconWindow *Forms::iconWindow()
{
    if (!m_iconWindow)
        m_iconWindow = new IconWindow(*this, m_services.chatEngine());
    return m_iconWindow;
}

} // namespace qv::ui
