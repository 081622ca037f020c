// The main window's chat places (the slot column and the chat boxes) and its
// user grid: the controls, and what the chat windows and the user lists ask
// of them.
#include "shell/mainwindow.h"

#include "shell/common.h"
#include "shell/keys.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

namespace qv::ui {

namespace {

// gridHeld only tests whether the tag is empty, so any non-empty value marks the grid as held.
const QString kOnRow = QStringLiteral("ON_R");

// Returns the top of slot n in twips. Slot 1 is at 0 and slot 2 at 240; from slot 3 at 495 the
// slots are 255 apart. So slot 4 is at 750 and slot 24 at 495 + 255 × 21 = 5850.
int slotTop(int n)
{
    if (n == 1)
        return 0;
    if (n == 2)
        return 240;
    return 495 + 255 * (n - 3);
}

// Takes a 0xRRGGBB value: 0xC0C0C0 gives (192, 192, 192). Bits above the low 24 are dropped.
QColor rgb(quint32 c) { return QColor((c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff); }

// A place's colour on a label or a button: the palette (what is painted and
// read back) and a style sheet for styles that paint buttons themselves.
// The setters below change a control only where it differs: a style sheet
// set again restyles the control even when it is the same.
void paintLabel(QLabel *l, const QColor &c, bool opaque)
{
    // The palette's Window colour is painted only when autoFillBackground is on, so opaque
    // switches that setting.
    if (l->palette().color(QPalette::Window) != c) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::Window, c);
        l->setPalette(pal);
    }
    if (l->autoFillBackground() != opaque)
        l->setAutoFillBackground(opaque);
}

void paintButton(QPushButton *b, const QColor &c)
{
    if (b->palette().color(QPalette::Button) != c) {
        QPalette pal = b->palette();
        pal.setColor(QPalette::Button, c);
        b->setPalette(pal);
    }
    // The sheet uses the same colour as the palette, by its #rrggbb name.
    const QString sheet = QStringLiteral("background-color: %1;").arg(c.name());
    if (b->styleSheet() != sheet)
        b->setStyleSheet(sheet);
}

} // namespace

void MainWindow::makeChatPlaces()
{
    // Slot places: label under button, both grey, disabled and empty.
    for (int n = 1; n <= kSlots; ++n) {
        // The label and the button share one rectangle, 225 twips high for slot 1 and 255 for the
        // others. The button is made after the label, so it stacks above it and a shown button
        // covers the label.
        const QRect place = twipsRect(120, slotTop(n), 1360, n == 1 ? 225 : 255);
        auto *label = new QLabel(this);
        label->setObjectName(QStringLiteral("L_t%1").arg(n));
        label->setTextFormat(Qt::PlainText);
        label->setGeometry(place);
        label->setEnabled(false);
        // Presses on the label reach chatPlaceEvent, which turns a left press into slotPressed(n).
        label->installEventFilter(this);
        m_slotLabels[n] = label;
        auto *b = new QPushButton(this);
        b->setObjectName(QStringLiteral("CL_t%1").arg(n));
        b->setGeometry(place);
        b->setEnabled(false);
        b->setStyleSheet(QStringLiteral("background-color: rgb(192, 192, 192);"));
        // The button stays hidden and disabled until showSlotPlace gives the slot a place.
        b->hide();
        // n is captured by value, so each button emits its own slot number.
        connect(b, &QPushButton::clicked, this, [this, n] { emit slotPressed(n); });
        m_slotButtons[n] = b;
    }

    // Chat boxes: pink, 9 points, empty, parked. A left press in one opens
    // the chat windows' pop-up menu.
    for (int i = 0; i < kChatBoxes; ++i) {
        auto *box = new QPlainTextEdit(this);
        box->setObjectName(QStringLiteral("T_t(%1)").arg(i));
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        QPalette pal = box->palette();
        pal.setColor(QPalette::Base, QColor(255, 192, 255));
        box->setPalette(pal);
        QFont f = box->font();
        f.setPointSize(9);
        box->setFont(f);
        box->clear();
        // The index is set on both the box and its viewport, because mouse presses land on the
        // viewport. chatPlaceEvent reads the property from whichever object it watches.
        box->setProperty("boxIndex", i);
        box->viewport()->setProperty("boxIndex", i);
        box->viewport()->installEventFilter(this);
        box->installEventFilter(this);
        m_chatBoxes[i] = box;
    }
}

