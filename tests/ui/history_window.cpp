// The history of one client: the lines its chat boxes show (own, arrived)
// are recorded with partner and direction; the history window lists the
// partner, pages the conversation, marks search hits, exports in the
// 保存谈话 format and deletes.
#include "chat/engine.h"
#include "history/client.h"
#include "history/export.h"
#include "history/ui/historywindow.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/paths.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <gtest/gtest.h>

using namespace qv;
using namespace qv::history;

TEST(HistoryWindow, BoxLinesRecordedListedSearchedExportedDeleted)
{
    QTemporaryDir dir;
    setInstallFolder(dir.path());
    QStringList boxes;
    // Every box text is collected for the checks below. Yes/no questions are answered Yes, so any
    // confirmation goes ahead; every other box returns its own default answer.
    setBoxPresenter([&](const BoxRequest &r) {
        boxes << r.text;
        return r.buttons == Buttons::YesNo ? Answer::Yes : r.defaultAnswer;
    });
    Identity id;
    id.myAccount = QStringLiteral("OWN01");
    id.myUserName = QStringLiteral("自己");
    id.myIp = QStringLiteral("127.0.29.50");
    SlotData data;
    ChatEngine engine(id, data, EngineOptions{});
    auto *client = new Client(engine, dir.filePath(QStringLiteral("history.db")), Options{});
    // Building the client is enough to register it with the engine: Client::of finds this same
    // instance.
    ASSERT_EQ(Client::of(engine), client);
    SlotTable &t = engine.slotTable();
    // This line is added before any key exists, so it is not stored. The later count of kPageLines
    // + 2 proves it was dropped.
    t.addLine(0, QStringLiteral("before log-in"));   // no key yet: not kept
    ASSERT_EQ(client->logIn(id.myAccount, QStringLiteral("pw"), KdfCost::minimal()), Unlock::Created);

    // Chat box 0 is tied to slot 1, so every line added to box 0 from here on is recorded against
    // partner P0001.
    data.box[1] = 0;
    data.peerAccount[1] = QStringLiteral("P0001");
    data.peerName[1] = QStringLiteral("友一");
    data.peerIp[1] = QStringLiteral("127.0.29.51");
    t.addLine(0, QStringLiteral("自己:(平静的说)你好"));
    // arrivalShow and arrivalFinish bracket the arrived line. Only 晚上好 is recorded as In; the
    // lines before and after it are Out.
    t.arrivalShow(1);
    t.addLine(0, QStringLiteral("友一:(平静的说)晚上好"));
    t.arrivalFinish();
    // With kPageLines at 100, the conversation holds 102 lines. Page 1 holds 你好, 晚上好 and 第0 to
    // 第97; page 2 holds 第98 and 第99.
    for (int i = 0; i < HistoryWindow::kPageLines; ++i)
        t.addLine(0, QStringLiteral("自己:(平静的说)第%1句").arg(i));

    // The conversation comes back oldest first: 你好 at index 0, then the arrived 晚上好.
    const QList<Line> lines = client->store().conversation(QStringLiteral("P0001"));
    ASSERT_EQ(lines.size(), HistoryWindow::kPageLines + 2);
    EXPECT_EQ(lines[0].direction, Direction::Out);
    EXPECT_EQ(lines[1].direction, Direction::In);
    EXPECT_EQ(lines[1].text, QStringLiteral("友一:(平静的说)晚上好"));
    EXPECT_EQ(lines[1].partnerName, QStringLiteral("友一"));
    EXPECT_EQ(lines[1].route, QStringLiteral("direct"));

    HistoryWindow w(*client);
    auto *partners = w.findChild<QListWidget *>(QStringLiteral("partners"));
    auto *text = w.findChild<QTextBrowser *>(QStringLiteral("lines"));
    auto *page = w.findChild<QLabel *>(QStringLiteral("page"));
    ASSERT_TRUE(partners && text && page);
    ASSERT_EQ(partners->count(), 1);
    EXPECT_TRUE(partners->item(0)->text().contains(QStringLiteral("友一 (P0001)")));
    // Selecting the partner opens its conversation on the last page.
    partners->setCurrentRow(0);
    // The last page first: its two lines.
    EXPECT_EQ(page->text(), QStringLiteral("第2/2页"));
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("第99句")));
    EXPECT_FALSE(text->toPlainText().contains(QStringLiteral("晚上好")));
    w.findChild<QPushButton *>(QStringLiteral("previous"))->click();
    EXPECT_EQ(page->text(), QStringLiteral("第1/2页"));
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("晚上好")));

    // A hit leaves two marks: a "找到 1 条" count line in the text and a yellow #ffff00 highlight in
    // the HTML.
    w.search(QStringLiteral("晚上"));
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("找到 1 条")));
    EXPECT_TRUE(text->toHtml().contains(QStringLiteral("#ffff00")));

    // The selection is cleared and set again so the partner is current once more before the
    // export.
    partners->setCurrentRow(-1);
    partners->setCurrentRow(0);
    w.findChild<QPushButton *>(QStringLiteral("export"))->click();
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_TRUE(boxes.last().startsWith(QStringLiteral("以上谈话内容已存入"))) << boxes.last().toStdString();
    QFile f(dir.filePath(QStringLiteral("savet/P0001_history.TXT")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The exported file is GBK-encoded.
    const QString exported = fromGbk(f.readAll());
    // The export runs newest first, with CRLF line ends. It starts at 第99句 and ends at 你好,
    // followed by one empty line.
    EXPECT_TRUE(exported.startsWith(QStringLiteral("自己:(平静的说)第99句\r\n")));
    EXPECT_TRUE(exported.endsWith(QStringLiteral("友一:(平静的说)晚上好\r\n自己:(平静的说)你好\r\n\r\n")));

    // P0001 was the only partner, so removing it leaves the partner list and the whole store
    // empty.
    w.findChild<QPushButton *>(QStringLiteral("remove"))->click();
    EXPECT_EQ(partners->count(), 0);
    EXPECT_TRUE(client->store().lines().isEmpty());
    // The presenter is process-wide, so it is reset here for later tests.
    setBoxPresenter(nullptr);
}
