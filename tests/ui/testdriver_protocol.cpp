// The test driver, in process: a few windows, the driver on a local socket,
// and a client in a second thread (the driver needs this thread's event loop).
#include "driver_client.h"

#include "platform/msgbox.h"
#include "platform/wait.h"
#include "testdriver/driver.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <unistd.h>

using qvtest::BoxInfo;
using qvtest::DriverClient;

namespace {

// Both the test thread and the client thread call this, and both must get the same name; the
// function-local static is built once, and its first initialization is thread-safe in C++11.
QString driverName()
{
    // The process id keeps concurrently running test binaries on separate sockets; for pid 4321
    // the name is "qvtest-protocol-4321".
    static const QString name = QStringLiteral("qvtest-protocol-%1").arg(::getpid());
    return name;
}

// Calls f when the object gets the given event (double click, right click).
class EventHook : public QObject {
public:
    // The target becomes the hook's parent, so the hook is deleted with the widget; callers create
    // it with a bare new and keep no pointer.
    EventHook(QObject *target, QEvent::Type type, std::function<void(QEvent *)> f)
        : QObject(target), m_type(type), m_f(std::move(f))
    {
        target->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == m_type)
            m_f(e);
        // Returning false lets the event go on to the widget, so the hook only observes and never
        // swallows the click.
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void(QEvent *)> m_f;
};

// A window shaped like the program's: controls named as the system names them.
struct TestWindows {
    // Only the two top-level windows are owned here; the controls below become children of win
    // when the layout adds them and are destroyed with it.
    std::unique_ptr<QWidget> win{new QWidget};
    // This window is never shown, so it appears only when windows are listed with hidden ones
    // included, and its label refuses a plain double click.
    std::unique_ptr<QWidget> hidden{new QWidget};
    QLineEdit *text1 = new QLineEdit;
    QLabel *label1 = new QLabel(QStringLiteral("开始"));
    QLabel *label2 = new QLabel(QStringLiteral("0"));
    QLabel *label3 = new QLabel(QStringLiteral("右击"));
    QLabel *label6 = new QLabel(QStringLiteral("->双击查看日志"));
    QPushButton *command1 = new QPushButton(QStringLiteral("确定"));
    QPushButton *command2 = new QPushButton(QStringLiteral("关闭"));
    QPushButton *command3 = new QPushButton(QStringLiteral("等待"));
    QComboBox *combo1 = new QComboBox;
    QCheckBox *check1 = new QCheckBox(QStringLiteral("网吧、局域网用户"));
    QTableView *grid = new QTableView;
    QStandardItemModel *model = new QStandardItemModel(3, 4);
    // The three text edits in creation order, indices 0 to 2.
    QList<QTextEdit *> boxes;
    // Counts every textChanged signal on Text1 and is mirrored into Label2, so tests can tell a
    // whole-text set from typing character by character.
    int changes = 0;

    TestWindows()
    {
        win->setObjectName(QStringLiteral("TestWin"));
        win->setWindowTitle(QStringLiteral("测试窗口"));
        // Giving win as parent installs the layout on win, and each addWidget reparents the
        // control into win.
        auto *lay = new QVBoxLayout(win.get());
        text1->setObjectName(QStringLiteral("Text1"));
        label1->setObjectName(QStringLiteral("Label1"));
        label2->setObjectName(QStringLiteral("Label2"));
        label3->setObjectName(QStringLiteral("Label3"));
        label6->setObjectName(QStringLiteral("Label6"));
        command1->setObjectName(QStringLiteral("Command1"));
        command2->setObjectName(QStringLiteral("Command2"));
        command3->setObjectName(QStringLiteral("Command3"));
        combo1->setObjectName(QStringLiteral("Combo1"));
        check1->setObjectName(QStringLiteral("Check1"));
        grid->setObjectName(QStringLiteral("GLIST1"));
        // The casts give the braced list a single element type, QWidget *, so it can form an
        // initializer_list.
        for (QWidget *w : {static_cast<QWidget *>(text1), static_cast<QWidget *>(label1), static_cast<QWidget *>(label2),
                           static_cast<QWidget *>(label3), static_cast<QWidget *>(label6), static_cast<QWidget *>(command1),
                           static_cast<QWidget *>(command2), static_cast<QWidget *>(command3), static_cast<QWidget *>(combo1),
                           static_cast<QWidget *>(check1), static_cast<QWidget *>(grid)})
            lay->addWidget(w);
        // For i = 0 and 1 the names are "T_t(0)" and "T_t(1)", and for i = 2 it is "T_t_2", so
        // both naming forms are present for the path tests.
        for (int i = 0; i < 3; ++i) {
            auto *t = new QTextEdit;
            // Array elements are named "T_t(i)"; "T_t_i" is also understood.
            t->setObjectName(i < 2 ? QStringLiteral("T_t(%1)").arg(i) : QStringLiteral("T_t_%1").arg(i));
            QPalette p = t->palette();
            // Base colour 0xff, 0xc0, 0xff is what the bg query must report as "#ffc0ff" for each
            // of the three boxes.
            p.setColor(QPalette::Base, QColor(0xff, 0xc0, 0xff));
            t->setPalette(p);
            lay->addWidget(t);
            boxes << t;
        }
        // Red text that the fg query reads as "#ff0000"; the double-click hook later turns it to
        // "#000000".
        label6->setStyleSheet(QStringLiteral("color: #ff0000"));
        // Command2 stays visible but disabled, so a click on it must be refused with a "disabled"
        // error.
        command2->setEnabled(false);
        check1->setChecked(true);
        combo1->addItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});

