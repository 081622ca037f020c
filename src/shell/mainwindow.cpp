/*
 * Builds the main window Form1 at a fixed size and acts as the view of the main-window status
 * port. The constructor makes the chat places and the user grid first, because setting the grid's
 * source and header needs the grid's model. It then adds the status line, the log label and the
 * bottom buttons, attaches to the port and parks every chat box. Finally it binds the grid to the
 * station users' query and lets the other parts attach theirs. Every place is a twip rectangle
 * built from the constants below. A close request is turned into the client's exit rather than a
 * plain close.
 */
#include "shell/mainwindow.h"

#include "client/services.h"

#include "platform/msgbox.h"
#include "platform/wait.h"
#include "client/session.h"
#include "client/identity.h"
#include "platform/text.h"
#include "client/eventlog.h"
#include "client/exitcodes.h"
#include "shell/common.h"
#include "shell/forms.h"
#include "shell/shellwindows.h"
#include "shell/statusline.h"
#include "store/db.h"
#include "store/gridmodel.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableView>
#include <QTimer>

namespace qv::ui {

namespace {
// Creates a push button owned by parent and passes it to placeControl with its object name and
// geometry, returning what placeControl returns.
QPushButton *button(QWidget *parent, const char *name, const QString &caption, const QRect &geometry)
{
    return placeControl(new QPushButton(caption, parent), name, geometry);
}

// The rows below the chat box, in twips.
constexpr int kLeft = 1800;         // right of the slot column (120 + 1360)
// This is the right edge of both the input line and the log label: 1800 + 4 × (1560 + 120) + 1560
// = 10080. The user grid also ends here (6600 + 3480).
constexpr int kRight = 10080;
constexpr int kInputTop = 5040;
constexpr int kInputHeight = 360;
constexpr int kButtonTop = 5490;
constexpr int kButtonHeight = 390;
constexpr int kButtonStep = 450;    // from one button row to the next
constexpr int kButtonWidth = 1560;
constexpr int kGap = 120;
constexpr int kStatusTop = 6420;
constexpr int kStatusHeight = 300;
constexpr int kWidth = 10200;
constexpr int kHeight = 6840;

} // namespace

QString MainWindow::stationUsersSql()
{
    // The five columns come in this order. The grid hides column 0 (IP_ID) and heads columns 1 to
    // 3, so NAME, USER_ID and UP_TIME get the titles that writeGridHeader writes.
    return QStringLiteral("select  DATA_DSRV.IP_ID,  DATA_DSRV.NAME ,  DATA_DSRV.USER_ID, DATA_DSRV.UP_TIME , "
                          "DATA_DSRV.BZ from DATA_DSRV   ");
}

void MainWindow::parkChatBox(QPlainTextEdit *box)
{
    box->hide();
    // A parked box is hidden, disabled and read-only, so it takes neither input nor focus.
    box->setEnabled(false);
    box->setReadOnly(true);
    box->setGeometry(twipsRect(7700, 10, 180, 180));
}

void MainWindow::showChatBox(QPlainTextEdit *box)
{
    // The box spans x 1800..6375 and y 600..4935 twips. The input row starts below it at 5040 and
    // the grid starts to its right at x 6600, so the shown box overlaps neither.
    box->setGeometry(twipsRect(1800, 600, 4575, 4335));
    box->setEnabled(true);
    box->show();
}

QRect MainWindow::expressionPlace() { return twipsRect(kLeft, kInputTop, kButtonWidth, kInputHeight); }

QRect MainWindow::inputPlace()
{
    const int left = kLeft + kButtonWidth + kGap;
    // Example: left = 1800 + 1560 + 120 = 3480 and width = 10080 − 3480 = 6600, so the line ends
    // exactly at kRight.
    return twipsRect(left, kInputTop, kRight - left, kInputHeight);
}

QRect MainWindow::buttonPlace(int row, int column)
{
    // Columns step by a button plus a gap, and rows step by kButtonStep. For example, row 1,
    // column 2 gives left 1800 + 2 × 1680 = 5160 and top 5490 + 450 = 5940.
    return twipsRect(kLeft + column * (kButtonWidth + kGap), kButtonTop + row * kButtonStep, kButtonWidth, kButtonHeight);
}

QRect MainWindow::statusPlace()
{
    // The status line is as wide as four button columns without the last gap: 4 × 1680 − 120 =
    // 6600. It ends at 8400, one gap before the log label.
    return twipsRect(kLeft, kStatusTop, 4 * (kButtonWidth + kGap) - kGap, kStatusHeight);
}

QRect MainWindow::logLabelPlace()
{
    // The log label starts at the fifth button column, 1800 + 6720 = 8520, and ends at 10080.
    return twipsRect(kLeft + 4 * (kButtonWidth + kGap), kStatusTop, kButtonWidth, kStatusHeight);
}

MainWindow::MainWindow(Forms &forms, QWidget *parent) : QWidget(parent), m_forms(forms)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Qelvara"));
    // The window cannot be resized, so the twip places above hold for its whole life.
    setFixedSize(px(kWidth), px(kHeight));

