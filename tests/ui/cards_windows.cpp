// The card and icon windows in one process, on a real installation: the
// workshop Form8W (paging, compose layouts, sizes, menu, dragging, the card
// message a partner receives), the viewer Form9 (queue mode, saving through
// ToFile, deleting, failures), the icon window Form7 and the icon shown on
// the main window. Addresses 127.0.14.x, port 30400.
//
// With QV_SCREENS=DIR set, pictures of the four windows are saved there.
#include "cards/card.h"
#include "cards/catalogue.h"
#include "cards/cardstore.h"
#include "cards/ui/cardsui.h"
#include "cards/ui/cardviewer.h"
#include "cards/ui/cardworkshop.h"
#include "cards/ui/iconwindow.h"
#include "chat/engine.h"
#include "start/services.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/wait.h"
#include "shell/common.h"
#include "shell/mainwindow.h"
#include "shell/forms.h"
#include "store/db.h"
#include "store/install.h"
#include "transfer/ui/tofile.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QMovie>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "process_client.h"
#include "window_suite.h"

using namespace qv;
using namespace qv::ui;

namespace {

constexpr int kPeerPort = 30400;
const QString kOwnIp = QStringLiteral("127.0.14.1");

void saveScreen(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("QV_SCREENS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    waitSeconds(0.3);
    w->grab().save(QDir(dir).filePath(name));
}

class CardWindows : public qvtest::WindowSuite {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_FALSE(makeClient({kOwnIp, QStringLiteral("127.0.14.250"), {}, kPeerPort, kPeerPort + 2, QStringLiteral("OWN01"),
                                 QStringLiteral("阿甲")})
                         .isEmpty());
        installShellHooks(forms());
        installCardsUi(forms());
    }
    void SetUp() override
    {
        WindowSuite::SetUp();
        main = forms().mainWindow();
        main->setEnabled(true);
        cardsOnMain = main->findChild<CardsOnMain *>(QStringLiteral("cardsOnMain"));
        ASSERT_TRUE(cardsOnMain);
        QDir(installPath(QStringLiteral("kdat1"))).removeRecursively();
        QDir().mkpath(installPath(QStringLiteral("kdat1")));
        services().chatEngine().setCardQueue(QString());
    }

    static QString kdat(const QString &name) { return QDir(installPath(QStringLiteral("kdat1"))).filePath(name); }
    static cards::Card card(const QString &text)
    {
        cards::Card c;
        c.picture = QStringLiteral("pic\\ka\\ka01.bmp");
        c.text = text;
        c.textColour = 0xFF0000;  // blue
        c.top = 300;
        c.left = -150;
        return c;
    }
    static void mouse(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    static void click(QWidget *w) { mouse(w, QEvent::MouseButtonRelease, QPoint(2, 2), Qt::LeftButton, Qt::NoButton); }

    MainWindow *main = nullptr;
    CardsOnMain *cardsOnMain = nullptr;
};


} // namespace

TEST_F(CardWindows, WorkshopPagesComposesAndSendsTheCardMessage)
{
    cardsOnMain->CmdSendCard->click();
    CardWorkshop *w = forms().cardWorkshop();
    ASSERT_TRUE(w->isVisible());
    EXPECT_FALSE(main->isEnabled());
    for (int i = 0; i < 12; ++i)
        EXPECT_FALSE(w->Image1[i]->pixmap().isNull()) << i;
    saveScreen(w, QStringLiteral("form8w-thumbnails.png"));

    // Paging over the 16 shipped cards: the second page ends ("完了！")
    // after four; a category fills its slots and keeps the rest.
    w->Command2->click();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("完了！")});
    EXPECT_EQ(w->Image1[0]->property("tag").toString(), QStringLiteral("pic\\ka\\ka13.bmp"));
    EXPECT_EQ(w->Image1[4]->property("tag").toString(), QStringLiteral("pic\\ka\\ka05.bmp"));
    w->Combo1->setEditText(QStringLiteral("圣诞"));
    w->Command1->click();
    EXPECT_EQ(w->Image1[0]->property("tag").toString(), QStringLiteral("pic\\ka\\ka04.bmp"));
    EXPECT_EQ(w->Image1[3]->property("tag").toString(), QStringLiteral("pic\\ka\\ka16.bmp"));
    EXPECT_EQ(w->Image1[4]->property("tag").toString(), QStringLiteral("pic\\ka\\ka05.bmp"));
    w->Combo1->setEditText(QStringLiteral("全部"));
    w->Command1->click();

    // A wide picture puts the editor under it, a tall one to its right.
    click(w->Image1[4]);  // ka05: portrait
    ASSERT_TRUE(w->composing());
    EXPECT_GT(w->Text1->x(), w->Picture1->x() + w->Picture1->width() / 2);
    EXPECT_EQ(w->Text1->y(), w->Picture1->y());
    w->Command6->click();
    click(w->Image1[0]);  // ka01: landscape
    EXPECT_GT(w->Text1->y(), w->Picture1->y() + w->Picture1->height() / 2);
    EXPECT_EQ(w->Text1->x(), w->Picture1->x());
    // The text box starts in the middle of the window.
    EXPECT_NEAR(w->Label2->geometry().center().x(), w->rect().center().x(), 1);

    // The card box keeps its own starting text until the editor is used.
    EXPECT_EQ(w->currentCard().text, CardWorkshop::cardBoxDefaultText());
    EXPECT_NE(w->Text1->toPlainText(), QString(w->currentCard().text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));

    // Sizes: the scroll bar's top end gives 32000 twips; text that is no
    // number leaves the size; the font size follows the combo.
    w->VScroll1->setValue(w->VScroll1->minimum());
    EXPECT_EQ(w->Text2->text(), QStringLiteral("32000"));
    EXPECT_EQ(w->currentCard().height, 32000);
    EXPECT_EQ(w->Label2->height(), px(32000));
    w->Text2->setText(QStringLiteral("1500"));
    w->Text2->setText(QStringLiteral("15x"));
    EXPECT_EQ(w->currentCard().height, 1500);
    w->Combo2->setEditText(QStringLiteral("20"));
    w->Combo2->setEditText(QString());
    EXPECT_EQ(w->currentCard().fontSize, 20);

    // The right-click menu's colours and styles.
    for (const char *name : {"mnuBack(8)", "mnuFore(1)", "mnuOpaque", "mnu3D", "mnuNormal", "mnuItalic"})
        w->findChild<QAction *>(QString::fromLatin1(name))->trigger();
    cards::Card c = w->currentCard();
    EXPECT_EQ(c.backColour, -2147483643);
    EXPECT_EQ(c.textColour, 0xFF00FF);
    EXPECT_EQ(c.backStyle, 1);
    EXPECT_EQ(c.borderStyle, 1);
    EXPECT_FALSE(c.bold);
    EXPECT_TRUE(c.italic);
    w->findChild<QAction *>(QStringLiteral("mnuBack(9)"))->trigger();
    EXPECT_EQ(w->currentCard().backColour, -2147483640);
    w->findChild<QAction *>(QStringLiteral("mnuBack(5)"))->trigger();
    w->Text1->setPlainText(QStringLiteral("新年好！\n　　祝你快乐。\n送卡人：阿甲"));
    w->Text2->setText(QStringLiteral("2100"));
    saveScreen(w, QStringLiteral("form8w-compose.png"));

    // Dragging: each move shifts the box by the pointer's offset plus 100
    // twips; pulled left of the picture its left is negative.
    const QPoint before = w->Label2->pos();
    mouse(w->Label2, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
    mouse(w->Label2, QEvent::MouseMove, QPoint(20, 4), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w->Label2->pos(), before + QPoint(27, 11));
    for (int i = 0; i < 20; ++i)
        mouse(w->Label2, QEvent::MouseMove, QPoint(-40, -7), Qt::NoButton, Qt::LeftButton);
    mouse(w->Label2, QEvent::MouseButtonRelease, QPoint(0, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_LT(w->currentCard().left, 0);
    w->Text1->setPlainText(QStringLiteral("新年好\n(朋友);再见"));

    // Without a partner nothing is sent.
    boxes.clear();
    w->Command7->click();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("用户己断线!")});

    // With one: the card message, the own line and "贺卡已发出!".
    ASSERT_TRUE(services().chatEngine().startListening());
    qvtest::RawPeer peer(QStringLiteral("PEER2"), QStringLiteral("小乙"), QStringLiteral("127.0.14.2"));
    ASSERT_TRUE(peer.greet(QStringLiteral("OWN01"), kOwnIp, kPeerPort));
    boxes.clear();
    peer.received.clear();
    w->Command7->click();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("贺卡已发出!")});
    ASSERT_TRUE(waitUntil([&] { return peer.received.endsWith("(PEER2"); }, 5));
    const QString msg = fromGbk(peer.received);
    const QString head = QStringLiteral("QV!01!!!OWN01127.0.14.1;阿甲_");
    ASSERT_TRUE(msg.startsWith(head)) << msg.toStdString();
    cards::Card sent;
    ASSERT_EQ(cards::parsePayload(msg.mid(head.size()).chopped(6), &sent), cards::ReadError::None);
    EXPECT_EQ(sent, w->currentCard());
    EXPECT_EQ(sent.text, QStringLiteral("新年好\r\n(朋友);再见"));
    EXPECT_TRUE(session().slotData.boxes[session().slotData.box[1]].text.startsWith(QStringLiteral("阿甲:贺卡已送出！\r\n")));

    // The text is counted in bytes (a Chinese character counts 2) against
    // the bound every receiver takes whole; beyond it the card is refused
    // and nothing goes out.
    const QString sentBox = session().slotData.boxes[session().slotData.box[1]].text;
    w->Text1->setPlainText(QString(30001, QChar(0x597D)));  // 好
    EXPECT_EQ(w->Label6->text(), QStringLiteral("文字: 60002/60000字节"));
    EXPECT_EQ(w->Label6->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_TRUE(w->Label6->isVisible());
    boxes.clear();
    peer.received.clear();
    w->Command7->click();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("贺卡文字太长，最多60000字节（一个汉字算2字节），请删减后再发送!")});
    waitSeconds(0.3);
    EXPECT_TRUE(peer.received.isEmpty());
    EXPECT_EQ(session().slotData.boxes[session().slotData.box[1]].text, sentBox);
    // At the bound it goes out whole.
    w->Text1->setPlainText(QString(30000, QChar(0x597D)));
    EXPECT_EQ(w->Label6->text(), QStringLiteral("文字: 60000/60000字节"));
    EXPECT_NE(w->Label6->palette().color(QPalette::WindowText), QColor(Qt::red));
    boxes.clear();
    w->Command7->click();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("贺卡已发出!")});
    ASSERT_TRUE(waitUntil([&] { return peer.received.endsWith("(PEER2"); }, 5));
    EXPECT_TRUE(fromGbk(peer.received).contains(QString(30000, QChar(0x597D))));

    w->Command6->click();
    w->Command5->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(main->isEnabled());
    services().chatEngine().closeChat(session().slotData.box[1]);
}

