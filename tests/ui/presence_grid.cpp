// The main window's user grid with lists of hundreds of users: every row is
// there, the last one can be reached and marked, and the periodic refresh
// keeps the scroll position and the current row while rows come, change
// and go around them. Addresses 127.0.18.1-127.0.18.9, ports 31800-31809.
#include "client/session.h"
#include "chat/engine.h"
#include "client/identity.h"
#include "presence/ui/presenceui.h"
#include "presence/ui/userlists.h"
#include "shell/common.h"
#include "shell/mainwindow.h"
#include "start/services.h"
#include "shell/forms.h"
#include "process_client.h"
#include "store/db.h"
#include "controls.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using namespace qv;
using namespace qv::ui;

namespace {

// 450 users are far more than the grid can show at once, so scrolling is needed to reach the last
// rows.
constexpr int kUsers = 450;
const QString kOwnIp = QStringLiteral("127.0.18.1");

// Accounts are zero-padded to four digits: account(7) is "U0007" and account(449) is "U0449".
QString account(int i) { return QStringLiteral("U%1").arg(i, 4, 10, QLatin1Char('0')); }

class PresenceGridTest : public ::testing::Test {
protected:
    // The client identity, services and forms are built once and shared by every test in the
    // suite. SetUp resets only the user table between tests.
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        s_services = new ClientServices;
        s_forms = new Forms(*s_services);
        qvtest::ProcessClient me;
        me.ip = kOwnIp;
        me.homeHost = QStringLiteral("127.0.18.9");
        me.peerPort = 31800;
        me.gatewayPort = 31801;
        me.account = QStringLiteral("AAAA1");
        QString error;
        // becomeClient returns an empty string on failure and fills error.
        ASSERT_FALSE(qvtest::becomeClient(*s_dir, me, *s_services, &error).isEmpty()) << error.toStdString();
    }
    // Forms are built on the services, so they go first. Databases are closed before the temporary
    // folder is deleted.
    static void TearDownTestSuite()
    {
        delete s_forms;
        delete s_services;
        closeAllDbs();
        delete s_dir;
    }
    static ClientServices &services() { return *s_services; }
    static ClientSession &session() { return s_services->session(); }
    static Forms &forms() { return *s_forms; }

    void SetUp() override
    {
        w = forms().mainWindow();
        lists = forms().userLists();
        ASSERT_TRUE(lists);
        w->show();
        // The table is emptied, then refilled with all 450 users in one transaction, so every test
        // starts from the same rows.
        QSqlQuery(dataDb()).exec(QStringLiteral("delete from DATA_DSRV"));
        QSqlDatabase db = dataDb();
        db.transaction();
        for (int i = 0; i < kUsers; ++i)
            addUser(i, QStringLiteral("10:00"));
        db.commit();
        lists->chooseList(UserList::StationUsers);
        setTag(qvtest::gridOf(w), QString());
    }
    // Clicking a row shows form2; it is hidden here so the next test starts without it.
    void TearDown() override { lists->hideForm2(); }

    static void addUser(int i, const QString &upTime)
    {
        QSqlQuery q(dataDb());
        q.prepare(QStringLiteral("insert into DATA_DSRV (IP_ID, Name, user_ID, UP_TIME, BZ) values (?, ?, ?, ?, ?)"));
        q.addBindValue(QStringLiteral("127.0.18.%1").arg(2 + i % 7));
        q.addBindValue(QStringLiteral("网友%1").arg(i));
        q.addBindValue(account(i));
        q.addBindValue(upTime);
        q.addBindValue(QStringLiteral("  "));
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }
    static void exec(const QString &sql, const QVariantList &values)
    {
        QSqlQuery q(dataDb());
        q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }
    // Column 2 of the grid model holds the account (帐号).
    QString accountAt(int row) const { return qvtest::gridDataOf(w)->index(row, 2).data().toString(); }
    // The pointer leaves the grid for the window: the refresh may run.
    void pointerOnWindow()
    {
        // Point (2,2) is in window coordinates, outside the grid.
        QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), QPointF(2, 2), QPointF(2, 2), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }

    static QTemporaryDir *s_dir;
    static inline ClientServices *s_services = nullptr;
    static inline Forms *s_forms = nullptr;
    MainWindow *w = nullptr;
    UserLists *lists = nullptr;
};

// s_dir is not declared inline, so it needs this out-of-class definition.
QTemporaryDir *PresenceGridTest::s_dir = nullptr;

TEST_F(PresenceGridTest, EveryRowIsShownAndTheLastCanBeMarkedAndChosen)
{
    QTableView *g = qvtest::gridOf(w);
    ASSERT_EQ(qvtest::gridDataOf(w)->rowCount(), kUsers);
    g->scrollToBottom();
    QApplication::processEvents();
    const int last = kUsers - 1;
    // Column 1 is the first visible column, since column 0 is hidden. The click goes to the centre
    // of the last row.
    const QRect r = g->visualRect(qvtest::gridDataOf(w)->index(last, 1));
    ASSERT_TRUE(g->viewport()->rect().contains(r.center()));
    QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    ASSERT_TRUE(lists->form2()->isVisible());
    // selectedRow counts from one: the last index, 449, is recorded as 450.
    EXPECT_EQ(session().selectedRow, kUsers);
    EXPECT_EQ(g->rowHeight(last), UserLists::markedRowHeight());
    EXPECT_EQ(lists->cell(2), account(last));
    EXPECT_EQ(lists->chosenPartner().account, account(last));
}

