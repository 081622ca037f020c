#include "shell/mainwindow.h"

#include "start/services.h"

#include "platform/msgbox.h"
#include "platform/wait.h"
#include "client/session.h"
#include "client/identity.h"
#include "platform/text.h"
#include "client/eventlog.h"
#include "start/startup.h"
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
QPushButton *button(QWidget *parent, const char *name, const QString &caption, const QRect &geometry)
{
    return placeControl(new QPushButton(caption, parent), name, geometry);
}

// The rows below the chat box, in twips.
constexpr int kLeft = 1800;         // right of the slot column (120 + 1360)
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

int slotTop(int n)
{
    if (n == 1)
        return 0;
    if (n == 2)
        return 240;
    return 495 + 255 * (n - 3);
}
} // namespace

QString MainWindow::stationUsersSql()
{
    return QStringLiteral("select  DATA_DSRV.IP_ID,  DATA_DSRV.NAME ,  DATA_DSRV.USER_ID, DATA_DSRV.UP_TIME , "
                          "DATA_DSRV.BZ from DATA_DSRV   ");
}

void MainWindow::parkChatBox(QPlainTextEdit *box)
{
    box->hide();
    box->setEnabled(false);
    box->setReadOnly(true);
    box->setGeometry(twipsRect(7700, 10, 180, 180));
}

void MainWindow::showChatBox(QPlainTextEdit *box)
{
    box->setGeometry(twipsRect(1800, 600, 4575, 4335));
    box->setEnabled(true);
    box->show();
}

QRect MainWindow::expressionPlace() { return twipsRect(kLeft, kInputTop, kButtonWidth, kInputHeight); }

QRect MainWindow::inputPlace()
{
    const int left = kLeft + kButtonWidth + kGap;
    return twipsRect(left, kInputTop, kRight - left, kInputHeight);
}

QRect MainWindow::buttonPlace(int row, int column)
{
    return twipsRect(kLeft + column * (kButtonWidth + kGap), kButtonTop + row * kButtonStep, kButtonWidth, kButtonHeight);
}

QRect MainWindow::statusPlace()
{
    return twipsRect(kLeft, kStatusTop, 4 * (kButtonWidth + kGap) - kGap, kStatusHeight);
}

QRect MainWindow::logLabelPlace()
{
    return twipsRect(kLeft + 4 * (kButtonWidth + kGap), kStatusTop, kButtonWidth, kStatusHeight);
}

MainWindow::MainWindow(Forms &forms, QWidget *parent) : QWidget(parent), m_forms(forms)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Qelvara"));
    setFixedSize(px(kWidth), px(kHeight));

    // Slot places: label under button, both grey, disabled and empty.
    for (int n = 1; n <= kSlots; ++n) {
        const QRect place = twipsRect(120, slotTop(n), 1360, n == 1 ? 225 : 255);
        auto *label = new QLabel(this);
        label->setObjectName(QStringLiteral("L_t%1").arg(n));
        label->setTextFormat(Qt::PlainText);
        label->setGeometry(place);
        label->setEnabled(false);
        L_t[n] = label;
        auto *b = new QPushButton(this);
        b->setObjectName(QStringLiteral("CL_t%1").arg(n));
        b->setGeometry(place);
        b->setEnabled(false);
        b->setStyleSheet(QStringLiteral("background-color: rgb(192, 192, 192);"));
        b->hide();
        CL_t[n] = b;
    }

    // Chat boxes: pink, 9 points, empty, parked.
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
        T_t[i] = box;
    }

    Command8 = button(this, "Command8", QStringLiteral("站内网友"), twipsRect(6600, 120, 1140, 360));
    Command9 = button(this, "Command9", QStringLiteral("找到网友"), twipsRect(7770, 120, 1140, 360));
    Command10 = button(this, "Command10", QStringLiteral("我的好友"), twipsRect(8940, 120, 1140, 360));

    GLIST1 = new QTableView(this);
    GLIST1->setObjectName(QStringLiteral("GLIST1"));
    GLIST1->setGeometry(twipsRect(6600, 600, 3480, 4335));
    GLIST1->setSelectionBehavior(QAbstractItemView::SelectRows);
    GLIST1->setSelectionMode(QAbstractItemView::SingleSelection);
    GLIST1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GLIST1->verticalHeader()->hide();
    GLIST1->verticalHeader()->setDefaultSectionSize(px(225));
    GLIST1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Data1 = new GridModel(this);
    Data1->setObjectName(QStringLiteral("Data1"));
    GLIST1->setModel(Data1);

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
    Label6->installEventFilter(this);

    Command4 = button(this, "Command4", QStringLiteral("保存谈话"), buttonPlace(0, 2));
    Command7 = button(this, "Command7", QStringLiteral("网络法律"), buttonPlace(0, 3));
    Command2 = button(this, "Command2", QStringLiteral("退出"), buttonPlace(0, 4));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));

    connect(Command2, &QPushButton::clicked, this, &MainWindow::exitPressed);
    connect(Command7, &QPushButton::clicked, this, [this] {
        m_forms.lawWindow()->show();
        setEnabled(false);
    });

    // The status line and enabled state every part reaches through the
    // port are this window's from now on.
    m_forms.mainStatus().attach(this);

    for (QPlainTextEdit *box : T_t)
        parkChatBox(box);
    centreOnScreen(this);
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

