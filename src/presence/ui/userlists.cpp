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
#include "start/services.h"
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

const QString kOnRow = QStringLiteral("ON_R");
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
    };
    const Def defs[] = {
        {&Command1, "Command1", "聊天"},       {&Command2, "Command2", "加为好友"},
        {&Command8, "Command8", "删除好友"},   {&Command4, "Command4", "上线好友"},
        {&Command3, "Command3", "刷新用户"},   {&Command9, "Command9", "查找网友"},
        {&Command5, "Command5", "存个人数据"}, {&Command6, "Command6", "对方信息页"},
        {&Command7, "Command7", "信息管理"},
    };
    int top = 0;
    for (const Def &d : defs) {
        auto *b = new QPushButton(QString::fromUtf8(d.caption), this);
        b->setObjectName(QString::fromLatin1(d.name));
        b->setGeometry(twipsRect(0, top, kForm2Width, kButtonHeight));
        top += kButtonHeight;
        *d.button = b;
    }
    setFixedSize(px(kForm2Width), px(top));
}

void ActionWindow::applyListRules()
{
    Command2->setEnabled(true);
    Command8->setEnabled(true);
    Command4->setEnabled(true);
    const QString list = tagOf(this);
    if (list == QLatin1String("DATA_DSRV") || list == QLatin1String("DATA_ALL")) {
        Command4->setEnabled(false);
        Command8->setEnabled(false);
    } else if (list == QLatin1String("DATA_F")) {
        Command2->setEnabled(false);
    }
}

void ActionWindow::showEvent(QShowEvent *e)
{
    applyListRules();
    QWidget::showEvent(e);
}

bool ActionWindow::event(QEvent *e)
{
    if (e->type() == QEvent::WindowActivate)
        applyListRules();
    else if (e->type() == QEvent::WindowDeactivate && isVisible() && onDeactivated)
        onDeactivated();
    return QWidget::event(e);
}

// ---------------------------------------------------------------------------
// The lists.

int UserLists::markedRowHeight() { return px(400); }
int UserLists::rowHeight() { return px(225); }

UserLists::UserLists(ClientSession &session, ChatEngine &engine, MainWindow *form)
    : QObject(form), m_form(form), m_session(session), m_engine(engine)
{
    setObjectName(QStringLiteral("userLists"));
    m_form2 = new ActionWindow;
    setTag(m_form2, QStringLiteral("DATA_DSRV"));
    m_form2->onDeactivated = [this] { form2Deactivated(); };

    connect(form->Command8, &QPushButton::clicked, this, [this] { chooseList(UserList::StationUsers); });
    connect(form->Command9, &QPushButton::clicked, this, [this] { chooseList(UserList::OnlineUsers); });
    connect(form->Command10, &QPushButton::clicked, this, [this] { chooseList(UserList::Friends); });

    connect(m_form2->Command1, &QPushButton::clicked, this, &UserLists::chatPressed);
    connect(m_form2->Command3, &QPushButton::clicked, this, &UserLists::refreshPressed);
    connect(m_form2->Command2, &QPushButton::clicked, this, [this] { plainAction(m_actions.addFriend); });
    connect(m_form2->Command8, &QPushButton::clicked, this, [this] { plainAction(m_actions.deleteFriend); });
    connect(m_form2->Command4, &QPushButton::clicked, this, [this] { plainAction(m_actions.toggleFriends); });
    connect(m_form2->Command6, &QPushButton::clicked, this, [this] { plainAction(m_actions.infoPage); });
    connect(m_form2->Command9, &QPushButton::clicked, this, [this] { busyAction(m_actions.findUser); });
    connect(m_form2->Command5, &QPushButton::clicked, this, [this] { busyAction(m_actions.storeData); });
    connect(m_form2->Command7, &QPushButton::clicked, this, [this] { busyAction(m_actions.infoBoard); });

    // Rows are 225 twips high, whatever the font asks for.
    form->GLIST1->verticalHeader()->setMinimumSectionSize(rowHeight());
    form->GLIST1->verticalHeader()->setDefaultSectionSize(rowHeight());

    // The pointer on the grid, or scrolling it, holds the refresh; the
    // pointer on the window itself lets it go on.
    setTag(form->GLIST1, QString());
    form->GLIST1->setMouseTracking(true);
    form->GLIST1->viewport()->setMouseTracking(true);
    form->GLIST1->viewport()->installEventFilter(this);
    form->GLIST1->installEventFilter(this);
    form->setMouseTracking(true);
    form->installEventFilter(this);
    auto onScroll = [this] { setTag(m_form->GLIST1, kOnRow); };
    connect(form->GLIST1->verticalScrollBar(), &QScrollBar::valueChanged, this, onScroll);
    connect(form->GLIST1->horizontalScrollBar(), &QScrollBar::valueChanged, this, onScroll);

    connect(form->Timer1, &QTimer::timeout, this, &UserLists::timerPass);

    // Enter on a row opens the pop-up as a press on it does; Esc puts the
    // pop-up away as leaving it does.
    WindowKeys::of(form).rowEnter(form->GLIST1, [this](int row) { pressRow(row); });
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
    m_session.selectedRow = 0;
    m_form->writeGridHeader(tableOf(list) == QLatin1String("DATA_F"));
    setTag(m_form2, tableOf(list));
}

