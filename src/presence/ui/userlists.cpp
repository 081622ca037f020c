/*
 * Builds the user list part of the main window. UserLists points the grid at the station users,
 * online users or friends; it refreshes the grid every 900 ms while the window can be seen. A
 * press on a row makes that row taller and opens the frameless pop-up Form2 beside the grid. Form2
 * enables its buttons by the table tag of the list shown, and each button hides the pop-up and
 * calls the matching UserListActions hook. The busy-checked actions run only when the main status
 * bar has no task running. A marked row, one taller than rowHeight, holds both the periodic
 * refresh and the network refresh, so the actions read the same user the pop-up was opened for.
 */
#include "presence/ui/userlists.h"

#include "client/session.h"
#include "chat/engine.h"
#include "client/identity.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "shell/common.h"
#include "shell/mainwindow.h"
#include "shell/keys.h"
#include "store/gridsql.h"
#include "client/services.h"
#include "shell/forms.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSqlQueryModel>
#include <QTableView>
#include <QTimer>

namespace qv::ui {

namespace {

// The sizes are in twips and px converts them to pixels: nine buttons of 330 twips give a Form2
// height of 2970 twips.
constexpr int kForm2Width = 1300;  // twips
constexpr int kButtonHeight = 330; // twips

} // namespace

// ---------------------------------------------------------------------------
// Form2.

ActionWindow::ActionWindow(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("请选择"));
    struct Def {
        QPushButton **button;
        const char *name;
        const char *caption;
        void (ActionWindow::*pressed)();
    };
    // The order of this table is the top-to-bottom order of the buttons.
    const Def defs[] = {
        {&m_chat, "Command1", "聊天", &ActionWindow::chatPressed},
        {&m_addFriend, "Command2", "加为好友", &ActionWindow::addFriendPressed},
        {&m_deleteFriend, "Command8", "删除好友", &ActionWindow::deleteFriendPressed},
        {&m_friendsToggle, "Command4", "上线好友", &ActionWindow::toggleFriendsPressed},
        {&m_refresh, "Command3", "刷新用户", &ActionWindow::refreshPressed},
        {&m_findUser, "Command9", "查找网友", &ActionWindow::findUserPressed},
        {&m_storeData, "Command5", "存个人数据", &ActionWindow::storeDataPressed},
        {&m_infoPage, "Command6", "对方信息页", &ActionWindow::infoPagePressed},
        {&m_infoBoard, "Command7", "信息管理", &ActionWindow::infoBoardPressed},
    };
    int top = 0;
    for (const Def &d : defs) {
        auto *b = new QPushButton(QString::fromUtf8(d.caption), this);
        b->setObjectName(QString::fromLatin1(d.name));
        b->setGeometry(twipsRect(0, top, kForm2Width, kButtonHeight));
        top += kButtonHeight;
        // The bool argument of clicked is dropped; each button emits its ActionWindow signal.
        connect(b, &QPushButton::clicked, this, d.pressed);
        *d.button = b;
    }
    setFixedSize(px(kForm2Width), px(top));
}

void ActionWindow::applyListRules()
{
    // All three buttons are enabled first, so the rules of the previous list do not linger.
    // DATA_DSRV and DATA_ALL lose the friend toggle and the delete button, DATA_F loses the add
    // button, and any other tag keeps all three.
    m_addFriend->setEnabled(true);
    m_deleteFriend->setEnabled(true);
    m_friendsToggle->setEnabled(true);
    const QString list = tagOf(this);
    if (list == QLatin1String("DATA_DSRV") || list == QLatin1String("DATA_ALL")) {
        m_friendsToggle->setEnabled(false);
        m_deleteFriend->setEnabled(false);
    } else if (list == QLatin1String("DATA_F")) {
        m_addFriend->setEnabled(false);
    }
}

bool ActionWindow::flipFriendsToggle()
{
    // Returns true when the button offered 上线好友 before the flip; the caption then becomes 所有好友,
    // and the reverse on the next call.
    const bool offeredOnline = m_friendsToggle->text() == QStringLiteral("上线好友");
    m_friendsToggle->setText(offeredOnline ? QStringLiteral("所有好友") : QStringLiteral("上线好友"));
    return offeredOnline;
}