        // The first header is empty and column 0 is given width 0 below, so headers[1] is the
        // first visible title and widths[0] is 0.
        const QStringList head{QString(), QStringLiteral("称号"), QStringLiteral("帐号"), QStringLiteral("上机时间")};
        model->setHorizontalHeaderLabels(head);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                model->setItem(r, c, new QStandardItem(QStringLiteral("r%1c%2").arg(r).arg(c)));
        grid->setModel(model);
        grid->setColumnWidth(0, 0);
        // Without edit triggers a double click cannot open an editor in the cell.
        grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Row selection makes a click on any cell select and report the whole row.
        grid->setSelectionBehavior(QAbstractItemView::SelectRows);

        // Validation on every change: more than 5 characters is refused with
        // a box, and the last character dropped.
        QObject::connect(text1, &QLineEdit::textChanged, [this](const QString &t) {
            // setText("abc") fires once, giving "1"; typing "de" fires twice more, giving "3".
            label2->setText(QString::number(++changes));
            if (t.size() > 5) {
                // The box comes first, so the text stays six characters long until the box is
                // answered and msgOk returns.
                qv::msgOk(QStringLiteral("太长!"));
                // This setText re-enters the handler once with five characters, which counts as
                // one more change but shows no box.
                text1->setText(t.left(5));
            }
        });
        QObject::connect(text1, &QLineEdit::returnPressed, [this] { label1->setText(QStringLiteral("回车")); });
        QObject::connect(command1, &QPushButton::clicked, [this] {
            // The default answer is Yes, which is what auto-answer picks, giving "是"; any other
            // answer gives "否".
            const qv::Answer a = qv::msgYesNo(QStringLiteral("继续吗?"), qv::Answer::Yes, QStringLiteral("问题"));
            label1->setText(a == qv::Answer::Yes ? QStringLiteral("是") : QStringLiteral("否"));
        });
        QObject::connect(command3, &QPushButton::clicked, [this] {
            // While the half-second wait runs, the test reads the button as disabled and expects a
            // second click on it to be refused.
            command3->setEnabled(false);
            qv::waitSeconds(0.5);
            label1->setText(QStringLiteral("等完"));
            command3->setEnabled(true);
        });
        // activated is emitted for a user choice, so a choice made through the driver's choose
        // command must set "选B" when B is picked.
        QObject::connect(combo1, &QComboBox::activated, [this](int i) { label1->setText(QStringLiteral("选") + combo1->itemText(i)); });
        QObject::connect(grid, &QTableView::clicked, [this](const QModelIndex &i) { label1->setText(QStringLiteral("行%1").arg(i.row())); });
        QObject::connect(grid, &QTableView::doubleClicked, [this](const QModelIndex &i) { label1->setText(QStringLiteral("双击行%1").arg(i.row())); });
        // QLabel has no double-click signal, so the hook catches the raw event instead.
        new EventHook(label6, QEvent::MouseButtonDblClick, [this](QEvent *) {
            label6->setStyleSheet(QStringLiteral("color: #000000"));
            label1->setText(QStringLiteral("双击"));
        });
        new EventHook(label3, QEvent::MouseButtonRelease, [this](QEvent *e) {
            // Only a right-button release opens the menu; a left release does nothing.
            if (static_cast<QMouseEvent *>(e)->button() != Qt::RightButton)
                return;
            QMenu menu;
            menu.addAction(QStringLiteral("聊天"));
            menu.addAction(QStringLiteral("关闭窗口"));
            // exec blocks in its own event loop until an action is picked or the menu is
            // dismissed, in which case it returns null and the label shows "无".
            QAction *chosen = menu.exec(label3->mapToGlobal(QPoint(2, 2)));
            label1->setText(chosen ? chosen->text() : QStringLiteral("无"));
        });