void UserLists::followSource()
{
    // Another window may point the grid at a list (the station log-in points
    // it at the station users): Form2's tag follows the list shown.
    const QString sql = m_form->Data1Sql;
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
    if (!tagOf(m_form->GLIST1).isEmpty())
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
        m_form->Timer1->stop();
    } else if (!m_form->Timer1->isActive()) {
        m_form->Timer1->start(900);
        timerPass();
    }
}

bool UserLists::rowMarked() const { return rowPixels(currentGridRow()) != rowHeight(); }

int UserLists::currentGridRow() const
{
    const QModelIndex i = m_form->GLIST1->currentIndex();
    return i.isValid() ? i.row() + 1 : 0;
}

void UserLists::setRowPixels(int gridRow, int pixels)
{
    const int row = gridRow - 1;
    QAbstractItemModel *m = m_form->GLIST1->model();
    if (row < 0 || !m || row >= m->rowCount())
        return;
    m_form->GLIST1->verticalHeader()->resizeSection(row, pixels);
}

int UserLists::rowPixels(int gridRow) const
{
    const int row = gridRow - 1;
    QAbstractItemModel *m = m_form->GLIST1->model();
    if (row < 0 || !m || row >= m->rowCount())
        return rowHeight();
    return m_form->GLIST1->rowHeight(row);
}

void UserLists::pressRow(int row)
{
    followSource();
    QTableView *g = m_form->GLIST1;
    QAbstractItemModel *m = g->model();
    const int count = m ? m->rowCount() : 0;
    // A press below the last row marks the last row.
    if (row < 0 || row >= count)
        row = count - 1;
    if (row >= 0)
        g->setCurrentIndex(m->index(row, 1));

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
    const QPoint gridAt = m_form->mapToGlobal(g->pos());
    m_form2->move(gridAt.x() - m_form2->width() - px(10), gridAt.y() + current * rowHeight());
    m_form2->show();
    m_form2->raise();
    m_form2->activateWindow();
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
    setRowPixels(currentGridRow(), rowHeight());
}

QString UserLists::cell(int column) const
{
    QTableView *g = m_form->GLIST1;
    const QModelIndex i = g->currentIndex();
    if (!i.isValid() || !g->model())
        return QString();
    return g->model()->data(g->model()->index(i.row(), column)).toString();
}

ChatPartner UserLists::chosenPartner() const
{
    return ChatPartner{cell(0), cell(1), cell(2), cell(4)};
}

bool UserLists::notBusy()
{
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
    QTableView *g = m_form->GLIST1;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // The second press of a double click comes as a double-click event:
        // it marks the row like any press (the first press's pop-up has
        // hidden as the main window became active again).
        if (watched == g->viewport()) {
            auto *m = static_cast<QMouseEvent *>(event);
            if (m->button() != Qt::LeftButton)
                return false;
            pressRow(g->indexAt(m->position().toPoint()).row());
            return true;
        }
        break;
    case QEvent::MouseMove:
        if (watched == g->viewport() || watched == g)
            setTag(g, kOnRow);
        else if (watched == m_form)
            setTag(g, QString());
        break;
    case QEvent::Wheel:
        if (watched == g->viewport() || watched == g)
            setTag(g, kOnRow);
        break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
        if (watched == m_form)
            followWindow();
        break;
    default:
        break;
    }
    return false;
}

void attachUserLists(ClientSession &session, ChatEngine &engine, MainWindow *form)
{
    QPointer<UserLists> lists(new UserLists(session, engine, form));
    ChatHooks &h = engine.hooks();
    // A list change from the network waits while a row is marked, like the
    // periodic refresh: the marked row must keep pointing at the user the
    // pop-up's actions read.
    h.refreshGrid = [lists] {
        if (lists && !lists->rowMarked())
            lists->refresh();
    };
    form->Timer1->start(900);
}

UserLists *Forms::userLists() const
{
    return m_mainWindow.window ? m_mainWindow.window->findChild<UserLists *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

namespace {
const RegisterMainWindowPart userListsPart(20, [](Forms &forms, MainWindow *form) {
    attachUserLists(forms.services().session(), forms.services().chatEngine(), form);
});
} // namespace

} // namespace qv::ui
