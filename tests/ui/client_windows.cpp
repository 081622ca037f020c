// Every window of the client in one process, as a user meets them: every
// control shown whole and apart from the others, close boxes that do what the
// window's own close button does, message boxes in Chinese, and captions.
// Addresses 127.0.16.1-127.0.16.9 only.
#include "account/ui/accountui.h"
#include "account/ui/passwordwindow.h"
#include "account/ui/profilewindow.h"
#include "account/ui/stationwindow.h"
#include "chat/engine.h"
#include "start/services.h"
#include "client/identity.h"
#include "messageboard/ui/boardwindow.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "presence/ui/presenceui.h"
#include "presence/ui/userlists.h"
#include "shell/boxpresenter.h"
#include "shell/connectingwindow.h"
#include "shell/loginwindow.h"
#include "shell/mainwindow.h"
#include "shell/shellwindows.h"
#include "shell/forms.h"
#include "store/db.h"
#include "store/install.h"
#include "testdriver/input.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTableView>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "process_client.h"
#include "controls.h"
#include "window_suite.h"

using namespace qv;
using namespace qv::ui;

namespace {

// Controls that lie on another by design: a slot's button over its label,
// the splash's text on its picture, the connecting window's bar on its track
// and its frame line round the whole window.
bool stackedByDesign(const QWidget *a, const QWidget *b)
{
    const QString x = a->objectName(), y = b->objectName();
    for (int n = 1; n <= MainWindow::kSlots; ++n) {
        const QString label = QStringLiteral("L_t%1").arg(n), button = QStringLiteral("CL_t%1").arg(n);
        if ((x == label && y == button) || (x == button && y == label))
            return true;
    }
    const QString win = a->window()->objectName();
    const auto pair = [&](const char *p, const char *q) {
        return (x == QLatin1String(p) && y == QLatin1String(q)) || (x == QLatin1String(q) && y == QLatin1String(p));
    };
    return (win == QLatin1String("ST") && pair("Label1", "Image1"))
           || (win == QLatin1String("Form3")
               && (pair("Picture1", "Text1") || x == QLatin1String("Line1") || y == QLatin1String("Line1")));
}

// The program's own controls of a window that a user sees: named, shown,
// not the inner parts of a composite control.
QList<QWidget *> shownControls(QWidget *window)
{
    QList<QWidget *> out;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        const QString n = w->objectName();
        if (n.isEmpty() || n.startsWith(QLatin1String("qt_")) || w->isWindow() || !w->isVisibleTo(window)
            || w->geometry().isEmpty())
            continue;
        out << w;
    }
    return out;
}

// Every visible control lies inside its parent and overlaps no sibling.
QStringList layoutFaults(QWidget *window)
{
    QStringList faults;
    const QList<QWidget *> controls = shownControls(window);
    for (QWidget *c : controls) {
        const QRect inside(QPoint(0, 0), c->parentWidget()->size());
        if (!inside.contains(c->geometry()))
            faults << QStringLiteral("%1/%2 lies outside its window").arg(window->objectName(), c->objectName());
    }
    for (int i = 0; i < controls.size(); ++i)
        for (int j = i + 1; j < controls.size(); ++j) {
            QWidget *a = controls.at(i), *b = controls.at(j);
            if (a->parentWidget() != b->parentWidget() || !a->geometry().intersects(b->geometry()))
                continue;
            if (!stackedByDesign(a, b))
                faults << QStringLiteral("%1: %2 overlaps %3").arg(window->objectName(), a->objectName(), b->objectName());
        }
    return faults;
}

class ClientWindows : public qvtest::WindowSuite {
protected:
    static void SetUpTestSuite()
    {
        const QString folder = makeClient({QStringLiteral("127.0.16.1"), QStringLiteral("127.0.16.250"),
                                           QStringLiteral("127.0.16.250"), 30201, 30202, QStringLiteral("D0001"),
                                           QStringLiteral("小明")});
        ASSERT_FALSE(folder.isEmpty());
        QDir::setCurrent(folder);
        settings().scanEnabled = false;
        installShellHooks(forms());
        installAccountUi(forms());
        installPresenceUi(forms());
    }
    // Every window the client has, created as the program creates them.
    static QList<QWidget *> everyWindow()
    {
        return {forms().splashWindow(), forms().connectingWindow(), forms().logViewerWindow(), forms().installHelpWindow(), forms().helpWindow(), forms().lawWindow(), forms().sysInfoWindow(), forms().infoPageWindow(), forms().loginWindow(), forms().mainWindow(),
                forms().userLists()->form2(), forms().profileWindow(), forms().passwordWindow(), forms().stationWindow(), forms().boardWindow(), forms().findWindow()};
    }
};

} // namespace

