// The chat side of the main window in one process: the process's chat engine
// behind Form1 talks to a second engine and to raw-socket peers over
// loopback. Starting a chat from GLIST1 through Form2, sending with Enter,
// the slot places and chat boxes, the pop-up menu, closing with move-up,
// saving, the 24-partner limit, and the user grid's marking and refresh.
// Addresses 127.0.10.1-127.0.10.49, ports 30000-30099 only.
#include "client/session.h"
#include "chat/engine.h"
#include "chat/start.h"
#include "chat/ui/chatwindows.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/wait.h"
#include "presence/ui/userlists.h"
#include "shell/common.h"
#include "shell/connectingwindow.h"
#include "shell/mainwindow.h"
#include "shell/forms.h"
#include "store/db.h"
#include "controls.h"
#include "store/install.h"
#include "store/keyed.h"
#include "testdriver/input.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTableView>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

#include "engine_client.h"
#include "process_client.h"
#include "window_suite.h"

using namespace qv;
using namespace qv::ui;
using qvtest::RawPeer;

namespace {

constexpr int kPeerPort = 30001;
const QString kOwnIp = QStringLiteral("127.0.10.1");

// A second client in this process: its own engine, identity and slots.
struct Partner : qvtest::EngineClient {
    Partner(const QString &account, const QString &name, const QString &ip)
        : EngineClient(account, name, ip, qvtest::engineOptions(kPeerPort, kPeerPort + 1))
    {
    }
};

class ChatWindowsTest : public qvtest::WindowSuite {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_FALSE(makeClient({kOwnIp, QStringLiteral("127.0.10.250"), {}, kPeerPort, kPeerPort + 2, QStringLiteral("AAAA1"),
                                 QStringLiteral("阿甲")})
                         .isEmpty());
        installShellHooks(forms());
    }

    void SetUp() override
    {
        WindowSuite::SetUp();
        session().slotData.clear();
        for (int i = 0; i < kChatSockets; ++i)
            services().chatEngine().resetChatSocket(i);
        w = forms().mainWindow();
        chat = forms().chatWindows();
        lists = forms().userLists();
        ASSERT_TRUE(chat && lists);
        ASSERT_TRUE(services().chatEngine().listener()->state() == QvSocket::Listening);
        chat->refreshAll();
        w->show();
        Label4()->clear();
        w->setEnabled(true);
        QSqlQuery(dataDb()).exec(QStringLiteral("delete from DATA_DSRV"));
        QSqlQuery(dataDb()).exec(QStringLiteral("delete from DATA_ALL"));
        QSqlQuery(dataDb()).exec(QStringLiteral("delete from DATA_F"));
        lists->chooseList(UserList::StationUsers);
        setTag(qvtest::gridOf(w), QString());
    }
    void TearDown() override
    {
        lists->hideForm2();
        WindowSuite::TearDown();
    }

    QLabel *Label4() { return w->Label4; }
    static void addStationUser(const QString &ip, const QString &name, const QString &account,
                               const QString &relay = QStringLiteral("  "))
    {
        QSqlQuery q(dataDb());
        q.prepare(QStringLiteral("insert into DATA_DSRV (IP_ID, Name, user_ID, UP_TIME, BZ) values (?, ?, ?, ?, ?)"));
        q.addBindValue(ip);
        q.addBindValue(name);
        q.addBindValue(account);
        q.addBindValue(QStringLiteral("10:00"));
        q.addBindValue(relay);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }
    // The row of the grid that shows this account (model row), or -1.
    int rowOf(const QString &account)
    {
        for (int r = 0; r < qvtest::gridDataOf(w)->rowCount(); ++r)
            if (qvtest::gridDataOf(w)->data(qvtest::gridDataOf(w)->index(r, 2)).toString() == account)
                return r;
        return -1;
    }
    // A left press on a model row of the grid, as the user does it.
    void pressGridRow(int row)
    {
        QTableView *g = qvtest::gridOf(w);
        const QRect r = g->visualRect(g->model()->index(row, 1));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    }
    QPlainTextEdit *shownBox()
    {
        QPlainTextEdit *shown = nullptr;
        for (QPlainTextEdit *b : qvtest::chatBoxesOf(w))
            if (b->isVisibleTo(w)) {
                EXPECT_EQ(shown, nullptr) << "two chat boxes shown";
                shown = b;
            }
        return shown;
    }
    static QColor buttonColour(QPushButton *b) { return b->palette().color(QPalette::Button); }