void MainWindow::makeGrid()
{
    m_stationUsers = placeControl(new QPushButton(QStringLiteral("站内网友"), this), "Command8", twipsRect(6600, 120, 1140, 360));
    m_onlineUsers = placeControl(new QPushButton(QStringLiteral("找到网友"), this), "Command9", twipsRect(7770, 120, 1140, 360));
    m_friends = placeControl(new QPushButton(QStringLiteral("我的好友"), this), "Command10", twipsRect(8940, 120, 1140, 360));
    connect(m_stationUsers, &QPushButton::clicked, this, &MainWindow::stationUsersPressed);
    connect(m_onlineUsers, &QPushButton::clicked, this, &MainWindow::onlineUsersPressed);
    connect(m_friends, &QPushButton::clicked, this, &MainWindow::friendsPressed);

    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("GLIST1"));
    // The grid's right edge, 6600 + 3480 = 10080, matches kRight. Its vertical span, 600..4935,
    // matches the shown chat box.
    m_grid->setGeometry(twipsRect(6600, 600, 3480, 4335));
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->verticalHeader()->hide();
    // Rows are a fixed 225 twips high, whatever height the font would ask for.
    m_grid->verticalHeader()->setDefaultSectionSize(px(225));
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_gridData = new GridModel(this);
    m_gridData->setObjectName(QStringLiteral("Data1"));
    m_grid->setModel(m_gridData);

    // The pointer on the grid, or scrolling it, holds the grid.
    setTag(m_grid, QString());
    // Tracking on both the grid and its viewport delivers moves without a pressed button, and
    // gridEvent turns those moves into a hold.
    m_grid->setMouseTracking(true);
    m_grid->viewport()->setMouseTracking(true);
    m_grid->viewport()->installEventFilter(this);
    m_grid->installEventFilter(this);
    // Any scroll holds the grid, whether it comes from the wheel, the keys or dragging a bar.
    auto onScroll = [this] { setTag(m_grid, kOnRow); };
    connect(m_grid->verticalScrollBar(), &QScrollBar::valueChanged, this, onScroll);
    connect(m_grid->horizontalScrollBar(), &QScrollBar::valueChanged, this, onScroll);
    // Enter on a row is a press on it.
    WindowKeys::of(this).rowEnter(m_grid, [this](int row) { emit gridRowPressed(row); });
}

bool MainWindow::chatPlaceEvent(QObject *watched, QEvent *event)
{
    // Only left presses count; every other event passes through untouched.
    if (event->type() != QEvent::MouseButtonPress
        || static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton)
        return false;
    const QVariant box = watched->property("boxIndex");
    if (box.isValid()) {
        emit chatBoxPressed(box.toInt());
        // The press is reported but not consumed, so the text box still receives it.
        return false;
    }
    // Searches the 24 labels in turn; a left press on a slot label is consumed.
    for (int n = 1; n <= kSlots; ++n) {
        if (watched == m_slotLabels[n]) {
            emit slotPressed(n);
            return true;
        }
    }
    return false;
}

bool MainWindow::gridEvent(QObject *watched, QEvent *event)
{
    // Grid events arrive with either the table or its viewport as watched. Presses are taken only
    // from the viewport, whose coordinates indexAt expects.
    const bool onGrid = watched == m_grid->viewport() || watched == m_grid;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // The second press of a double click comes as a double-click event:
        // it presses the row like any press.
        if (watched == m_grid->viewport()) {
            auto *m = static_cast<QMouseEvent *>(event);
            // Presses of other buttons fall through to the table's own handling.
            if (m->button() != Qt::LeftButton)
                return false;
            // Below the last row indexAt gives an invalid index, so the emitted row is -1 there.
            emit gridRowPressed(m_grid->indexAt(m->position().toPoint()).row());
            return true;
        }
        break;
    case QEvent::MouseMove:
        // Moves over the grid hold it, and moves the window itself receives, over no child
        // control, release it. Moves over other watched controls, such as the chat boxes, change
        // nothing.
        if (onGrid)
            setTag(m_grid, kOnRow);
        else if (watched == this)
            setTag(m_grid, QString());
        break;
    case QEvent::Wheel:
        if (onGrid)
            setTag(m_grid, kOnRow);
        break;
    default:
        break;
    }
    // Returns false for moves and wheel events, so the grid still scrolls and tracks as usual.
    return false;
}

QPlainTextEdit *MainWindow::chatBox(int box) const
{
    // Out-of-range indices give nullptr, so the setters below ignore them silently.
    return box >= 0 && box < kChatBoxes ? m_chatBoxes[box] : nullptr;
}