void ActionWindow::showEvent(QShowEvent *e)
{
    // The tag may have changed while Form2 was hidden, so the rules are applied again on each show
    // and on each activation.
    applyListRules();
    QWidget::showEvent(e);
}

bool ActionWindow::event(QEvent *e)
{
    // onDeactivated is called only while Form2 is visible, so the deactivation that comes with
    // hiding it does not run it again.
    if (e->type() == QEvent::WindowActivate)
        applyListRules();
    else if (e->type() == QEvent::WindowDeactivate && isVisible() && onDeactivated)
        onDeactivated();
    return QWidget::event(e);
}

// ---------------------------------------------------------------------------
// The lists.

int UserLists::markedRowHeight() { return px(400); }
// Grid rows are 225 twips high; a marked row is 400 twips high.
int UserLists::rowHeight() { return px(225); }

UserLists::UserLists(ClientSession &session, ChatEngine &engine, MainWindow *form)
    : QObject(form), m_form(form), m_session(session), m_engine(engine)
{
    setObjectName(QStringLiteral("userLists"));
    // Form2 has no parent: it is a separate top-level window, and the destructor deletes it.
    m_form2 = new ActionWindow;
    setTag(m_form2, QStringLiteral("DATA_DSRV"));
    m_form2->onDeactivated = [this] { form2Deactivated(); };

    connect(form, &MainWindow::stationUsersPressed, this, [this] { chooseList(UserList::StationUsers); });
    connect(form, &MainWindow::onlineUsersPressed, this, [this] { chooseList(UserList::OnlineUsers); });
    connect(form, &MainWindow::friendsPressed, this, [this] { chooseList(UserList::Friends); });

    connect(m_form2, &ActionWindow::chatPressed, this, &UserLists::chatPressed);
    connect(m_form2, &ActionWindow::refreshPressed, this, &UserLists::refreshPressed);
    connect(m_form2, &ActionWindow::addFriendPressed, this, [this] { plainAction(m_actions.addFriend); });
    connect(m_form2, &ActionWindow::deleteFriendPressed, this, [this] { plainAction(m_actions.deleteFriend); });
    connect(m_form2, &ActionWindow::toggleFriendsPressed, this, [this] { plainAction(m_actions.toggleFriends); });
    connect(m_form2, &ActionWindow::infoPagePressed, this, [this] { plainAction(m_actions.infoPage); });
    connect(m_form2, &ActionWindow::findUserPressed, this, [this] { busyAction(m_actions.findUser); });
    connect(m_form2, &ActionWindow::storeDataPressed, this, [this] { busyAction(m_actions.storeData); });
    connect(m_form2, &ActionWindow::infoBoardPressed, this, [this] { busyAction(m_actions.infoBoard); });

    // Rows are 225 twips high, whatever the font asks for.
    form->setGridRowHeight(rowHeight());

    // The grid held (the pointer on it, or scrolled) holds the refresh; it
    // rests while the window cannot be seen.
    form->installEventFilter(this);
    // Each tick of the grid refresh goes through timerPass, which may skip the refresh.
    connect(form, &MainWindow::gridRefreshDue, this, &UserLists::timerPass);

    // A press on a row, or Enter on it, opens the pop-up; Esc puts the
    // pop-up away as leaving it does.
    connect(form, &MainWindow::gridRowPressed, this, &UserLists::pressRow);
    WindowKeys::of(m_form2).escapeDoes([this] { hideForm2(); });
}

UserLists::~UserLists() { delete m_form2; }

QString UserLists::tableOf(UserList list)
{
    switch (list) {
    case UserList::StationUsers: return QStringLiteral("DATA_DSRV");
    case UserList::OnlineUsers: return QStringLiteral("DATA_ALL");
    case UserList::Friends:
    case UserList::FriendsOnline: return QStringLiteral("DATA_F");
    }
    return QString();
}