    MainWindow *w = nullptr;
    ChatWindows *chat = nullptr;
    UserLists *lists = nullptr;
};


} // namespace

TEST_F(ChatWindowsTest, ChatFromTheGridThroughForm2EnterAndSave)
{
    w->show();
    Partner b(QStringLiteral("BBBB2"), QStringLiteral("阿乙"), QStringLiteral("127.0.10.2"));
    ASSERT_TRUE(b.engine->startListening());
    addStationUser(QStringLiteral("127.0.10.9"), QStringLiteral("别人"), QStringLiteral("CCCC9"));
    addStationUser(b.id.myIp, b.id.myUserName, b.id.myAccount);
    lists->refresh();
    const int row = rowOf(QStringLiteral("BBBB2"));
    ASSERT_EQ(row, 1);

    // The press marks the row and opens Form2 beside the grid.
    pressGridRow(row);
    ActionWindow *f2 = lists->form2();
    ASSERT_TRUE(f2->isVisible());
    EXPECT_EQ(session().selectedRow, row + 1);
    EXPECT_EQ(qvtest::gridOf(w)->rowHeight(row), UserLists::markedRowHeight());
    EXPECT_EQ(qvtest::gridOf(w)->rowHeight(0), UserLists::rowHeight());
    EXPECT_EQ(f2->windowTitle(), QStringLiteral("请选择"));
    EXPECT_EQ(f2->geometry().right() + 1, w->mapToGlobal(qvtest::gridOf(w)->pos()).x());

    // 聊天: the start waits for the receipt with the connecting window shown,
    // then opens slot 1.
    bool connectingShownMeanwhile = false;
    QObject::connect(b.engine.get(), &ChatEngine::messageHandled, b.engine.get(),
                     [&] { connectingShownMeanwhile = forms().connectingWindow()->isVisible() && !w->isEnabled(); });
    qvtest::buttonOf(f2, "Command1")->click();
    EXPECT_TRUE(connectingShownMeanwhile);
    EXPECT_FALSE(forms().connectingWindow()->isVisible());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(f2->isVisible());
    EXPECT_EQ(qvtest::gridOf(w)->rowHeight(row), UserLists::rowHeight());
    EXPECT_TRUE(w->isEnabled());
    EXPECT_EQ(qvtest::slotLabelOf(w, 1)->text(), QStringLiteral("阿乙"));
    EXPECT_EQ(qvtest::slotLabelOf(w, 1)->frameShape(), QFrame::Box);
    EXPECT_FALSE(qvtest::slotButtonOf(w, 1)->isVisibleTo(w));
    EXPECT_EQ(qvtest::slotButtonOf(w, 1)->text(), QStringLiteral("阿乙"));
    ASSERT_EQ(shownBox(), qvtest::chatBoxOf(w, 0));
    EXPECT_EQ(qvtest::chatBoxOf(w, 0)->toPlainText(), QStringLiteral("阿甲:(平静地说) 你好!"));
    EXPECT_EQ(qvtest::chatBoxOf(w, 0)->geometry(), twipsRect(1800, 600, 4575, 4335));
    // The partner shows the greeting as sent, with the unread mark.
    EXPECT_EQ(b.boxText(1), QStringLiteral("阿甲:(平静地说)你好！\r\n"));
    EXPECT_EQ(b.table.place[1].buttonColour, kSlotUnread);

    // Enter sends with the chosen expression, full-width spaces and all.
    ASSERT_EQ(chat->Combo2->currentText(), QStringLiteral("平静的说"));
    ASSERT_EQ(chat->Combo2->count(), 11);
    chat->Combo2->setCurrentIndex(5);
    chat->T_Send->insert(QStringLiteral("<b>牙</b>"));
    QTest::keyClick(chat->T_Send, Qt::Key_Return);
    EXPECT_TRUE(chat->T_Send->text().isEmpty());
    EXPECT_EQ(chat->Combo2->currentText(), QStringLiteral("平静的说"));
    ASSERT_TRUE(waitUntil([&] { return b.boxText(1).count(QStringLiteral("\r\n")) == 2; }, 5));
    EXPECT_TRUE(b.boxText(1).startsWith(QStringLiteral("阿甲:(露出免牙说\u3000\u3000)<b>牙</b>\r\n")));

    // The partner answers; markup from a peer stays text; newest line first.
    b.table.current = 1;
    ASSERT_EQ(b.engine->sendLine(QStringLiteral("大叫一声"), QStringLiteral("<i>好</i>&amp;")), SendResult::Sent);
    ASSERT_TRUE(waitUntil([&] { return qvtest::chatBoxOf(w, 0)->toPlainText().startsWith(QStringLiteral("阿乙")); }, 5));
    EXPECT_EQ(qvtest::chatBoxOf(w, 0)->toPlainText(),
              QStringLiteral("阿乙:(大叫一声)<i>好</i>&amp;\n阿甲:(露出免牙说\u3000\u3000)<b>牙</b>\n阿甲:(平静地说) 你好!"));

    // 保存谈话 writes the box for the partner's account, twice to the same file.
    qvtest::buttonOf(w, "Command4")->click();
    qvtest::buttonOf(w, "Command4")->click();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("以上谈话内容已存入"))) << boxes[0].toStdString();
    QFile saved(installPath(QStringLiteral("savet\\BBBB2.TXT")));
    EXPECT_TRUE(boxes[0].endsWith(QFileInfo(saved).absoluteFilePath() + QStringLiteral(" 文件."))) << boxes[0].toStdString();
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(fromGbk(saved.readAll()),
              QStringLiteral("阿乙:(大叫一声)<i>好</i>&amp;\r\n阿甲:(露出免牙说\u3000\u3000)<b>牙</b>\r\n"
                             "阿甲:(平静地说) 你好!\r\n"));
    EXPECT_EQ(QDir(installPath(QStringLiteral("savet"))).entryList(QDir::Files).size(), 1);
}

