// The chat-slot table: adding lines, arrival and activation, closing with
// move-up, saving a conversation.
#include "client/slots.h"
#include "platform/gbk.h"
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qv;

namespace {

// Puts a partner into slot n the way an arriving line does.
void occupy(SlotTable &t, int n, const QString &account, const QString &name, int socket, int box)
{
    SlotData &d = t.data();
    d.peerAccount[n] = account;
    d.peerName[n] = name;
    d.peerIp[n] = QStringLiteral("127.0.8.%1").arg(n);
    d.socket[n] = socket;
    d.box[n] = box;
    d.relay[n] = QStringLiteral("R%1").arg(n);
    t.arrivalShow(n);
    t.arrivalFinish();
}

} // namespace

TEST(ChatSlots, AddLineKeepsNewestThousandCharactersBehindTheNewLine)
{
    struct Case {
        int before;
        int kept;
    };
    for (const Case c : {Case{0, 0}, Case{999, 999}, Case{1000, 1000}, Case{1001, 1000}, Case{1500, 1000}}) {
        QString text;
        for (int i = 0; i < c.before; ++i)
            text += QChar(u'a' + i % 26);
        const QString out = withLineAdded(text, QStringLiteral("新的一行"));
        EXPECT_EQ(out, QStringLiteral("新的一行\r\n") + text.left(c.kept)) << c.before;
    }
    // Successive lines stand newest first.
    SlotData d;
    SlotTable t(d);
    t.addLine(3, QStringLiteral("one"));
    t.addLine(3, QStringLiteral("two"));
    EXPECT_EQ(t.box(3).text, QStringLiteral("two\r\none\r\n"));
}

TEST(ChatSlots, FirstArrivalOpensItsBoxLaterOnesWaitForAClick)
{
    SlotData d;
    SlotTable t(d);
    occupy(t, 1, QStringLiteral("AAAAA"), QStringLiteral("甲"), 0, 0);
    EXPECT_EQ(d.shown, 1);
    EXPECT_EQ(d.current, 1);
    EXPECT_TRUE(t.box(0).shown);
    EXPECT_FALSE(t.place(1).buttonVisible);  // the shown slot shows its framed label
    EXPECT_TRUE(t.place(1).labelFramed);

    occupy(t, 2, QStringLiteral("BBBBB"), QStringLiteral("乙"), 1, 1);
    t.setUnread(2);
    EXPECT_EQ(d.shown, 1);       // slot 2 was taken, so its box stays parked
    EXPECT_TRUE(t.box(0).shown);
    EXPECT_FALSE(t.box(1).shown);
    EXPECT_TRUE(t.place(2).buttonVisible);
    EXPECT_EQ(t.place(2).buttonCaption, QStringLiteral("乙"));
    EXPECT_EQ(t.place(2).buttonColour, kSlotUnread);

    t.activate(2);
    EXPECT_EQ(d.shown, 2);
    EXPECT_EQ(d.current, 2);
    EXPECT_TRUE(t.box(1).shown);
    EXPECT_FALSE(t.box(0).shown);
    EXPECT_EQ(t.place(2).buttonColour, kSlotGrey);
    EXPECT_EQ(t.place(2).labelColour, kSlotGrey);
    EXPECT_TRUE(t.place(2).labelFramed);
    EXPECT_FALSE(t.place(1).labelFramed);
    EXPECT_TRUE(t.place(1).buttonVisible);
}

TEST(ChatSlots, FreeSlotAndBoxSkipWhatIsTaken)
{
    SlotData d;
    SlotTable t(d);
    EXPECT_EQ(t.freeSlot(), 1);
    EXPECT_EQ(t.freeBox(), 0);
    occupy(t, 1, QStringLiteral("AAAAA"), QStringLiteral("甲"), 0, 0);
    EXPECT_EQ(t.freeSlot(), 2);
    EXPECT_EQ(t.freeBox(), 1);
    // The opening slot of a running start is not free for arriving partners.
    d.opening = 2;
    d.starting = true;
    EXPECT_EQ(t.freeSlot(), 3);
    d.starting = false;
    EXPECT_EQ(t.freeSlot(), 2);
    for (int n = 2; n <= kSlotCount; ++n)
        occupy(t, n, QStringLiteral("P%1").arg(n, 4, 10, QLatin1Char('0')), QStringLiteral("n%1").arg(n), n, n - 1);
    EXPECT_EQ(t.freeSlot(), 0);
    EXPECT_EQ(t.freeBox(), -1);
}