TEST_F(ClientWindows, EveryWindowShowsEveryControlWholeAndApart)
{
    // The main window as in a chat: a chat box shown, a slot in use.
    MainWindow *m = forms().mainWindow();
    MainWindow::showChatBox(qvtest::chatBoxOf(m, 0));
    qvtest::slotLabelOf(m, 1)->setText(QStringLiteral("小红"));
    qvtest::slotButtonOf(m, 1)->setText(QStringLiteral("小红"));
    qvtest::slotButtonOf(m, 1)->show();
    for (QWidget *w : everyWindow()) {
        SCOPED_TRACE(w->objectName().toStdString());
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        const QStringList faults = layoutFaults(w);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(shownControls(w).isEmpty() && w != forms().userLists()->form2() && w != forms().splashWindow());
        w->hide();
    }
    MainWindow::parkChatBox(qvtest::chatBoxOf(m, 0));
    qvtest::slotButtonOf(m, 1)->hide();
    // The input line takes the focus when a chat box is shown, and is wide.
    EXPECT_GE(m->findChild<QLineEdit *>(QStringLiteral("T_Send"))->width(), m->width() / 2);
}

// The title-bar close box does what the window's own close or cancel
// button does: the same windows are shown, hidden and enabled afterwards.
TEST_F(ClientWindows, CloseBoxDoesWhatTheWindowsOwnButtonDoes)
{
    LoginWindow *login = forms().loginWindow();
    MainWindow *m = forms().mainWindow();
    struct Case {
        QWidget *window;
        const char *button;
        std::function<void()> open;
    };
    const Case cases[] = {
        {forms().installHelpWindow(), "Command1", [login] { login->show(); qvtest::buttonOf(login, "Command4")->click(); }},
        {forms().sysInfoWindow(), "Command1", [login] { login->show(); login->setEnabled(false); forms().sysInfoWindow()->show(); }},
        {forms().lawWindow(), "Command1", [m] { m->show(); m->setEnabled(true); qvtest::buttonOf(m, "Command7")->click(); }},
        {forms().logViewerWindow(), "Command1", [m] { m->show(); m->setEnabled(false); forms().logViewerWindow()->show(); }},
        {forms().infoPageWindow(), "Command1", [m] { m->show(); m->setEnabled(false); forms().infoPageWindow()->show(); }},
        {forms().findWindow(), "Command2", [m] { m->show(); m->setEnabled(false); forms().findWindow()->show(); }},
        {forms().passwordWindow(), "Command2", [login] { login->show(); qvtest::buttonOf(login, "Command1")->click(); }},
        {forms().boardWindow(), "Command3", [login] { login->show(); login->setEnabled(false); forms().boardWindow()->show(); }},
    };
    auto state = [&] {
        QStringList s;
        for (QWidget *w : {static_cast<QWidget *>(login), static_cast<QWidget *>(m)})
            s << QStringLiteral("%1 visible=%2 enabled=%3").arg(w->objectName()).arg(w->isVisible()).arg(w->isEnabled());
        return s.join(QStringLiteral(", ")).toStdString();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.window->objectName().toStdString());
        c.open();
        ASSERT_TRUE(c.window->isVisible());
        c.window->findChild<QAbstractButton *>(QString::fromLatin1(c.button))->click();
        const std::string byButton = state();
        EXPECT_FALSE(c.window->isVisible());
        c.open();
        ASSERT_TRUE(c.window->isVisible());
        c.window->close();
        EXPECT_FALSE(c.window->isVisible());
        EXPECT_EQ(state(), byButton);
    }
    login->hide();
    m->hide();
}

// HELP1 is opened by the information board; its 关闭 and its close box both
// bring the board back.
TEST_F(ClientWindows, Help1BringsBackTheWindowThatOpenedIt)
{
    for (bool closeBox : {false, true}) {
        QWidget board;
        board.setObjectName(QStringLiteral("Form13"));
        forms().helpWindow()->showFor(&board);
        if (closeBox)
            forms().helpWindow()->close();
        else
            forms().helpWindow()->Command1->click();
        EXPECT_FALSE(forms().helpWindow()->isVisible());
        EXPECT_TRUE(board.isVisible());
    }
}