TEST_F(ChatWindowsTest, ArrivalsUnreadMarkActivationPopupMenuAndCloseWithMoveUp)
{
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 4; ++i) {
        auto p = std::make_unique<RawPeer>(QStringLiteral("PEER%1").arg(i + 1), QStringLiteral("友%1").arg(i + 1),
                                           QStringLiteral("127.0.10.%1").arg(11 + i));
        ASSERT_TRUE(p->greet(QStringLiteral("AAAA1"), kOwnIp, kPeerPort)) << i;
        peers.push_back(std::move(p));
    }
    // The first arrival opened its box at once; the later ones wait with the
    // unread mark on their buttons.
    ASSERT_EQ(shownBox(), qvtest::chatBoxOf(w, 0));
    EXPECT_EQ(qvtest::chatBoxOf(w, 0)->toPlainText(), QStringLiteral("友1:(平静地说)你好！\n"));
    for (int n = 2; n <= 4; ++n) {
        EXPECT_TRUE(qvtest::slotButtonOf(w, n)->isVisibleTo(w)) << n;
        EXPECT_EQ(qvtest::slotButtonOf(w, n)->text(), QStringLiteral("友%1").arg(n));
        EXPECT_EQ(buttonColour(qvtest::slotButtonOf(w, n)), QColor(255, 128, 255)) << n;
    }
    EXPECT_FALSE(qvtest::slotButtonOf(w, 5)->isVisibleTo(w));

    // A click on slot 3's button shows its box, greys and frames its place.
    QTest::mouseClick(qvtest::slotButtonOf(w, 3), Qt::LeftButton);
    EXPECT_EQ(session().slotData.shown, 3);
    EXPECT_EQ(shownBox(), qvtest::chatBoxOf(w, 2));
    EXPECT_FALSE(qvtest::slotButtonOf(w, 3)->isVisibleTo(w));
    EXPECT_EQ(qvtest::slotLabelOf(w, 3)->frameShape(), QFrame::Box);
    EXPECT_EQ(qvtest::slotLabelOf(w, 1)->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(qvtest::slotLabelOf(w, 3)->palette().color(QPalette::Window), QColor(192, 192, 192));
    EXPECT_TRUE(qvtest::slotButtonOf(w, 1)->isVisibleTo(w));

    // A left press in the box opens popm1 for it; colours and size act on
    // that box only.
    QTest::mousePress(qvtest::chatBoxOf(w, 2)->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseRelease(qvtest::chatBoxOf(w, 2)->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(chat->popupBox(), 2);
    EXPECT_TRUE(chat->popm1->isVisible());
    chat->popm1->hide();
    auto item = [](QMenu *m, const QString &text) -> QAction * {
        for (QAction *a : m->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    };
    ASSERT_TRUE(item(chat->mnuBack, QStringLiteral("蓝")));
    item(chat->mnuBack, QStringLiteral("蓝"))->trigger();
    item(chat->mnuFore, QStringLiteral("黄"))->trigger();
    item(chat->mnuSize, QStringLiteral("14"))->trigger();
    EXPECT_EQ(qvtest::chatBoxOf(w, 2)->palette().color(QPalette::Base), QColor(0, 0, 255));
    EXPECT_EQ(qvtest::chatBoxOf(w, 2)->palette().color(QPalette::Text), QColor(255, 255, 0));
    EXPECT_EQ(qvtest::chatBoxOf(w, 2)->font().pointSize(), 14);
    EXPECT_EQ(qvtest::chatBoxOf(w, 1)->font().pointSize(), 9);
    EXPECT_EQ(qvtest::chatBoxOf(w, 1)->palette().color(QPalette::Base), QColor(255, 192, 255));
    EXPECT_EQ(item(chat->mnuBack, QStringLiteral("蓝绿"))->text(), QStringLiteral("蓝绿"));
    EXPECT_EQ(chat->mnuBack->actions().size(), 10);
    EXPECT_EQ(chat->mnuFore->actions().size(), 10);

    // 关闭窗口 on slot 2's box: slots 3 and 4 move up with their captions,
    // colours and boxes; place 4 is free; slot 1 is shown.
    const int socketOf3 = session().slotData.socket[3];
    chat->openPopup(1);
    chat->popm1->hide();
    chat->mnuClose->trigger();
    EXPECT_EQ(qvtest::slotButtonOf(w, 2)->text(), QStringLiteral("友3"));
    EXPECT_EQ(qvtest::slotLabelOf(w, 2)->text(), QStringLiteral("友3"));
    EXPECT_EQ(qvtest::slotButtonOf(w, 3)->text(), QStringLiteral("友4"));
    EXPECT_EQ(buttonColour(qvtest::slotButtonOf(w, 3)), QColor(255, 128, 255));
    EXPECT_TRUE(qvtest::slotButtonOf(w, 4)->text().isEmpty());
    EXPECT_FALSE(qvtest::slotButtonOf(w, 4)->isVisibleTo(w));
    EXPECT_EQ(session().slotData.peerAccount[2], QStringLiteral("PEER3"));
    EXPECT_EQ(session().slotData.box[2], 2);
    EXPECT_EQ(session().slotData.socket[2], socketOf3);
    EXPECT_EQ(session().slotData.shown, 1);
    EXPECT_EQ(shownBox(), qvtest::chatBoxOf(w, 0));
    EXPECT_TRUE(qvtest::chatBoxOf(w, 1)->toPlainText().isEmpty());
    // The closed partner's socket went; the others still carry their chats.
    ASSERT_TRUE(waitUntil([&] { return peers[1]->socket->state() == QAbstractSocket::UnconnectedState; }, 5));
    EXPECT_EQ(peers[2]->socket->state(), QAbstractSocket::ConnectedState);

    // Sending to the moved-up slot still reaches its partner (a click on
    // its label activates it too).
    QTest::mouseClick(qvtest::slotLabelOf(w, 2), Qt::LeftButton);
    EXPECT_EQ(session().slotData.current, 2);
    EXPECT_EQ(shownBox(), qvtest::chatBoxOf(w, 2));
    chat->T_Send->setText(QStringLiteral("还在吗"));
    QTest::keyClick(chat->T_Send, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return fromGbk(peers[2]->received).contains(QStringLiteral("还在吗")); }, 5));
    EXPECT_TRUE(fromGbk(peers[2]->received).endsWith(QStringLiteral("QV!01!!!AAAA1127.0.10.1;阿甲:(平静的说)还在吗(PEER3")));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();
}

TEST_F(ChatWindowsTest, TwentyFourPartnersFillTheSlotsAndTheNextStartIsRefused)
{
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 24; ++i) {
        auto p = std::make_unique<RawPeer>(QStringLiteral("Q%1").arg(i, 4, 10, QLatin1Char('0')),
                                           QStringLiteral("客%1").arg(i + 1), QStringLiteral("127.0.10.%1").arg(20 + i));
        ASSERT_TRUE(p->greet(QStringLiteral("AAAA1"), kOwnIp, kPeerPort)) << i;
        peers.push_back(std::move(p));
    }
    for (int n = 1; n <= 24; ++n)
        EXPECT_EQ(qvtest::slotButtonOf(w, n)->text(), QStringLiteral("客%1").arg(n)) << n;

    addStationUser(QStringLiteral("127.0.10.48"), QStringLiteral("晚到"), QStringLiteral("LATE1"));
    lists->refresh();
    pressGridRow(0);
    qvtest::buttonOf(lists->form2(), "Command1")->click();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("最多人数是24个")});
    EXPECT_TRUE(w->isEnabled());

    // Closing slot 1 frees the last place; the 25th partner's greeting then
    // gets a slot of its own.
    chat->closeBox(session().slotData.box[1]);
    EXPECT_EQ(qvtest::slotButtonOf(w, 1)->text(), QStringLiteral("客2"));
    EXPECT_TRUE(qvtest::slotButtonOf(w, 24)->text().isEmpty());
    RawPeer late{QStringLiteral("LATE1"), QStringLiteral("晚到"), QStringLiteral("127.0.10.48")};
    ASSERT_TRUE(late.greet(QStringLiteral("AAAA1"), kOwnIp, kPeerPort));
    EXPECT_EQ(qvtest::slotButtonOf(w, 24)->text(), QStringLiteral("晚到"));
}