void UserLists::chooseList(UserList list)
{
    m_list = list;
    // The trimmed own account is the query parameter for the two friends lists only.
    const QVariantList owner{trimBlanks(m_session.identity.myAccount)};
    switch (list) {
    case UserList::StationUsers:
        m_form->setGridSource(QString::fromUtf8(kGridStationUsers));
        break;
    case UserList::OnlineUsers:
        m_form->setGridSource(QString::fromUtf8(kGridOnlineUsers));
        break;
    case UserList::Friends:
        m_form->setGridSource(QString::fromUtf8(kGridFriends), owner);
        break;
    case UserList::FriendsOnline:
        m_form->setGridSource(QString::fromUtf8(kGridFriendsOnline), owner);
        break;
    }
    // selectedRow is reset so that the next press does not restore a height on a row of the
    // previous list.
    m_session.selectedRow = 0;
    m_form->writeGridHeader(tableOf(list) == QLatin1String("DATA_F"));
    setTag(m_form2, tableOf(list));
}

void UserLists::followSource()
{
    // Another window may point the grid at a list (the station log-in points
    // it at the station users): Form2's tag follows the list shown.
    const QString sql = m_form->gridSource();
    // An unknown grid source keeps m_list and the tag as they were.
    UserList shown = m_list;
    if (sql == QString::fromUtf8(kGridStationUsers))
        shown = UserList::StationUsers;
    else if (sql == QString::fromUtf8(kGridOnlineUsers))
        shown = UserList::OnlineUsers;
    else if (sql == QString::fromUtf8(kGridFriends))
        shown = UserList::Friends;
    else if (sql == QString::fromUtf8(kGridFriendsOnline))
        shown = UserList::FriendsOnline;
    if (shown != m_list) {
        m_list = shown;
        setTag(m_form2, tableOf(shown));
    }
}

void UserLists::refresh()
{
    followSource();
    m_form->refreshGrid();
    const bool friends = tableOf(m_list) == QLatin1String("DATA_F");
    m_form->writeGridHeader(friends);
}

void UserLists::timerPass()
{
    // The grid being held or a row being marked skips this refresh; the next tick tries again.
    if (m_form->gridHeld())
        return;
    // A marked row (the pop-up may be open) keeps the grid as it is.
    if (rowMarked())
        return;
    refresh();
}

void UserLists::followWindow()
{
    // The periodic check runs while the grid can be seen; shown again, the
    // grid catches up at once.
    const bool seen = m_form->isVisible() && !m_form->isMinimized();
    if (!seen) {
        m_form->stopGridRefresh();
    } else if (!m_form->gridRefreshRunning()) {
        m_form->startGridRefresh(900);
        timerPass();
    }
}

// Rows out of range report rowHeight. With no current row, gridCurrentRow() + 1 gives 0, rowPixels
// looks up row -1 and gets rowHeight, so an empty grid counts as unmarked.
bool UserLists::rowMarked() const { return rowPixels(currentGridRow()) != rowHeight(); }

int UserLists::currentGridRow() const
{
    // Grid rows are numbered from 1 here, with the heading row as 0; setRowPixels and rowPixels
    // subtract the 1 again.
    return m_form->gridCurrentRow() + 1;
}

void UserLists::setRowPixels(int gridRow, int pixels)
{
    m_form->setGridRowPixels(gridRow - 1, pixels);
}

int UserLists::rowPixels(int gridRow) const
{
    const int row = gridRow - 1;
    if (row < 0 || row >= m_form->gridRowCount())
        return rowHeight();
    return m_form->gridRowPixels(row);
}

void UserLists::pressRow(int row)
{
    followSource();
    const int count = m_form->gridRowCount();
    // A press below the last row marks the last row.
    if (row < 0 || row >= count)
        row = count - 1;
    m_form->setGridCurrentRow(row);

    // The row marked before is restored to normal height first, clamped to the last row. For
    // example, if selectedRow is 7 and the list now has 5 rows, row 5 is reset; a press on index 2
    // then makes grid row 3 taller and stores 3.
    const int lastGridRow = count;  // rows - 1, with the heading row counted
    if (m_session.selectedRow <= 0)
        m_session.selectedRow = currentGridRow();
    if (m_session.selectedRow > lastGridRow)
        m_session.selectedRow = lastGridRow;
    setRowPixels(m_session.selectedRow, rowHeight());
    const int current = currentGridRow();
    setRowPixels(current, markedRowHeight());
    m_session.selectedRow = current;

    // Just left of the grid, at the height of the row.
    const QPoint gridAt = m_form->gridTopLeftOnScreen();
    // current counts the heading row, so for current 3 the pop-up's top lies three row heights
    // below the grid's top, 10 px left of the grid.
    m_form2->move(gridAt.x() - m_form2->width() - px(10), gridAt.y() + current * rowHeight());
    m_form2->show();
    m_form2->raise();
    m_form2->activateWindow();
    // The press time lets form2Deactivated tell the press's own focus loss from a real one.
    m_pressed.start();
}