        hidden->setObjectName(QStringLiteral("HiddenWin"));
        auto *hl = new QLabel(QStringLiteral("->双击查看日志"), hidden.get());
        // Same object name as the label in TestWin; the window part of the path tells the two
        // apart.
        hl->setObjectName(QStringLiteral("Label6"));
        // The hidden label writes into TestWin's Label1, so the effect of a forced double click
        // can be seen there.
        new EventHook(hl, QEvent::MouseButtonDblClick, [this](QEvent *) { label1->setText(QStringLiteral("隐藏双击")); });

        win->resize(400, 700);
        win->show();
    }
};

// Runs the script in a second thread with a connected client, while this
// thread runs its event loop (and so the driver).
void drive(const std::function<void(DriverClient &)> &script)
{
    // The lambda captures the script by reference, which holds because drive does not return
    // before the thread is joined; a failed connect returns from the lambda only, skipping the
    // script.
    QThread *t = QThread::create([&] {
        DriverClient c;
        ASSERT_TRUE(c.connectTo(driverName(), 5)) << c.lastError().toStdString();
        script(c);
    });
    bool finished = false;
    // ctx lives in this thread, so the finished signal is queued and the flag is set here, and the
    // connection ends when ctx goes out of scope.
    QObject ctx;
    QObject::connect(t, &QThread::finished, &ctx, [&] { finished = true; });
    t->start();
    // The flag changes only when this thread handles the queued signal, so the wait can succeed
    // only if it keeps this thread's events moving, which also lets the driver serve the client.
    EXPECT_TRUE(qv::waitUntil([&] { return finished; }, 120)) << "client script did not finish";
    // Join before deleting, since destroying a QThread that is still running is fatal in Qt.
    t->wait();
    delete t;
}

// Expands to use a DriverClient named c, so it works only inside a drive script.
#define CHECK_OK(x) EXPECT_TRUE(x) << c.lastError().toStdString()

class TestDriverProtocol : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so a single driver serves every test; state
    // such as auto-answer must be reset by the test that sets it.
    static void SetUpTestSuite() { qv::startTestDriver(driverName()); }
};