TEST_F(ChatWindowsTest, SendingToAPartnerWhoLeft)
{
    // A partner who closed: Enter reports it and keeps the input.
    RawPeer p{QStringLiteral("BYE01"), QStringLiteral("走了"), QStringLiteral("127.0.10.46")};
    ASSERT_TRUE(p.greet(QStringLiteral("AAAA1"), kOwnIp, kPeerPort));
    p.socket->disconnectFromHost();
    const int sock = session().slotData.socket[1];
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(waitUntil([&] { return services().chatEngine().chatSocket(sock)->state() != QvSocket::Connected; }, 5));
    chat->T_Send->setText(QStringLiteral("喂"));
    QTest::keyClick(chat->T_Send, Qt::Key_Return);
    EXPECT_EQ(boxes, QStringList{QStringLiteral("用户己断线!")});
    EXPECT_EQ(chat->T_Send->text(), QStringLiteral("喂"));
}

TEST_F(ChatWindowsTest, ListsHeadingsForm2RulesAndTheRefreshThatStandsStill)
{
    session().identity.myAccount = QStringLiteral("AAAA1");
    QSqlQuery q(dataDb());
    q.prepare(QStringLiteral("insert into DATA_F (MYZH, ZH, YHM, IP, xcw, nl) values (?, ?, ?, ?, ?, ?)"));
    for (const auto &[owner, zh] : {std::pair{"AAAA1", "FRND1"}, std::pair{"ZZZZ9", "FRND2"}}) {
        q.addBindValue(QString::fromLatin1(owner));
        q.addBindValue(QString::fromLatin1(zh));
        q.addBindValue(QStringLiteral("好友"));
        q.addBindValue(QString());
        q.addBindValue(QStringLiteral("男"));
        q.addBindValue(QStringLiteral("20"));
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }
    addStationUser(QStringLiteral("127.0.10.5"), QStringLiteral("站友"), QStringLiteral("STAT1"));

    struct Case {
        QPushButton *button;
        QString tag;
        QString heading3;
        int rows;
        bool add, del, toggle;
    };
    const Case cases[] = {
        {qvtest::buttonOf(w, "Command8"), QStringLiteral("DATA_DSRV"), QStringLiteral("上机时间"), 1, true, false, false},
        {qvtest::buttonOf(w, "Command9"), QStringLiteral("DATA_ALL"), QStringLiteral("上机时间"), 0, true, false, false},
        {qvtest::buttonOf(w, "Command10"), QStringLiteral("DATA_F"), QStringLiteral("性别"), 1, false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag.toStdString());
        session().selectedRow = 5;
        c.button->click();
        EXPECT_EQ(session().selectedRow, 0);
        EXPECT_EQ(tagOf(lists->form2()), c.tag);
        EXPECT_EQ(qvtest::gridDataOf(w)->rowCount(), c.rows);
        EXPECT_EQ(qvtest::gridDataOf(w)->headerData(1, Qt::Horizontal).toString(), QStringLiteral("称号"));
        EXPECT_EQ(qvtest::gridDataOf(w)->headerData(2, Qt::Horizontal).toString(), QStringLiteral("帐号"));
        EXPECT_EQ(qvtest::gridDataOf(w)->headerData(3, Qt::Horizontal).toString(), c.heading3);
        EXPECT_TRUE(qvtest::gridOf(w)->isColumnHidden(0));
        EXPECT_EQ(qvtest::gridOf(w)->columnWidth(1), px(1200));
        EXPECT_EQ(qvtest::gridOf(w)->columnWidth(2), px(800));
        // Pressing below the rows marks the last row (or none on an empty list).
        QTest::mouseClick(qvtest::gridOf(w)->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(20, qvtest::gridOf(w)->viewport()->height() - 3));
        ASSERT_TRUE(lists->form2()->isVisible());
        EXPECT_EQ(session().selectedRow, c.rows);
        EXPECT_EQ(qvtest::buttonOf(lists->form2(), "Command2")->isEnabled(), c.add);
        EXPECT_EQ(qvtest::buttonOf(lists->form2(), "Command8")->isEnabled(), c.del);
        EXPECT_EQ(qvtest::buttonOf(lists->form2(), "Command4")->isEnabled(), c.toggle);
        if (c.rows > 0)
            EXPECT_EQ(lists->cell(2), c.tag == QLatin1String("DATA_F") ? QStringLiteral("FRND1") : QStringLiteral("STAT1"));
        lists->hideForm2();
    }

    // Pointed at the station users by another window, Form2 follows.
    w->setGridSource(MainWindow::stationUsersSql());
    pressGridRow(0);
    EXPECT_EQ(tagOf(lists->form2()), QStringLiteral("DATA_DSRV"));
    EXPECT_FALSE(qvtest::buttonOf(lists->form2(), "Command8")->isEnabled());
    lists->hideForm2();

    // The 900 ms refresh stands still while a row is marked and while the
    // pointer is on the grid; it goes on once the pointer is on the window.
    qvtest::buttonOf(w, "Command8")->click();
    pressGridRow(0);
    addStationUser(QStringLiteral("127.0.10.6"), QStringLiteral("新来"), QStringLiteral("NEW01"));
    lists->timerPass();
    services().chatEngine().hooks().refreshGrid();  // a roster from the station meanwhile
    EXPECT_EQ(qvtest::gridDataOf(w)->rowCount(), 1);
    EXPECT_EQ(lists->cell(2), QStringLiteral("STAT1"));
    lists->hideForm2();
    QMouseEvent onGrid(QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), QPointF(10, 10), Qt::NoButton,
                       Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(qvtest::gridOf(w)->viewport(), &onGrid);
    EXPECT_EQ(tagOf(qvtest::gridOf(w)), QStringLiteral("ON_R"));
    lists->timerPass();
    EXPECT_EQ(qvtest::gridDataOf(w)->rowCount(), 1);
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), QPointF(2, 2), QPointF(2, 2), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    EXPECT_TRUE(tagOf(qvtest::gridOf(w)).isEmpty());
    lists->timerPass();
    EXPECT_EQ(qvtest::gridDataOf(w)->rowCount(), 2);
    EXPECT_EQ(qvtest::gridTimerOf(w)->interval(), 900);
    EXPECT_TRUE(qvtest::gridTimerOf(w)->isActive());

    // The busy check of 刷新用户, 查找网友, 存个人数据 and 信息管理.
    int asked = 0;
    lists->actions().refreshWebList = [&] { ++asked; };
    lists->actions().findUser = [&] { ++asked; };
    for (QPushButton *b : {qvtest::buttonOf(lists->form2(), "Command3"), qvtest::buttonOf(lists->form2(), "Command9"), qvtest::buttonOf(lists->form2(), "Command5"),
                           qvtest::buttonOf(lists->form2(), "Command7")}) {
        Label4()->setText(QStringLiteral(">正在传送文件"));
        pressGridRow(0);
        b->click();
        EXPECT_FALSE(lists->form2()->isVisible());
    }
    EXPECT_EQ(boxes, QStringList(4, QStringLiteral("状态栏有任务未完成，请立即继续!")));
    EXPECT_EQ(asked, 0);
    Label4()->clear();
    pressGridRow(1);
    qvtest::buttonOf(lists->form2(), "Command9")->click();
    EXPECT_EQ(session().selectedRow, 2);
    pressGridRow(1);
    qvtest::buttonOf(lists->form2(), "Command3")->click();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(session().selectedRow, 0);
    EXPECT_FALSE(lists->form2()->isVisible());
    lists->actions() = UserListActions();
}

// A double click on a user as a real display delivers it: the first press
// opens Form2 and makes it active; the second press makes the main window
// active again (Form2 hides) and arrives as the double-click event. The
// user's row ends up marked with Form2 open beside it, as after one press.
TEST_F(ChatWindowsTest, DoubleClickOnAUserThroughTheWindowMarksTheRowAndOpensForm2)
{
    addStationUser(QStringLiteral("127.0.10.7"), QStringLiteral("双击"), QStringLiteral("DBLC1"));
    lists->refresh();
    const int row = rowOf(QStringLiteral("DBLC1"));
    ASSERT_GE(row, 0);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTableView *g = qvtest::gridOf(w);
    const QRect cell = g->visualRect(g->model()->index(row, 1));
    qv::driver::mouseClick(g->viewport(), cell.center(), Qt::LeftButton, true);
    EXPECT_TRUE(waitUntil([this] { return lists->form2()->isVisible(); }, 2));
    EXPECT_EQ(lists->cell(2), QStringLiteral("DBLC1"));
    EXPECT_EQ(g->rowHeight(row), UserLists::markedRowHeight());
}