void MainWindow::showSlotPlace(int n, const SlotPlace &p)
{
    // Slots are numbered from 1; 0 and anything above 24 are ignored.
    if (n < 1 || n > kSlots)
        return;
    QLabel *l = m_slotLabels[n];
    // Each property is set only where it differs, as in the paint helpers.
    if (l->text() != p.labelCaption)
        l->setText(p.labelCaption);
    l->setEnabled(p.labelEnabled);
    paintLabel(l, rgb(p.labelColour), p.labelOpaque);
    const QFrame::Shape frame = p.labelFramed ? QFrame::Box : QFrame::NoFrame;
    if (l->frameShape() != frame)
        l->setFrameShape(frame);
    QPushButton *b = m_slotButtons[n];
    if (b->text() != p.buttonCaption)
        b->setText(p.buttonCaption);
    // A visible button is always enabled; a hidden one follows buttonEnabled.
    b->setEnabled(p.buttonEnabled || p.buttonVisible);
    paintButton(b, rgb(p.buttonColour));
    b->setVisible(p.buttonVisible);
}

void MainWindow::showChatBoxText(int box, const QString &text)
{
    if (QPlainTextEdit *w = chatBox(box))
        m_boxTexts[box].show(w, text);
}

void MainWindow::setChatBoxShown(int box, bool shown)
{
    QPlainTextEdit *w = chatBox(box);
    if (!w)
        return;
    if (shown)
        showChatBox(w);
    else
        parkChatBox(w);
}

void MainWindow::setChatBoxColour(int box, const QColor &c)
{
    QPlainTextEdit *w = chatBox(box);
    // An invalid colour is ignored, and the box keeps its current one.
    if (!w || !c.isValid())
        return;
    QPalette pal = w->palette();
    pal.setColor(QPalette::Base, c);
    w->setPalette(pal);
}

void MainWindow::setChatBoxTextColour(int box, const QColor &c)
{
    QPlainTextEdit *w = chatBox(box);
    if (!w || !c.isValid())
        return;
    QPalette pal = w->palette();
    pal.setColor(QPalette::Text, c);
    w->setPalette(pal);
}

void MainWindow::setChatBoxFontSize(int box, int points)
{
    QPlainTextEdit *w = chatBox(box);
    // A size of zero or less is ignored.
    if (!w || points <= 0)
        return;
    QFont f = w->font();
    f.setPointSize(points);
    w->setFont(f);
}

// Returns 0 when no model is set.
int MainWindow::gridRowCount() const { return m_grid->model() ? m_grid->model()->rowCount() : 0; }

int MainWindow::gridCurrentRow() const
{
    const QModelIndex i = m_grid->currentIndex();
    return i.isValid() ? i.row() : -1;
}

void MainWindow::setGridCurrentRow(int row)
{
    if (row >= 0 && row < gridRowCount())
        m_grid->setCurrentIndex(m_grid->model()->index(row, 1));
}

QString MainWindow::gridCell(int row, int column) const
{
    QAbstractItemModel *m = m_grid->model();
    // A negative row, such as -1 for no row, gives an empty string.
    if (row < 0 || !m)
        return QString();
    return m->data(m->index(row, column)).toString();
}

int MainWindow::gridRowPixels(int row) const { return m_grid->rowHeight(row); }

void MainWindow::setGridRowPixels(int row, int pixels)
{
    // Rows outside the model are ignored.
    if (row >= 0 && row < gridRowCount())
        m_grid->verticalHeader()->resizeSection(row, pixels);
}

void MainWindow::setGridRowHeight(int pixels)
{
    // Both the minimum and the default become pixels, so an older, larger minimum cannot hold the
    // default above the asked height.
    m_grid->verticalHeader()->setMinimumSectionSize(pixels);
    m_grid->verticalHeader()->setDefaultSectionSize(pixels);
}

// m_grid->pos() is in this window's coordinates, so this window maps it to the screen.
QPoint MainWindow::gridTopLeftOnScreen() const { return mapToGlobal(m_grid->pos()); }

bool MainWindow::gridHeld() const { return !tagOf(m_grid).isEmpty(); }

// QTimer::start restarts a running timer with the new interval. Each timeout emits gridRefreshDue.
void MainWindow::startGridRefresh(int milliseconds) { m_gridRefresh->start(milliseconds); }

void MainWindow::stopGridRefresh() { m_gridRefresh->stop(); }

bool MainWindow::gridRefreshRunning() const { return m_gridRefresh->isActive(); }

} // namespace qv::ui