TEST_F(CardWindows, ViewerTakesQueuedCardsDeletesThemAndSavesCopiesThroughToFile)
{
    QString queue;
    for (const QString &t : {QStringLiteral("第一张"), QStringLiteral("第二张\r\n两行"), QStringLiteral("第三张")})
        queue = cards::enqueue(queue, cards::storeArrivingCard(QStringLiteral("小乙"), cards::buildPayload(card(t))));
    services().chatEngine().setCardQueue(queue);

    // Queue mode opens the first card by itself.
    cardsOnMain->CmdReadCards->click();
    CardViewer *v = forms().cardViewer();
    ASSERT_TRUE(waitUntil([&] { return v->cardShown(); }, 5));
    EXPECT_EQ(v->mode(), QStringLiteral("queue"));
    EXPECT_EQ(v->Label2->text(), QStringLiteral("第一张"));
    EXPECT_EQ(v->Label2->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(v->Label2->x() - v->Picture1->x(), -10);
    EXPECT_EQ(v->Label2->y() - v->Picture1->y(), 20);
    EXPECT_FALSE(main->isEnabled());
    saveScreen(v, QStringLiteral("form9-card.png"));

    // Saving under its own name or without ".ka" is refused; the card stays.
    auto saveAs = [&](const QString &name) {
        QTimer::singleShot(100, [name] {
            forms().saveLocationWindow()->Text1->setText(name);
            forms().saveLocationWindow()->Command1->click();
        });
        answers = {Answer::Yes};
        v->Command4->click();
    };
    saveAs(QStringLiteral("001.ka"));
    saveAs(QStringLiteral("copy.txt"));
    EXPECT_EQ(boxes.mid(1), (QStringList{QStringLiteral("你没有改变要保存的文件位置，请重试!"),
                                         QStringLiteral("你是否要另存这张贺卡？如果你是首次查看此卡，不另存到文件此卡将丢失。"),
                                         QStringLiteral("文件后缀名必须为“.ka”")}));
    EXPECT_TRUE(v->cardShown());
    EXPECT_TRUE(QFile::exists(kdat(QStringLiteral("001.ka"))));

    // 下一张 answered No: the viewed card's file goes, the next one shows.
    boxes.clear();
    answers = {Answer::No};
    v->Command5->click();
    EXPECT_FALSE(QFile::exists(kdat(QStringLiteral("001.ka"))));
    EXPECT_EQ(v->Label2->text(), QStringLiteral("第二张\n两行"));
    // Saved under another name: a copy, and the queued file goes too.
    saveAs(QStringLiteral("keep.ka"));
    EXPECT_FALSE(v->isVisible());
    EXPECT_TRUE(main->isEnabled());
    EXPECT_FALSE(QFile::exists(kdat(QStringLiteral("002.ka"))));
    const cards::CardFile kept = cards::readCardFile(kdat(QStringLiteral("keep.ka")));
    EXPECT_EQ(kept.card.text, QStringLiteral("第二张\r\n两行"));

    // Opened again: the third card; 下一张 with an empty queue ends.
    boxes.clear();
    cardsOnMain->CmdReadCards->click();
    ASSERT_TRUE(waitUntil([&] { return v->cardShown(); }, 5));
    EXPECT_EQ(v->Label2->text(), QStringLiteral("第三张"));
    answers = {Answer::No};
    v->Command5->click();
    EXPECT_EQ(boxes.last(), QStringLiteral("这是最后一张贺卡!"));
    EXPECT_FALSE(QFile::exists(kdat(QStringLiteral("003.ka"))));
    EXPECT_FALSE(v->isVisible());

    // File mode: a kept card is opened and never deleted; 删除 asks about
    // the pattern (default No) and on Yes deletes every card file.
    cardsOnMain->CmdReadCards->click();
    EXPECT_EQ(v->mode(), QStringLiteral("file"));
    v->Text1->setText(QStringLiteral("keep.ka"));
    v->Command1->click();
    ASSERT_TRUE(v->cardShown());
    answers = {Answer::No};
    v->Command4->click();
    EXPECT_TRUE(QFile::exists(kdat(QStringLiteral("keep.ka"))));
    QFile other(kdat(QStringLiteral("note.txt")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    cardsOnMain->CmdReadCards->click();
    v->Text1->setText(QStringLiteral("*.ka"));
    boxes.clear();
    v->Command3->click();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0], QStringLiteral("是否确定删除") + kdat(QStringLiteral("*.ka")) + QStringLiteral("贺卡文件")) << boxes[0].toStdString();
    EXPECT_TRUE(QFile::exists(kdat(QStringLiteral("keep.ka"))));
    answers = {Answer::Yes};
    v->Command3->click();
    EXPECT_FALSE(QFile::exists(kdat(QStringLiteral("keep.ka"))));
    EXPECT_TRUE(QFile::exists(kdat(QStringLiteral("note.txt"))));
    v->Command2->click();
    EXPECT_TRUE(main->isEnabled());
}

TEST_F(CardWindows, ViewerShowsEachReadingFailure)
{
    auto writeFile = [](const QString &name, const QByteArray &bytes) {
        QFile f(kdat(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    cards::Card missing = card(QStringLiteral("x"));
    missing.picture = QStringLiteral("pic\\ka\\gone.bmp");
    cards::Card outside = card(QStringLiteral("x"));
    outside.picture = QStringLiteral("pic\\..\\qelvara.ini");
    writeFile(QStringLiteral("a.ka"), "hello\r\n");
    writeFile(QStringLiteral("b.ka"), "KA***\r\nname\r\n");
    writeFile(QStringLiteral("c.ka"), cards::cardFileBytes(QStringLiteral("n"), cards::buildPayload(missing)));
    writeFile(QStringLiteral("d.ka"), cards::cardFileBytes(QStringLiteral("n"), cards::buildPayload(outside)));
    writeFile(QStringLiteral("e.ka"), "KA***\r\nname\r\n:(pic\\ka\\ka01.bmp)12;red\r\n");
    cardsOnMain->CmdReadCards->click();
    CardViewer *v = forms().cardViewer();
    const QString folder = QDir::toNativeSeparators(installFolder());
    const QString lost = QStringLiteral("，你的系统文件丢失，或对方使用自已的底图.请对方传送此文件并放在相应的位置.");
    const QStringList expected = {
        QStringLiteral("这不是贺卡文件!"),
        QStringLiteral("文件错误!"),
        QStringLiteral("找不到文件“") + folder + QStringLiteral("    pic\\ka\\gone.bmp") + lost,
        QStringLiteral("找不到文件“") + folder + QStringLiteral("    pic\\..\\qelvara.ini") + lost,
        QStringLiteral("文件错误.........！"),
        QStringLiteral("文件错误.........！"),
    };
    int i = 0;
    for (const char *name : {"a.ka", "b.ka", "c.ka", "d.ka", "e.ka", "none.ka"}) {
        boxes.clear();
        v->Text1->setText(QString::fromLatin1(name));
        v->Command1->click();
        EXPECT_EQ(boxes, QStringList{expected.at(i++)}) << name;
        EXPECT_FALSE(v->cardShown());
    }
    v->close();
    EXPECT_FALSE(v->isVisible());
    EXPECT_TRUE(main->isEnabled());
}

// A file offer that asks ToFile for its target while the viewer's save
// choice is open takes the window over: the offer gets its own answer,
// then the window comes back for the viewer, which gets its own and is
// enabled again.
TEST_F(CardWindows, ViewerSaveChoiceComesBackAfterAFileOfferTookToFileOver)
{
    services().chatEngine().setCardQueue(cards::enqueue(
        QString(), cards::storeArrivingCard(QStringLiteral("小乙"), cards::buildPayload(card(QStringLiteral("留着"))))));
    cardsOnMain->CmdReadCards->click();
    CardViewer *v = forms().cardViewer();
    ASSERT_TRUE(waitUntil([&] { return v->cardShown(); }, 5));
    SaveLocationWindow *to = forms().saveLocationWindow();
    QStringList seen;  // what ToFile asked, in order: its tag and name box
    QString offered;
    bool stuck = false;
    QTimer::singleShot(100, [&] {
        seen << tagOf(to) << to->Text1->text();
        QTimer::singleShot(100, [&] {
            seen << tagOf(to) << to->Text1->text();
            to->Command1->click();
        });
        offered = to->choosePath(QStringLiteral("*.*"), QStringLiteral("offered.bin"));
        // The offer is answered; the viewer still waits for its own.
        if (!to->isVisible() || v->isEnabled()) {
            stuck = true;
            v->setEnabled(true);  // free the viewer so that the test ends
            return;
        }
        seen << tagOf(to) << to->Text1->text();
        to->Text1->setText(QStringLiteral("kept.ka"));
        to->Command1->click();
    });
    answers = {Answer::Yes};
    v->Command4->click();
    EXPECT_FALSE(stuck) << "ToFile did not come back for the viewer";
    EXPECT_EQ(seen, (QStringList{"Form9", "", "", "offered.bin", "Form9", ""}));
    EXPECT_EQ(offered, kdat(QStringLiteral("offered.bin")));
    EXPECT_EQ(boxes, QStringList{QStringLiteral("你是否要另存这张贺卡？如果你是首次查看此卡，不另存到文件此卡将丢失。")});
    EXPECT_EQ(cards::readCardFile(kdat(QStringLiteral("kept.ka"))).card.text, QStringLiteral("留着"));
    EXPECT_TRUE(v->isEnabled());
    EXPECT_FALSE(v->isVisible());
    EXPECT_FALSE(to->isVisible());
    EXPECT_EQ(to->pendingRequests(), 0);
    EXPECT_TRUE(main->isEnabled());
}

// 删除 deletes exactly what its question names: a plain name (or a
// pattern) in the folder shown, and only in the card folder or below it.
// A name that leads elsewhere is refused before anything is asked.
TEST_F(CardWindows, ViewerDeletesOnlyWhatItsQuestionNamesInsideTheCardFolder)
{
    const QString root = installFolder();
    QDir().mkpath(kdat(QStringLiteral("sub")));
    auto touch = [](const QString &path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    };
    const QStringList files = {kdat(QStringLiteral("a.ka")), kdat(QStringLiteral("x1.ka")), kdat(QStringLiteral("x[1].ka")),
                               kdat(QStringLiteral("sub/c.ka")), QDir(root).filePath(QStringLiteral("outside.ka"))};
    for (const QString &f : files)
        touch(f);
    auto remaining = [&] {
        QStringList out;
        for (const QString &f : files)
            if (QFile::exists(f))
                out << QDir(root).relativeFilePath(f);
        return out;
    };
    cardsOnMain->CmdReadCards->click();
    CardViewer *v = forms().cardViewer();
    auto goTo = [&](const QString &entry) {
        const auto items = v->Dir1->findItems(entry, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << entry.toStdString();
        emit v->Dir1->itemDoubleClicked(items.first());
    };
    const QString refused = QStringLiteral("只能删除贺卡文件夹kdat1中的贺卡文件，文件名中不能有路径!");
    const QString all = QStringLiteral("kdat1/a.ka kdat1/x1.ka kdat1/x[1].ka kdat1/sub/c.ka outside.ka");

    struct Case {
        const char *where;   // "" the card folder, "sub" or ".." from it
        const char *name;
        QString box;         // the first box: the question or the refusal
        QString left;        // the files left after Yes
    };
    const Case cases[] = {
        {"sub", "..\\*.ka", refused, all},
        {"sub", "../a.ka", refused, all},
        {"", "sub/c.ka", refused, all},
        {"", "..", refused, all},
        {"..", "*.ka", refused, all},
        {"", "x[1].ka", QStringLiteral("是否确定删除") + kdat(QStringLiteral("x[1].ka")) + QStringLiteral("贺卡文件"),
         QStringLiteral("kdat1/a.ka kdat1/x1.ka kdat1/sub/c.ka outside.ka")},
        {"sub", "*.ka", QStringLiteral("是否确定删除") + kdat(QStringLiteral("sub/*.ka")) + QStringLiteral("贺卡文件"),
         QStringLiteral("kdat1/a.ka kdat1/x1.ka outside.ka")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        v->hide();
        v->show();  // back in the card folder
        if (*k.where)
            goTo(QString::fromLatin1(k.where));
        v->Text1->setText(QString::fromLatin1(k.name));
        boxes.clear();
        answers = {Answer::Yes};
        v->Command3->click();
        ASSERT_FALSE(boxes.isEmpty());
        EXPECT_EQ(boxes.first(), k.box);
        EXPECT_EQ(boxes.size(), 1);
        EXPECT_EQ(remaining().join(QLatin1Char(' ')), k.left);
    }
    v->Command2->click();
    EXPECT_TRUE(main->isEnabled());
}

TEST_F(CardWindows, IconWindowPreviewsAndTheMainWindowShowsTheSlotIcon)
{
    cardsOnMain->CmdSendIcon->click();
    IconWindow *w = forms().iconWindow();
    ASSERT_TRUE(w->isVisible());
    for (int i = 0; i < 12; ++i) {
        EXPECT_TRUE(!w->Image1[i]->pixmap().isNull() || w->Image1[i]->movie()) << i;
        EXPECT_FALSE(w->Text1[i]->text().isEmpty()) << i;
    }
    saveScreen(w, QStringLiteral("form7-icons.png"));
    // The moving icon of 男动作 plays in the preview.
    ASSERT_TRUE(w->Image1[4]->property("tag").toString().endsWith(QStringLiteral(".gif")));
    click(w->Image1[4]);
    ASSERT_TRUE(w->Picture1->isVisible());
    ASSERT_TRUE(w->Picture1->movie());
    EXPECT_EQ(w->Picture1->movie()->state(), QMovie::Running);
    EXPECT_GT(w->Picture1->movie()->frameCount(), 1);
    EXPECT_EQ(w->Text2->text(), w->Text1[4]->text());
    EXPECT_FALSE(w->Command1->isEnabled());
    EXPECT_NEAR(w->Text2->y(), w->Picture1->geometry().bottom() + 1 + px(300), 1);
    w->Text2->setText(QStringLiteral("你好 :) 朋友"));
    saveScreen(w, QStringLiteral("form7-preview.png"));
    boxes.clear();
    w->Command7->click();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("用户己断线!")});
    w->Command6->click();
    EXPECT_TRUE(w->Command1->isEnabled());
    EXPECT_TRUE(w->Image1[0]->isVisible());

    // Paging to the last page and back: each thumbnail keeps the saying of
    // its own catalogue row.
    QHash<QString, QString> sayings;
    for (const cards::CatalogueRow &r : cards::loadIconCatalogue())
        sayings.insert(r.picture, r.saying);
    ASSERT_GT(sayings.size(), 12);
    const QString firstTag = w->Image1[0]->property("tag").toString();
    for (QPushButton *button : {w->Command4, w->Command1}) {
        button->click();
        for (int i = 0; i < 12; ++i) {
            const QString tag = w->Image1[i]->property("tag").toString();
            EXPECT_EQ(w->Text1[i]->text(), tag.isEmpty() ? QString() : sayings.value(tag)) << i;
        }
        EXPECT_EQ(w->Image1[0]->property("tag").toString() == firstTag, button == w->Command1);
    }
    w->Command5->click();
    EXPECT_TRUE(main->isEnabled());

    // 看图标 on a slot: no icon, then an arrived one shown and hidden.
    SlotData &d = session().slotData;
    d.clear();
    boxes.clear();
    cardsOnMain->CmdShowIcon->click();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("没有数据!")});
    d.current = 1;
    d.box[1] = 0;
    d.boxes[0].tag = QStringLiteral(":(pic\\tb\\tb01.bmp)你好 (朋友)");
    main->show();
    cardsOnMain->CmdShowIcon->click();
    EXPECT_EQ(cardsOnMain->CmdShowIcon->text(), QStringLiteral("隐去图标"));
    EXPECT_TRUE(cardsOnMain->IconPicture->isVisible());
    EXPECT_TRUE(cardsOnMain->IconBubble->isVisible());
    EXPECT_EQ(cardsOnMain->IconSaying->text(), QStringLiteral("你好 (朋友)"));
    EXPECT_EQ(cardsOnMain->IconPicture->geometry(), twipsRect(1900, 4900 - 960 - 300, 960 + 650, 960 + 300));
    EXPECT_EQ(cardsOnMain->IconBubble->geometry().left(), px(960 + 2080));
    EXPECT_EQ(d.boxes[0].tag, QStringLiteral("pic\\tb\\tb01.bmp)你好 (朋友)"));
    saveScreen(main, QStringLiteral("form1-icon.png"));
    cardsOnMain->CmdShowIcon->click();
    EXPECT_EQ(cardsOnMain->CmdShowIcon->text(), QStringLiteral("看图标"));
    EXPECT_FALSE(cardsOnMain->IconPicture->isVisible());
    EXPECT_EQ(d.boxes[0].tag, QStringLiteral("pic\\tb\\tb01.bmp)你好 (朋友)"));
    // A path outside pic counts as a missing picture.
    d.boxes[0].tag = QStringLiteral(":(..\\qelvara.ini)x");
    boxes.clear();
    cardsOnMain->CmdShowIcon->click();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("..\\qelvara.ini图标文件没有找到。")});
    EXPECT_FALSE(cardsOnMain->IconPicture->isVisible());
    d.clear();
}