TEST_F(TestDriverProtocol, SocketIsTheUsersOnly)
{
    QLocalSocket s;
    s.connectToServer(driverName());
    ASSERT_TRUE(s.waitForConnected(2000));
    // For a local socket, fullServerName is the socket file's path on disk, whose mode bits are
    // checked next.
    const QString file = s.fullServerName();
    s.abort();
    QFileInfo fi(file);
    ASSERT_TRUE(fi.exists()) << file.toStdString();
    // Masking group and other read and write bits must leave nothing, so only the owner can reach
    // the driver.
    EXPECT_EQ(fi.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
}

TEST_F(TestDriverProtocol, ReadsWindowsAndControls)
{
    TestWindows w;
    drive([](DriverClient &c) {
        // windowNames lists only shown windows; windows(true) also includes hidden ones such as
        // HiddenWin.
        const QStringList names = c.windowNames();
        EXPECT_TRUE(names.contains(QStringLiteral("TestWin")));
        EXPECT_FALSE(names.contains(QStringLiteral("HiddenWin")));
        bool hiddenListed = false;
        for (const auto &wi : c.windows(true))
            hiddenListed |= wi.name == QLatin1String("HiddenWin");
        EXPECT_TRUE(hiddenListed);
        EXPECT_EQ(c.caption(QStringLiteral("TestWin")), QStringLiteral("测试窗口"));
        EXPECT_EQ(c.text(QStringLiteral("TestWin/Label1")), QStringLiteral("开始"));
        EXPECT_EQ(c.caption(QStringLiteral("TestWin/Command1")), QStringLiteral("确定"));
        EXPECT_TRUE(c.enabled(QStringLiteral("TestWin/Command1")));
        EXPECT_FALSE(c.enabled(QStringLiteral("TestWin/Command2")));
        EXPECT_TRUE(c.visible(QStringLiteral("TestWin/Command2")));
        EXPECT_FALSE(c.visible(QStringLiteral("HiddenWin/Label6")));
        EXPECT_TRUE(c.checked(QStringLiteral("TestWin/Check1")));
        EXPECT_EQ(c.fg(QStringLiteral("TestWin/Label6")), QStringLiteral("#ff0000"));
        // "[1]", "(0)" and "_2" all resolve to the array boxes; index 3 does not exist because
        // only 0 to 2 were made.
        EXPECT_EQ(c.bg(QStringLiteral("TestWin/T_t[1]")), QStringLiteral("#ffc0ff"));
        EXPECT_EQ(c.bg(QStringLiteral("TestWin/T_t(0)")), QStringLiteral("#ffc0ff"));
        EXPECT_EQ(c.bg(QStringLiteral("TestWin/T_t_2")), QStringLiteral("#ffc0ff"));
        EXPECT_TRUE(c.exists(QStringLiteral("TestWin/T_t[2]")));
        EXPECT_FALSE(c.exists(QStringLiteral("TestWin/T_t[3]")));
        EXPECT_FALSE(c.exists(QStringLiteral("NoWin")));
        EXPECT_EQ(c.items(QStringLiteral("TestWin/Combo1")), (QStringList{"A", "B", "C"}));
        EXPECT_EQ(c.currentIndex(QStringLiteral("TestWin/Combo1")), 0);
        EXPECT_EQ(c.rowCount(QStringLiteral("TestWin/GLIST1")), 3);
        // Row and column are zero-based: row 2, column 3 is "r2c3".
        EXPECT_EQ(c.cell(QStringLiteral("TestWin/GLIST1"), 2, 3), QStringLiteral("r2c3"));
        const QJsonObject g = c.get(QStringLiteral("TestWin/GLIST1"));
        EXPECT_EQ(g.value(QStringLiteral("headers")).toArray().at(1).toString(), QStringLiteral("称号"));
        EXPECT_EQ(g.value(QStringLiteral("widths")).toArray().at(0).toInt(), 0);
        EXPECT_EQ(c.cells(QStringLiteral("TestWin/GLIST1")).value(1).value(2), QStringLiteral("r1c2"));

        // A raw call returns the reply object itself: ok false and an error naming the missing
        // path.
        const QJsonObject missing = c.call(QStringLiteral("get"), {{QStringLiteral("path"), QStringLiteral("TestWin/Nothing")}});
        EXPECT_FALSE(missing.value(QStringLiteral("ok")).toBool());
        EXPECT_EQ(missing.value(QStringLiteral("error")).toString(), QStringLiteral("not found: TestWin/Nothing"));
        EXPECT_FALSE(c.call(QStringLiteral("frobnicate"), {{QStringLiteral("path"), QStringLiteral("TestWin")}}).value(QStringLiteral("ok")).toBool());
        EXPECT_TRUE(c.lastError().contains(QStringLiteral("unknown command")));
    });
}

TEST_F(TestDriverProtocol, SetsAndTypesTextWithValidationBox)
{
    TestWindows w;
    drive([](DriverClient &c) {
        CHECK_OK(c.setText(QStringLiteral("TestWin/Text1"), QStringLiteral("abc")));
        CHECK_OK(c.waitText(QStringLiteral("TestWin/Text1"), QStringLiteral("abc")));
        EXPECT_EQ(c.text(QStringLiteral("TestWin/Label2")), QStringLiteral("1")); // one change for the whole text
        CHECK_OK(c.type(QStringLiteral("TestWin/Text1"), QStringLiteral("de")));
        CHECK_OK(c.waitText(QStringLiteral("TestWin/Text1"), QStringLiteral("abcde")));
        EXPECT_EQ(c.text(QStringLiteral("TestWin/Label2")), QStringLiteral("3")); // one change per character
        CHECK_OK(c.type(QStringLiteral("TestWin/Text1"), QStringLiteral("中")));
        // The box text is "太长!" but "太长" finds it, so the wait matches on part of the text.
        const std::optional<BoxInfo> box = c.waitBox(QStringLiteral("太长"));
        ASSERT_TRUE(box) << c.lastError().toStdString();
        EXPECT_EQ(box->text, QStringLiteral("太长!"));
        EXPECT_EQ(box->buttons, QStringList{QStringLiteral("Ok")});
        // Acting on the windows is refused while a box is pending.
        EXPECT_FALSE(c.setText(QStringLiteral("TestWin/Text1"), QStringLiteral("x")));
        EXPECT_TRUE(c.lastError().contains(QStringLiteral("pending")));
        // "Yes" is not among this box's buttons, so answering with it fails; only "Ok" is
        // accepted.
        EXPECT_FALSE(c.answer(QStringLiteral("Yes")));
        CHECK_OK(c.answer(QStringLiteral("Ok")));
        CHECK_OK(c.waitNoBox());
        CHECK_OK(c.waitText(QStringLiteral("TestWin/Text1"), QStringLiteral("abcde")));
        CHECK_OK(c.setText(QStringLiteral("TestWin/Text1"), QString()));
        CHECK_OK(c.waitText(QStringLiteral("TestWin/Text1"), QString()));
    });
}

TEST_F(TestDriverProtocol, ClickThatAsksKeepsTheDriverServing)
{
    TestWindows w;
    drive([](DriverClient &c) {
        CHECK_OK(c.click(QStringLiteral("TestWin/Command1")));
        const std::optional<BoxInfo> box = c.waitBox(QStringLiteral("继续吗?"));
        ASSERT_TRUE(box) << c.lastError().toStdString();
        EXPECT_EQ(box->title, QStringLiteral("问题"));
        EXPECT_EQ(box->buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
        EXPECT_EQ(box->defaultButton, QStringLiteral("Yes"));
        // The program's flow stands in the box, but reading goes on.
        EXPECT_EQ(c.text(QStringLiteral("TestWin/Label1")), QStringLiteral("开始"));
        // Answering by id targets this exact box; the handler then resumes and writes "否".
        CHECK_OK(c.answer(QStringLiteral("No"), box->id));
        CHECK_OK(c.waitText(QStringLiteral("TestWin/Label1"), QStringLiteral("否")));
        // The answered box stays in history as its last entry, no longer pending, with the answer
        // recorded.
        const QList<BoxInfo> history = c.boxHistory();
        ASSERT_FALSE(history.isEmpty());
        EXPECT_EQ(history.last().id, box->id);
        EXPECT_EQ(history.last().answer, QStringLiteral("No"));
        EXPECT_FALSE(history.last().pending);
        EXPECT_TRUE(c.pendingBoxes().isEmpty());

        EXPECT_FALSE(c.click(QStringLiteral("TestWin/Command2")));
        EXPECT_TRUE(c.lastError().contains(QStringLiteral("disabled"))) << c.lastError().toStdString();
        // With no box open, an answer fails with "no message box".
        EXPECT_FALSE(c.answer(QStringLiteral("Ok")));
        EXPECT_TRUE(c.lastError().contains(QStringLiteral("no message box")));
    });
}

TEST_F(TestDriverProtocol, AutoAnswerTakesTheDefault)
{
    TestWindows w;
    drive([](DriverClient &c) {
        // With auto-answer on, the box takes its default, Yes, so the handler goes on to "是"
        // without the client answering.
        CHECK_OK(c.setAutoAnswer(true));
        CHECK_OK(c.click(QStringLiteral("TestWin/Command1")));
        CHECK_OK(c.waitText(QStringLiteral("TestWin/Label1"), QStringLiteral("是")));
        const QList<BoxInfo> history = c.boxHistory();
        ASSERT_FALSE(history.isEmpty());
        EXPECT_TRUE(history.last().automatic);
        EXPECT_EQ(history.last().answer, QStringLiteral("Yes"));
        // The box is already answered, so the wait succeeds only because the history flag lets it
        // match answered boxes.
        CHECK_OK(c.waitFor({{QStringLiteral("box"), QStringLiteral("继续")}, {QStringLiteral("history"), true}}, 1));
        // The driver outlives this test, so auto-answer is switched back off for the tests after
        // it.
        CHECK_OK(c.setAutoAnswer(false));
    });
}

TEST_F(TestDriverProtocol, GridComboKeyAndMenu)
{
    TestWindows w;
    drive([](DriverClient &c) {
        CHECK_OK(c.chooseRow(QStringLiteral("TestWin/GLIST1"), 1));
        CHECK_OK(c.waitText(QStringLiteral("TestWin/Label1"), QStringLiteral("行1")));
        EXPECT_EQ(c.currentRow(QStringLiteral("TestWin/GLIST1")), 1);
        // The last argument makes this a double click, so the doubleClicked handler writes "双击行2"
        // and row 2 becomes current.
        CHECK_OK(c.clickCell(QStringLiteral("TestWin/GLIST1"), 2, 2, true));
        CHECK_OK(c.waitText(QStringLiteral("TestWin/Label1"), QStringLiteral("双击行2")));
        EXPECT_EQ(c.currentRow(QStringLiteral("TestWin/GLIST1")), 2);
        // The grid has three rows, 0 to 2, so row 7 is refused.
        EXPECT_FALSE(c.chooseRow(QStringLiteral("TestWin/GLIST1"), 7));

        CHECK_OK(c.choose(QStringLiteral("TestWin/Combo1"), QStringLiteral("B")));
        CHECK_OK(c.waitText(QStringLiteral("TestWin/Label1"), QStringLiteral("选B")));
        EXPECT_EQ(c.currentIndex(QStringLiteral("TestWin/Combo1")), 1);
        // The combo holds only A, B and C, so "Z" is refused.
        EXPECT_FALSE(c.choose(QStringLiteral("TestWin/Combo1"), QStringLiteral("Z")));

        CHECK_OK(c.key(QStringLiteral("TestWin/Text1"), QStringLiteral("Enter")));
        CHECK_OK(c.waitText(QStringLiteral("TestWin/Label1"), QStringLiteral("回车")));

        // The right click opens the menu in its own loop; the menu command then picks an action by
        // its text.
        CHECK_OK(c.rightClick(QStringLiteral("TestWin/Label3")));
        CHECK_OK(c.menu(QStringLiteral("关闭窗口")));
        CHECK_OK(c.waitText(QStringLiteral("TestWin/Label1"), QStringLiteral("关闭窗口")));
        EXPECT_FALSE(c.menu(QStringLiteral("没有")));
    });
}

TEST_F(TestDriverProtocol, NestedWaitsAndHiddenWindows)
{
    TestWindows w;
    drive([](DriverClient &c) {
        // The click returns while the handler is still in its half-second wait.
        CHECK_OK(c.click(QStringLiteral("TestWin/Command3")));
        // Inside the program's wait: the button is disabled, reading works.
        EXPECT_FALSE(c.enabled(QStringLiteral("TestWin/Command3")));
        EXPECT_FALSE(c.click(QStringLiteral("TestWin/Command3")));
        // Five seconds allows for the handler's half-second wait.
        CHECK_OK(c.waitText(QStringLiteral("TestWin/Label1"), QStringLiteral("等完"), 5));
        CHECK_OK(c.waitEnabled(QStringLiteral("TestWin/Command3")));

        // A plain double click on a control in a hidden window fails with "not visible"; passing
        // true forces it.
        EXPECT_FALSE(c.dblclick(QStringLiteral("HiddenWin/Label6")));
        EXPECT_TRUE(c.lastError().contains(QStringLiteral("not visible")));
        CHECK_OK(c.dblclick(QStringLiteral("HiddenWin/Label6"), true));
        CHECK_OK(c.waitText(QStringLiteral("TestWin/Label1"), QStringLiteral("隐藏双击")));

        CHECK_OK(c.dblclick(QStringLiteral("TestWin/Label6")));
        CHECK_OK(c.waitText(QStringLiteral("TestWin/Label1"), QStringLiteral("双击")));
        // waitFor can also wait on a control property, here the colour the double-click hook set.
        CHECK_OK(c.waitFor({{QStringLiteral("path"), QStringLiteral("TestWin/Label6")}, {QStringLiteral("fg"), QStringLiteral("#000000")}}));

        // With a 0.2 second limit on a text that never appears, the wait fails with an error
        // mentioning "not met".
        EXPECT_FALSE(c.waitText(QStringLiteral("TestWin/Text1"), QStringLiteral("never"), 0.2));
        EXPECT_TRUE(c.lastError().contains(QStringLiteral("not met"))) << c.lastError().toStdString();

        // After the close, the wait holds until TestWin is no longer listed.
        CHECK_OK(c.close(QStringLiteral("TestWin")));
        CHECK_OK(c.waitWindowGone(QStringLiteral("TestWin")));
    });
}

TEST_F(TestDriverProtocol, GrabsAWindow)
{
    TestWindows w;
    // The temporary directory and the picture are removed when the test ends.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("win.png"));
    // The script captures file by reference, which stays valid because drive returns only after
    // the client thread has finished.
    drive([&](DriverClient &c) { CHECK_OK(c.grab(QStringLiteral("TestWin"), file)); });
    // A non-empty file shows that the grab wrote an image.
    EXPECT_TRUE(QFileInfo(file).size() > 0);
}

} // namespace