// The real message boxes: buttons 确定, 是, 否, 取消, the default as asked.
TEST_F(ClientWindows, MessageBoxButtonsSpeakChinese)
{
    installMessageBoxPresenter();
    struct Case {
        Buttons buttons;
        Answer def;
        QStringList texts;
        QString defText;
    };
    const Case cases[] = {
        {Buttons::Ok, Answer::Ok, {QStringLiteral("确定")}, QStringLiteral("确定")},
        {Buttons::YesNo, Answer::No, {QStringLiteral("是"), QStringLiteral("否")}, QStringLiteral("否")},
        {Buttons::YesNoCancel, Answer::Yes, {QStringLiteral("是"), QStringLiteral("否"), QStringLiteral("取消")}, QStringLiteral("是")},
        {Buttons::OkCancel, Answer::Cancel, {QStringLiteral("确定"), QStringLiteral("取消")}, QStringLiteral("取消")},
    };
    for (const Case &c : cases) {
        QStringList seen;
        QString seenDefault;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            for (QAbstractButton *b : box->buttons())
                seen << b->text();
            seenDefault = box->defaultButton() ? box->defaultButton()->text() : QString();
            box->defaultButton()->click();
        });
        BoxRequest r;
        r.text = QStringLiteral("测试");
        r.buttons = c.buttons;
        r.defaultAnswer = c.def;
        EXPECT_EQ(showBox(r), c.def);
        seen.sort();
        QStringList want = c.texts;
        want.sort();
        EXPECT_EQ(seen, want);
        EXPECT_EQ(seenDefault, c.defText);
    }
}

// Captions: the board's window and title; the main window names its account.
TEST_F(ClientWindows, CaptionsOfTheBoardAndTheMainWindow)
{
    EXPECT_EQ(forms().boardWindow()->windowTitle(), QStringLiteral("向用户留言"));
    EXPECT_EQ(forms().boardWindow()->findChild<QLabel *>(QStringLiteral("Label4"))->text(), QStringLiteral("Qelvara留言板"));
    forms().mainWindow()->show();
    EXPECT_EQ(forms().mainWindow()->windowTitle(), QStringLiteral("Qelvara - D0001 小明"));
    forms().mainWindow()->hide();
    EXPECT_EQ(MainWindow::captionFor(QString(), QString()), QStringLiteral("Qelvara"));
}

// The station window: the members' grid shows headings, the relay column
// reaches the right edge, and a double click on the heading row of the
// stations (through the window) takes the first station.
TEST_F(ClientWindows, StationWindowHeadingsAndAHeadingDoubleClickTakesTheFirstStation)
{
    QSqlQuery q(dataDb());
    q.prepare(QStringLiteral("insert into DSRV_C (D_ZH, D_Name, IP, D_Dizi, NS) values (?, ?, ?, ?, ?)"));
    for (const char *n : {"1", "2"}) {
        q.addBindValue(QStringLiteral("S000") + QLatin1String(n));
        q.addBindValue(QStringLiteral("网吧") + QLatin1String(n));
        q.addBindValue(QStringLiteral("127.0.16.1") + QLatin1String(n));
        q.addBindValue(QStringLiteral("北京"));
        q.addBindValue(QStringLiteral("2"));
        ASSERT_TRUE(q.exec());
    }
    StationWindow *s = forms().stationWindow();
    s->refreshList();
    s->setTag(QStringLiteral("Alongin"));
    s->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s));
    QStringList headings;
    for (int c = 0; c < s->Data2->columnCount(); ++c)
        headings << s->Data2->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headings, (QStringList{QStringLiteral("地址"), QStringLiteral("称号"), QStringLiteral("帐号"),
                                     QStringLiteral("上机时间"), QStringLiteral("中转地址")}));
    QHeaderView *h = s->GLIST2->horizontalHeader();
    EXPECT_EQ(h->sectionViewportPosition(4) + h->sectionSize(4), s->GLIST2->viewport()->width());

    const QString first = s->Data1->index(0, 4).data().toString();
    QString chosen;
    QObject context;
    QObject::connect(s, &StationWindow::chosenForLogin, &context, [&](const QString &a) { chosen = a; });
    QHeaderView *top = s->GLIST1->horizontalHeader();
    qv::driver::mouseClick(top->viewport(), QPoint(top->sectionViewportPosition(1) + 5, top->height() / 2),
                           Qt::LeftButton, true);
    EXPECT_EQ(s->tag(), QString());
    EXPECT_EQ(chosen, first);   // the waiting log-in gets the first station
    EXPECT_FALSE(s->isVisible());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char(' ')).toStdString();
}