TEST(ChatSlots, CloseMovesLaterSlotsUpAndKeepsSharedSockets)
{
    SlotData d;
    SlotTable t(d);
    // Slots 3 and 4 share chat socket 7 (two partners behind one foreign
    // gateway); slot 2 talks over the gateway connection.
    occupy(t, 1, QStringLiteral("AAAAA"), QStringLiteral("甲"), 0, 0);
    occupy(t, 2, QStringLiteral("BBBBB"), QStringLiteral("乙"), -1, 1);
    occupy(t, 3, QStringLiteral("CCCCC"), QStringLiteral("丙"), 7, 2);
    occupy(t, 4, QStringLiteral("DDDDD"), QStringLiteral("丁"), 7, 3);
    occupy(t, 5, QStringLiteral("EEEEE"), QStringLiteral("戊"), 4, 4);
    t.setUnread(4);
    t.addLine(2, QStringLiteral("丙的话"));
    t.setBoxTag(2, QStringLiteral(":(pic\\a.gif)"));

    // Closing slot 3 keeps socket 7: slot 4 still uses it.
    EXPECT_EQ(t.closeBox(2), -1);
    EXPECT_EQ(d.peerAccount[3], QStringLiteral("DDDDD"));
    EXPECT_EQ(d.peerAccount[4], QStringLiteral("EEEEE"));
    EXPECT_EQ(d.socket[3], 7);
    EXPECT_EQ(d.socket[4], 4);
    EXPECT_EQ(d.box[3], 3);
    EXPECT_EQ(d.box[4], 4);
    EXPECT_EQ(d.peerIp[3], QStringLiteral("127.0.8.4"));
    // The places move with their captions and colours; the relay fields stay.
    EXPECT_EQ(t.place(3).buttonCaption, QStringLiteral("丁"));
    EXPECT_EQ(t.place(3).buttonColour, kSlotUnread);
    EXPECT_EQ(t.place(4).buttonCaption, QStringLiteral("戊"));
    EXPECT_EQ(d.relay[3], QStringLiteral("R3"));
    EXPECT_EQ(d.relay[4], QStringLiteral("R4"));
    // Place 5 is free again.
    EXPECT_TRUE(t.place(5).buttonCaption.isEmpty());
    EXPECT_FALSE(t.place(5).buttonVisible);
    EXPECT_EQ(d.socket[5], kNoSocket);
    EXPECT_EQ(d.box[5], kNoBox);
    EXPECT_TRUE(d.peerAccount[5].isEmpty());
    // The box is emptied, parked and forgets its icon.
    EXPECT_TRUE(t.box(2).text.isEmpty());
    EXPECT_TRUE(t.box(2).tag.isEmpty());
    EXPECT_FALSE(t.box(2).shown);
    // Slot 1 becomes the shown slot.
    EXPECT_EQ(d.shown, 1);
    EXPECT_EQ(d.current, 1);
    EXPECT_TRUE(t.box(0).shown);
    EXPECT_EQ(t.freeSlot(), 5);

    // Now slot 3 has socket 7 alone: closing it hands the socket back to close.
    EXPECT_EQ(t.closeBox(3), 7);
    // The gateway connection is never closed here.
    EXPECT_EQ(t.closeBox(1), -1);
    EXPECT_EQ(d.peerAccount[1], QStringLiteral("AAAAA"));
    EXPECT_EQ(d.peerAccount[2], QStringLiteral("EEEEE"));
    EXPECT_EQ(d.socket[2], 4);
    // A box no slot owns changes nothing.
    EXPECT_EQ(t.closeBox(17), -1);
    EXPECT_EQ(d.peerAccount[2], QStringLiteral("EEEEE"));
}

TEST(ChatSlots, ClosingTheOnlySlotLeavesNoneShownAndTheNextArrivalOpensAtOnce)
{
    SlotData d;
    SlotTable t(d);
    occupy(t, 1, QStringLiteral("AAAAA"), QStringLiteral("甲"), 0, 0);
    EXPECT_EQ(t.closeBox(0), 0);
    EXPECT_EQ(d.shown, 0);
    EXPECT_EQ(d.current, 0);
    for (int k = 0; k < kBoxCount; ++k)
        EXPECT_FALSE(t.box(k).shown);
    occupy(t, 1, QStringLiteral("BBBBB"), QStringLiteral("乙"), 1, t.freeBox());
    EXPECT_EQ(d.shown, 1);
    EXPECT_TRUE(t.box(d.box[1]).shown);
}