TEST_F(PresenceGridTest, RefreshKeepsScrollAndCurrentRowAsTheListChanges)
{
    QTableView *g = qvtest::gridOf(w);
    // Row 300 is placed at the top of the view. The scroll value must then be above zero, so the
    // test can notice if a refresh resets it.
    const int kept = 300;
    g->setCurrentIndex(qvtest::gridDataOf(w)->index(kept, 1));
    g->scrollTo(qvtest::gridDataOf(w)->index(kept, 1), QAbstractItemView::PositionAtTop);
    QApplication::processEvents();
    const int scrolled = g->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);

    struct Case {
        const char *what;
        QString sql;
        QVariantList values;
        int rowsAfter;
    };
    // The cases run in order on the same data, so their effects add up. The insert takes the rows
    // to 451, and deleting U0448 brings them back to 450. Both changes are below row 300, so the
    // row index does not move.
    const Case cases[] = {
        {"nothing changed", QString(), {}, kUsers},
        {"a user below changes", QStringLiteral("update DATA_DSRV set UP_TIME = ? where user_ID = ?"),
         {QStringLiteral("11:30"), account(kept + 20)}, kUsers},
        {"the kept user changes", QStringLiteral("update DATA_DSRV set Name = ? where user_ID = ?"),
         {QStringLiteral("改名"), account(kept)}, kUsers},
        {"a user arrives at the end", QStringLiteral("insert into DATA_DSRV (IP_ID, Name, user_ID, UP_TIME, BZ) "
                                                     "values ('127.0.18.3', '新来', 'U9999', '12:00', '  ')"),
         {}, kUsers + 1},
        {"a user far below leaves", QStringLiteral("delete from DATA_DSRV where user_ID = ?"),
         {account(kUsers - 2)}, kUsers},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.sql.isEmpty())
            exec(c.sql, c.values);
        pointerOnWindow();
        // timerPass runs one refresh pass directly, without waiting for the timer.
        lists->timerPass();
        QApplication::processEvents();
        EXPECT_EQ(qvtest::gridDataOf(w)->rowCount(), c.rowsAfter);
        EXPECT_EQ(g->verticalScrollBar()->value(), scrolled);
        ASSERT_TRUE(g->currentIndex().isValid());
        EXPECT_EQ(g->currentIndex().row(), kept);
        EXPECT_EQ(lists->cell(2), account(kept));
    }
    // The rename from the third case shows in column 1 of the kept row.
    EXPECT_EQ(lists->cell(1), QStringLiteral("改名"));

    // A user above leaves: the current row follows its user one row up.
    exec(QStringLiteral("delete from DATA_DSRV where user_ID = ?"), {account(10)});
    pointerOnWindow();
    lists->timerPass();
    EXPECT_EQ(g->currentIndex().row(), kept - 1);
    EXPECT_EQ(lists->cell(2), account(kept));

    // Marked, the row keeps pointing at its user however the list changes.
    {
        // Clicking the current row marks it and shows form2.
        const QRect r = g->visualRect(g->currentIndex());
        QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        ASSERT_TRUE(lists->form2()->isVisible());
        // Deleting U0000 shifts every row up again. After both the timer pass and the engine's
        // refreshGrid hook, the chosen partner is still U0300.
        exec(QStringLiteral("delete from DATA_DSRV where user_ID = ?"), {account(0)});
        lists->timerPass();
        services().chatEngine().hooks().refreshGrid();
        EXPECT_EQ(lists->chosenPartner().account, account(kept));
    }
}

} // namespace

namespace {

// The periodic grid check and the indicator's animation rest while their
// windows are hidden or minimised (an idle client wakes for nothing), and
// come back when shown: the grid catches up at once with what changed.
TEST_F(PresenceGridTest, TimersRestWhileTheirWindowsCannotBeSeen)
{
    // The timer runs because SetUp showed the window.
    ASSERT_TRUE(qvtest::gridTimerOf(w)->isActive());
    struct Away {
        const char *what;
        std::function<void(QWidget *)> leave, come;
    };
    const Away aways[] = {
        {"hidden", [](QWidget *x) { x->hide(); }, [](QWidget *x) { x->show(); }},
        {"minimised", [](QWidget *x) { x->setWindowState(Qt::WindowMinimized); },
         [](QWidget *x) { x->setWindowState(Qt::WindowNoState); }},
    };
    // Each absence adds one user (U0450, then U0451) while the timer is stopped. The row count of
    // kUsers + added right after the window comes back shows the grid caught up without a timer
    // pass.
    int added = 0;
    for (const Away &a : aways) {
        SCOPED_TRACE(a.what);
        a.leave(w);
        EXPECT_FALSE(qvtest::gridTimerOf(w)->isActive());
        addUser(kUsers + added++, QStringLiteral("11:00"));
        pointerOnWindow();
        a.come(w);
        EXPECT_TRUE(qvtest::gridTimerOf(w)->isActive());
        // The grid check runs every 900 ms.
        EXPECT_EQ(qvtest::gridTimerOf(w)->interval(), 900);
        EXPECT_EQ(qvtest::gridDataOf(w)->rowCount(), kUsers + added);
    }

    QWidget window;
    QWidget *back = &window;
    // The indicator sits on a plain widget. Its Timer2 starts only when that widget is shown, and
    // runs at 300 ms.
    auto *indicator = new ScanIndicator(back, nullptr);
    EXPECT_FALSE(indicator->Timer2->isActive());   // not shown yet
    back->show();
    EXPECT_TRUE(indicator->Timer2->isActive());
    for (const Away &a : aways) {
        SCOPED_TRACE(a.what);
        a.leave(back);
        EXPECT_FALSE(indicator->Timer2->isActive());
        // Timer3 is also stopped while the widget cannot be seen.
        EXPECT_FALSE(indicator->Timer3->isActive());
        a.come(back);
        EXPECT_TRUE(indicator->Timer2->isActive());
        EXPECT_EQ(indicator->Timer2->interval(), 300);
    }
}

} // namespace