QString MainWindow::statusText() const { return Label4->text(); }
void MainWindow::showStatusText(const QString &text) { setStatusText(Label4, text); }
bool MainWindow::windowEnabled() const { return isEnabled(); }
void MainWindow::setWindowEnabled(bool on) { setEnabled(on); }
void MainWindow::showLogUnread() { Label6->setStyleSheet(QStringLiteral("color: red;")); }

void MainWindow::setGridSource(const QString &sql, const QVariantList &params)
{
    Data1Sql = sql;
    Data1Params = params;
    Data1->setSource(dataDb, sql, params);
}

void MainWindow::refreshGrid()
{
    Data1->refresh();
}

void MainWindow::writeGridHeader(bool friendsList)
{
    Data1->setHeaderData(0, Qt::Horizontal, QString());
    Data1->setHeaderData(1, Qt::Horizontal, QStringLiteral("称号"));
    Data1->setHeaderData(2, Qt::Horizontal, QStringLiteral("帐号"));
    Data1->setHeaderData(3, Qt::Horizontal, friendsList ? QStringLiteral("性别") : QStringLiteral("上机时间"));
    if (friendsList)
        Data1->setHeaderData(4, Qt::Horizontal, QStringLiteral("年龄"));
    GLIST1->setColumnWidth(0, 0);
    GLIST1->setColumnHidden(0, true);
    GLIST1->setColumnWidth(1, px(1200));
    GLIST1->setColumnWidth(2, px(800));
}

void MainWindow::showLogViewer()
{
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
    if (watched == Label6 && event->type() == QEvent::MouseButtonDblClick) {
        showLogViewer();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

QString MainWindow::captionFor(const QString &account, const QString &name)
{
    const QString who = trimBlanks(account);
    if (who.isEmpty())
        return QStringLiteral("Qelvara");
    const QString shown = trimBlanks(name);
    return QStringLiteral("Qelvara - ") + who + (shown.isEmpty() ? QString() : QStringLiteral(" ") + shown);
}

void MainWindow::showEvent(QShowEvent *e)
{
    const Identity &id = m_forms.services().session().identity;
    setWindowTitle(captionFor(id.myAccount, id.myUserName));
    QWidget::showEvent(e);
}

void MainWindow::exitPressed()
{
    exitSequence(m_forms.services());
}

void MainWindow::closeEvent(QCloseEvent *e)
{
    // The unload: the shared connection closes, then the exit runs; when the
    // exit only freed WckBusy, the process ends after 20 seconds.
    e->ignore();
    Data1->clear();
    closeDb(DbFile::Data);
    if (!exitSequence(m_forms.services())) {
        waitSeconds(20);
        m_forms.services().ui().end(kExitNormal);
    }
}

} // namespace qv::ui