TEST(ChatSlots, SaveWritesTheCurrentConversationOnlyForARealAccount)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString savedFolder = installFolder();
    setInstallFolder(dir.path());

    SlotData d;
    SlotTable t(d);
    EXPECT_EQ(t.saveConversation(), QStringLiteral("没有要存的内容"));

    occupy(t, 1, QStringLiteral("AB12C"), QStringLiteral("甲"), 0, 0);
    t.addLine(0, QStringLiteral("甲:(平静的说)你好"));
    const QString shown = t.saveConversation();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("以上谈话内容已存入")));
    const QString file = dir.filePath(QStringLiteral("savet/AB12C.TXT"));
    // The message names the file that was written.
    EXPECT_EQ(shown, QStringLiteral("以上谈话内容已存入") + QFileInfo(file).absoluteFilePath() + QStringLiteral(" 文件."));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(fromGbk(f.readAll()), QStringLiteral("甲:(平静的说)你好\r\n\r\n"));
    f.close();
    // Saving again replaces the file.
    t.setBoxText(0, QStringLiteral("x"));
    t.saveConversation();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("x\r\n"));
    f.close();

    // An "account" from a peer that is no account names no file.
    for (const QString &bad : {QStringLiteral("../x"), QStringLiteral("a/b"), QStringLiteral("..\\.."),
                               QStringLiteral("ab12c"), QString()}) {
        d.peerAccount[1] = bad;
        EXPECT_EQ(t.saveConversation(), QStringLiteral("没有要存的内容")) << bad.toStdString();
    }
    const QStringList written = QDir(dir.filePath(QStringLiteral("savet"))).entryList(QDir::Files);
    EXPECT_EQ(written, QStringList{QStringLiteral("AB12C.TXT")});
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x"))));
    setInstallFolder(savedFolder);
}

TEST(ChatSlots, ABatchTellsOnlyTheOutcomeOfALinesArrival)
{
    SlotData d;
    SlotTable t(d);
    occupy(t, 1, QStringLiteral("AAAAA"), QStringLiteral("甲"), 0, 0);
    occupy(t, 2, QStringLiteral("BBBBB"), QStringLiteral("乙"), 1, 1);
    QList<int> places, shownSlots;
    QList<std::pair<int, bool>> boxes;
    QObject::connect(&t, &SlotTable::placeChanged, [&](int n) { places << n; });
    QObject::connect(&t, &SlotTable::boxShownChanged, [&](int k, bool on) { boxes << std::pair{k, on}; });
    QObject::connect(&t, &SlotTable::shownSlotChanged, [&](int n) { shownSlots << n; });
    auto arrive = [&](int n) {
        SlotTable::Batch b(t);
        d.current = n;
        t.arrivalShow(n);
        t.setUnread(n);
        t.arrivalFinish();
    };

    // A line in the shown slot: it turns unread and takes the frame from
    // slot 2; its box stays.
    arrive(1);
    EXPECT_EQ(places, (QList<int>{1, 2}));
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(shownSlots, QList<int>{1});
    // Another line changes nothing that shows, and tells nothing but the slot.
    places.clear();
    shownSlots.clear();
    arrive(1);
    EXPECT_TRUE(places.isEmpty());
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(shownSlots, QList<int>{1});

    // The outcome equals the steps told one by one.
    SlotData plain;
    SlotTable p(plain);
    occupy(p, 1, QStringLiteral("AAAAA"), QStringLiteral("甲"), 0, 0);
    occupy(p, 2, QStringLiteral("BBBBB"), QStringLiteral("乙"), 1, 1);
    for (int i = 0; i < 2; ++i) {
        plain.current = 1;
        p.arrivalShow(1);
        p.setUnread(1);
        p.arrivalFinish();
    }
    for (int n = 1; n <= 24; ++n)
        EXPECT_TRUE(d.place[n] == plain.place[n]) << n;
    for (int k = 0; k < 24; ++k)
        EXPECT_EQ(t.box(k).shown, p.box(k).shown) << k;
}