void UserLists::form2Deactivated()
{
    // On X11 the window manager activates the main window after the press
    // on its grid has already opened Form2: that loss of the focus is the
    // press's own, and Form2 takes the focus back instead of hiding.
    if (m_pressed.isValid() && m_pressed.elapsed() < QApplication::doubleClickInterval()
        && QApplication::activeWindow() == m_form) {
        m_form2->activateWindow();
        return;
    }
    hideForm2();
}

void UserLists::hideForm2()
{
    m_form2->hide();
    // Restoring the row height unmarks the row, which lets the periodic and network refreshes run
    // again.
    setRowPixels(currentGridRow(), rowHeight());
}

QString UserLists::cell(int column) const
{
    return m_form->gridCell(m_form->gridCurrentRow(), column);
}

ChatPartner UserLists::chosenPartner() const
{
    // The partner is read from columns 0, 1, 2 and 4 of the current grid row.
    return ChatPartner{cell(0), cell(1), cell(2), cell(4)};
}

bool UserLists::notBusy()
{
    // A refusal also hides Form2 and restores the row, so the pop-up does not stay open over a
    // refused action.
    if (m_engine.mainStatus().busy()) {
        msgOk(QStringLiteral("状态栏有任务未完成，请立即继续!"));
        hideForm2();
        return false;
    }
    return true;
}

void UserLists::busyAction(const std::function<void()> &then)
{
    if (!notBusy())
        return;
    hideForm2();
    if (then)
        then();
}

void UserLists::plainAction(const std::function<void()> &then)
{
    hideForm2();
    if (then)
        then();
}

void UserLists::chatPressed()
{
    // The user is read before the window hides: the marked row still
    // points at them.
    const ChatPartner partner = chosenPartner();
    hideForm2();
    m_engine.startChat(partner);
}

void UserLists::refreshPressed()
{
    // The refresh runs directly, not through timerPass, so it proceeds even though the row is
    // still marked; hideForm2 afterwards restores the current row's height.
    if (!notBusy())
        return;
    if (m_actions.refreshWebList)
        m_actions.refreshWebList();
    m_session.selectedRow = 0;
    refresh();
    hideForm2();
}

bool UserLists::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
        if (watched == m_form)
            followWindow();
        break;
    default:
        break;
    }
    // Returning false lets every event of the main window through.
    return false;
}

void attachUserLists(ClientSession &session, ChatEngine &engine, MainWindow *form)
{
    // Through the QPointer, the network hook does nothing once the lists are deleted with the main
    // window.
    QPointer<UserLists> lists(new UserLists(session, engine, form));
    ChatHooks &h = engine.hooks();
    // A list change from the network waits while a row is marked, like the
    // periodic refresh: the marked row must keep pointing at the user the
    // pop-up's actions read.
    h.refreshGrid = [lists] {
        if (lists && !lists->rowMarked())
            lists->refresh();
    };
    // The periodic refresh starts at attach; followWindow stops it while the window is hidden and
    // restarts it when the window is shown.
    form->startGridRefresh(900);
}

UserLists *Forms::userLists() const
{
    // Returns null while no main window exists, so callers must check before use.
    return m_mainWindow.window ? m_mainWindow.window->findChild<UserLists *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

namespace {
const RegisterMainWindowPart userListsPart(20, [](Forms &forms, MainWindow *form) {
    // This registration makes the main window attach the lists and their pop-up at each load, with
    // the session and chat engine of the client's services.
    attachUserLists(forms.services().session(), forms.services().chatEngine(), form);
});
} // namespace

} // namespace qv::ui