    // These must run first, because setGridSource and writeGridHeader below use the m_grid and
    // m_gridData made here.
    makeChatPlaces();
    makeGrid();

    Label4 = new QLabel(this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setTextFormat(Qt::PlainText);
    Label4->setFrameShape(QFrame::Panel);
    Label4->setFrameShadow(QFrame::Sunken);
    Label4->setGeometry(statusPlace());
    // The status line keeps its place and size. With its size fixed, a new
    // text posts no layout request to the window (an event-loop wake-up for
    // every progress text of a transfer).
    Label4->setFixedSize(Label4->size());

    Label6 = new QLabel(QStringLiteral("->双击查看日志"), this);
    Label6->setObjectName(QStringLiteral("Label6"));
    Label6->setGeometry(logLabelPlace());
    Label6->setStyleSheet(QStringLiteral("color: black;"));
    // eventFilter catches the label's double click and opens the log viewer.
    Label6->installEventFilter(this);

    m_saveConversation = button(this, "Command4", QStringLiteral("保存谈话"), buttonPlace(0, 2));
    m_law = button(this, "Command7", QStringLiteral("网络法律"), buttonPlace(0, 3));
    m_exit = button(this, "Command2", QStringLiteral("退出"), buttonPlace(0, 4));

    m_gridRefresh = new QTimer(this);
    m_gridRefresh->setObjectName(QStringLiteral("Timer1"));
    connect(m_gridRefresh, &QTimer::timeout, this, &MainWindow::gridRefreshDue);

    connect(m_saveConversation, &QPushButton::clicked, this, &MainWindow::saveConversationPressed);
    connect(m_exit, &QPushButton::clicked, this, &MainWindow::exitPressed);
    // Shows the law window and disables this one while it is up; nothing in this lambda enables it
    // again.
    connect(m_law, &QPushButton::clicked, this, [this] {
        m_forms.lawWindow()->show();
        setEnabled(false);
    });

    // The status line and enabled state every part reaches through the
    // port are this window's from now on.
    m_forms.mainStatus().attach(this);

    // Every box starts parked; setChatBoxShown later moves a box to the centre.
    for (QPlainTextEdit *box : m_chatBoxes)
        parkChatBox(box);
    // The pointer on the window itself lets the grid go.
    setMouseTracking(true);
    // The window filters its own events so that gridEvent sees pointer moves over the bare window
    // (watched == this) and releases the grid. Mouse tracking delivers those moves even when no
    // button is pressed.
    installEventFilter(this);
    centreOnScreen(this);
    // Binds the grid to the station users' list with no parameters, then writes the default
    // header.
    setGridSource(stationUsersSql());
    writeGridHeader();

    // The chat slots and the user lists (their areas' registered parts).
    attachMainWindowParts(m_forms, this);
}

MainWindow::~MainWindow()
{
    // The port keeps the last text and state.
    m_forms.mainStatus().detach();
}

// The port's view forwards to Label4, to the widget's enabled state and to Label6's colour. Red
// marks an unread log until showLogViewer turns the label black again.
QString MainWindow::statusText() const { return statusTextOf(Label4); }
void MainWindow::showStatusText(const QString &text) { setStatusText(Label4, text); }
bool MainWindow::windowEnabled() const { return isEnabled(); }
void MainWindow::setWindowEnabled(bool on) { setEnabled(on); }
void MainWindow::showLogUnread() { Label6->setStyleSheet(QStringLiteral("color: red;")); }

// The query text and parameters are kept so that gridSource can report the current query.
void MainWindow::setGridSource(const QString &sql, const QVariantList &params)
{
    m_gridSql = sql;
    m_gridParams = params;
    m_gridData->setSource(dataDb, sql, params);
}

void MainWindow::refreshGrid()
{
    m_gridData->refresh();
}

void MainWindow::writeGridHeader(bool friendsList)
{
    // Column 0 gets an empty heading and is hidden below. Column 4 is headed only for the friends'
    // lists; otherwise its old heading stays.
    m_gridData->setHeaderData(0, Qt::Horizontal, QString());
    m_gridData->setHeaderData(1, Qt::Horizontal, QStringLiteral("称号"));
    m_gridData->setHeaderData(2, Qt::Horizontal, QStringLiteral("帐号"));
    m_gridData->setHeaderData(3, Qt::Horizontal, friendsList ? QStringLiteral("性别") : QStringLiteral("上机时间"));
    if (friendsList)
        m_gridData->setHeaderData(4, Qt::Horizontal, QStringLiteral("年龄"));
    // Written after every refresh: widths already right are left alone, as
    // the header would lay itself out again for each.
    if (!m_grid->isColumnHidden(0)) {
        m_grid->setColumnWidth(0, 0);
        m_grid->setColumnHidden(0, true);
    }
    // Widths are given in twips: column 1 gets 1200 and column 2 gets 800. All other columns keep
    // their current widths.
    for (const auto &[column, width] : {std::pair{1, px(1200)}, std::pair{2, px(800)}}) {
        if (m_grid->columnWidth(column) != width)
            m_grid->setColumnWidth(column, width);
    }
}

void MainWindow::showLogViewer()
{
    // The window is disabled before the log loads. It is enabled again here only when there is no
    // log; if the viewer opens, the window stays disabled.
    setEnabled(false);
    Label6->setStyleSheet(QStringLiteral("color: black;"));
    LogViewerWindow *viewer = m_forms.logViewerWindow();
    if (viewer->loadLog()) {
        viewer->show();
        return;
    }
    msgOk(QStringLiteral("没有日志文件!"));
    setEnabled(true);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The log label's double click is consumed here. Other events go to the chat places first,
    // then to the grid; gridEvent is skipped once chatPlaceEvent has taken an event.
    if (watched == Label6 && event->type() == QEvent::MouseButtonDblClick) {
        showLogViewer();
        return true;
    }
    if (chatPlaceEvent(watched, event) || gridEvent(watched, event))
        return true;
    return QWidget::eventFilter(watched, event);
}

QString MainWindow::captionFor(const QString &account, const QString &name)
{
    const QString who = trimBlanks(account);
    // Before log-in the account is blank, so the caption is just "Qelvara". Account "acct" with
    // name "nick" gives "Qelvara - acct nick"; a blank name gives "Qelvara - acct" with no
    // trailing space.
    if (who.isEmpty())
        return QStringLiteral("Qelvara");
    const QString shown = trimBlanks(name);
    return QStringLiteral("Qelvara - ") + who + (shown.isEmpty() ? QString() : QStringLiteral(" ") + shown);
}

void MainWindow::showEvent(QShowEvent *e)
{
    const Identity &id = m_forms.services().session().identity;
    // The caption is read again on every show, so an account logged in since the last show appears
    // in it.
    setWindowTitle(captionFor(id.myAccount, id.myUserName));
    QWidget::showEvent(e);
}

void MainWindow::exitPressed()
{
    // This ignores the result of exitClient, unlike closeEvent.
    m_forms.services().exitClient();
}

void MainWindow::closeEvent(QCloseEvent *e)
{
    // The unload: the shared connection closes, then the exit runs; when the
    // exit only freed WckBusy, the process ends after 20 seconds.
    e->ignore();
    // The grid model is emptied before the data connection it reads from is closed.
    m_gridData->clear();
    closeDb(DbFile::Data);
    if (!m_forms.services().exitClient()) {
        waitSeconds(20);
        m_forms.services().ui().end(kExitNormal);
    }
}

} // namespace qv::ui
