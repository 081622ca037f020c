// Greeting cards in the core: the payload and card file codec (round trips,
// the reading failures), the card store's names and queue, the picture path
// confinement, the catalogue paging and the slot icon.
#include "cards/card.h"
#include "cards/cardstore.h"
#include "cards/catalogue.h"
#include "cards/icons.h"
#include "cards/pictures.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qv;
using namespace qv::cards;

namespace {

// Baseline card: its back colour is a system colour. Tests change single fields of it and compare
// stored cards against it.
Card sampleCard()
{
    Card c;
    c.picture = QStringLiteral("pic\\ka\\ka01.bmp");
    c.fontSize = 12;
    c.textColour = 0x0000FF;
    c.backColour = kSysWindowBack;
    c.top = 450;
    c.left = 300;
    c.text = QStringLiteral("XXX你好：\r\n送卡人：XXX");
    return c;
}

// An installation folder with kdat1 and pic/ka/ka01.bmp; message boxes are
// recorded instead of shown.
class CardFolder : public ::testing::Test {
protected:
    // Each test gets a fresh folder in which pic/ka/ka01.bmp exists with the bytes "BM", so
    // picture checks have one accepted file.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        setInstallFolder(dir.path());
        QDir(dir.path()).mkpath(QStringLiteral("kdat1"));
        QDir(dir.path()).mkpath(QStringLiteral("pic/ka"));
        write(QStringLiteral("pic/ka/ka01.bmp"), "BM");
        // Records each box text and returns the box's default answer, so storing cards never waits
        // for input.
        setBoxPresenter([this](const BoxRequest &r) {
            boxes << r.text;
            return r.defaultAnswer;
        });
    }
    // Resets the presenter so the lambda that captures this is not called after the fixture is
    // gone.
    void TearDown() override { setBoxPresenter({}); }
    void write(const QString &rel, const QByteArray &bytes)
    {
        QFile f(QDir(dir.path()).filePath(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QString path(const QString &rel) const { return QDir(dir.path()).filePath(rel); }

    QTemporaryDir dir;
    QStringList boxes;
};

} // namespace

// Payload layout: ":(" picture ")" then ';'-separated fields, here font size 10.5, text colour
// 255, back colour 12648447 (0xC0FFFF), styles "11", top, left, height, width, font name, bold and
// italic as "01", then the text with LF written as CR LF.
TEST(CardPayload, BuildsTheFourteenFieldsInOrder)
{
    Card c = sampleCard();
    c.fontSize = 10.5;
    c.backColour = 0x00C0FFFF;
    c.backStyle = 1;
    c.borderStyle = 1;
    c.top = -120.5;
    c.left = -300;
    c.height = 1335;
    c.width = 2295;
    c.bold = false;
    c.italic = true;
    c.text = QStringLiteral("a;b:(c)\nd");
    EXPECT_EQ(buildPayload(c), QStringLiteral(":(pic\\ka\\ka01.bmp)10.5;255;12648447;11;-120.5;-300;1335;2295;"
                                              "楷体_GB2312;01;a;b:(c)\r\nd"));
    // System colours are written negative.
    c.textColour = kSysWindowText;
    c.backColour = kSysWindowBack;
    EXPECT_TRUE(buildPayload(c).contains(QStringLiteral(";-2147483640;-2147483643;")));
}

TEST(CardPayload, RoundTripsThroughTheCardFile)
{
    struct Case {
        const char *what;
        QString text;
        double top, left;
        qint32 fg, bg;
    };
    const Case cases[] = {
        {"one line", QStringLiteral("生日快乐"), 0, 0, 0xFF, kSysWindowBack},
        {"three lines", QStringLiteral("第一行\r\n第二行\r\n第三行"), 100, 200, kSysWindowText, 0xFFFF00},
        {"separators in the text", QStringLiteral("a;b;c:d:(e)f(g"), 15, 15, 0xFF00FF, 0},
        {"negative position with fraction", QStringLiteral("x"), -450.5, -1200, 0, 0xFFFFFF},
        {"text ending in a line break", QStringLiteral("x\r\n"), 1, 2, 0, 0},
        {"empty text", QString(), 1, 2, 0, 0},
    };
    // Only the text, position and colours differ from the sample; after the trip the whole card
    // must compare equal, including an empty text and one ending in a line break.
    for (const Case &k : cases) {
        Card c = sampleCard();
        c.text = k.text;
        c.top = k.top;
        c.left = k.left;
        c.textColour = k.fg;
        c.backColour = k.bg;
        const QByteArray file = cardFileBytes(QStringLiteral("小红"), buildPayload(c));
        const CardFile back = parseCardFile(file);
        ASSERT_EQ(back.error, ReadError::None) << k.what;
        EXPECT_EQ(back.senderName, QStringLiteral("小红")) << k.what;
        EXPECT_EQ(back.card, c) << k.what;
    }
}

TEST(CardPayload, FileLayoutIsGbkWithCrLfAndTheTextOverSeveralLines)
{
    Card c = sampleCard();
    c.text = QStringLiteral("一\r\n二\r\n三");
    // The sender name contains CR LF. It comes back as two blanks, so the name stays on the second
    // line.
    const QByteArray file = cardFileBytes(QStringLiteral("小红\r\n假行"), buildPayload(c));
    // Splitting on LF leaves the CR at the end of each part.
    const QList<QByteArray> lines = file.split('\n');
    // Five lines, each ended by CR LF (the last split part is empty).
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines.at(0), "KA***\r");
    EXPECT_EQ(fromGbk(lines.at(1)), QStringLiteral("小红  假行\r"));  // a name never breaks the layout
    EXPECT_TRUE(lines.at(2).startsWith(":(pic\\ka\\ka01.bmp)12;255;"));
    EXPECT_EQ(fromGbk(lines.at(4)), QStringLiteral("三\r"));
    EXPECT_EQ(lines.at(1).left(4), toGbk(QStringLiteral("小红")));  // GBK, not UTF-8
}

TEST(CardPayload, ReadingFailures)
{
    const QString good = buildPayload(sampleCard());
    struct Case {
        const char *what;
        QByteArray file;
        ReadError error;
    };
    // Wrong or missing first line gives NotACard, fewer than three lines gives TooShort, and every
    // malformed payload on the third line gives Unreadable, including fields continued on the next
    // line and out-of-range values.
    const Case cases[] = {
        {"empty file", QByteArray(), ReadError::Unreadable},
        {"other first line", "KA**\r\nx\r\n" + toGbk(good) + "\r\n", ReadError::NotACard},
        {"a text file", "hello\r\nworld\r\n", ReadError::NotACard},
        {"first line only", "KA***\r\n", ReadError::TooShort},
        {"two lines", "KA***\r\nname\r\n", ReadError::TooShort},
        {"no payload head", "KA***\r\nname\r\npic)12;255;0;00;0;0;1;1;f;10;t\r\n", ReadError::Unreadable},
        {"no ) after the picture", "KA***\r\nname\r\n:(pic12;255\r\n", ReadError::Unreadable},
        {"cut short", "KA***\r\nname\r\n:(p.bmp)12;255;0;00;0;0\r\n", ReadError::Unreadable},
        {"fields on the next line", "KA***\r\nname\r\n:(p.bmp)12;255;0;00;0;0;1\r\n;1;f;10;t\r\n", ReadError::Unreadable},
        {"font size 0 (no number)", "KA***\r\nn\r\n:(p.bmp)big;255;0;00;0;0;1;1;f;10;t\r\n", ReadError::Unreadable},
        {"colour beyond RGB", "KA***\r\nn\r\n:(p.bmp)12;16777216;0;00;0;0;1;1;f;10;t\r\n", ReadError::Unreadable},
        {"style 7", "KA***\r\nn\r\n:(p.bmp)12;255;0;70;0;0;1;1;f;10;t\r\n", ReadError::Unreadable},
        {"negative width", "KA***\r\nn\r\n:(p.bmp)12;255;0;00;0;0;1;-1;f;10;t\r\n", ReadError::Unreadable},
        {"huge position", "KA***\r\nn\r\n:(p.bmp)12;255;0;00;99999999;0;1;1;f;10;t\r\n", ReadError::Unreadable},
    };
    for (const Case &k : cases)
        EXPECT_EQ(parseCardFile(k.file).error, k.error) << k.what;
    EXPECT_EQ(readErrorText(ReadError::NotACard), QStringLiteral("这不是贺卡文件!"));
    EXPECT_EQ(readErrorText(ReadError::TooShort), QStringLiteral("文件错误!"));
    EXPECT_EQ(readErrorText(ReadError::Unreadable), QStringLiteral("文件错误.........！"));
    // A file that cannot be opened also reports Unreadable.
    EXPECT_EQ(readCardFile(QStringLiteral("/nonexistent/001.ka")).error, ReadError::Unreadable);
}

TEST(CardPayload, NumbersAreReadByTheirLeadingPart)
{
    struct Case {
        const char *text;
        double value;
    };
    // Leading blanks are skipped and the longest numeric prefix is read; text with no numeric
    // prefix, or empty text, gives 0.
    for (const Case &k : {Case{"12", 12}, Case{"  -45.5x", -45.5}, Case{".5", 0.5}, Case{"abc", 0}, Case{"", 0},
                          Case{"-2147483643", -2147483643.0}, Case{"3;", 3}})
        EXPECT_EQ(leadingNumber(QString::fromLatin1(k.text)), k.value) << k.text;
    // Fields that are no number count as 0: a colour "red" is black.
    Card c;
    // Numeric fields holding text still parse, and their values become 0.
    ASSERT_EQ(parsePayload(QStringLiteral(":(p.bmp)12;red;x;00;a;b;1;1;f;10;t"), &c), ReadError::None);
    EXPECT_EQ(c.textColour, 0);
    EXPECT_EQ(c.top, 0);
    // Whole values come out without a fraction or exponent, even 1e12.
    EXPECT_EQ(formatNumber(1335), QStringLiteral("1335"));
    EXPECT_EQ(formatNumber(-0.25), QStringLiteral("-0.25"));
    EXPECT_EQ(formatNumber(1e12), QStringLiteral("1000000000000"));
}

TEST_F(CardFolder, NextFreeNameTakesTheFirstGapAndReplaces500WhenFull)
{
    write(QStringLiteral("kdat1/001.ka"), "x");
    write(QStringLiteral("kdat1/003.ka"), "x");
    // The first missing number wins: with 001 and 003 present, 002 is chosen and nothing is
    // replaced.
    EXPECT_EQ(nextFreeName(cardFolder()).path, path(QStringLiteral("kdat1/002.ka")));
    EXPECT_FALSE(nextFreeName(cardFolder()).replacing);

    // With 001..500 all present, a new card overwrites 500.ka after exactly one box and never
    // creates 501.ka.
    for (int n = 1; n <= 500; ++n)
        write(QStringLiteral("kdat1/%1.ka").arg(n, 3, 10, QLatin1Char('0')), "old");
    const QString stored = storeArrivingCard(QStringLiteral("小红"), buildPayload(sampleCard()));
    EXPECT_EQ(stored, path(QStringLiteral("kdat1/500.ka")));
    EXPECT_EQ(boxes, QStringList{QStringLiteral("文件太多了，将替换“文件名=500” 的文件")});
    EXPECT_EQ(readCardFile(stored).card, sampleCard());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("kdat1/501.ka"))));
}

TEST_F(CardFolder, StoringMakesTheFolderAndQueueKeepsArrivalOrder)
{
    // kdat1 is removed first to show that storing creates it again.
    QDir(path(QStringLiteral("kdat1"))).removeRecursively();
    QString queue;
    for (int i = 0; i < 3; ++i)
        queue = enqueue(queue, storeArrivingCard(QStringLiteral("甲"), buildPayload(sampleCard())));
    // Each queued path ends with "\n", in arrival order.
    EXPECT_EQ(queue, path(QStringLiteral("kdat1/001.ka")) + "\n" + path(QStringLiteral("kdat1/002.ka")) + "\n"
                         + path(QStringLiteral("kdat1/003.ka")) + "\n");
    EXPECT_EQ(takeFirst(&queue), path(QStringLiteral("kdat1/001.ka")));
    EXPECT_EQ(takeFirst(&queue), path(QStringLiteral("kdat1/002.ka")));
    EXPECT_EQ(takeFirst(&queue), path(QStringLiteral("kdat1/003.ka")));
    EXPECT_EQ(queue, QString());
    // Taking from an empty queue returns an empty string.
    EXPECT_EQ(takeFirst(&queue), QString());
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(CardFolder, ALongCardIsStoredWhole)
{
    Card c = sampleCard();
    QStringList lines;
    for (int i = 0; i < 10000; ++i)
        lines << QStringLiteral("第%1行").arg(i);
    c.text = lines.join(QLatin1String("\r\n"));
    // Ten thousand CR LF lines go through the store and come back unchanged.
    const QString stored = storeArrivingCard(QStringLiteral("甲"), buildPayload(c));
    const CardFile back = readCardFile(stored);
    ASSERT_EQ(back.error, ReadError::None);
    EXPECT_EQ(back.card.text, c.text);
}

TEST_F(CardFolder, PicturePathsStayInsideThePicFolder)
{
    write(QStringLiteral("pic/ka/page.htm"), "<script>");
    write(QStringLiteral("secret.bmp"), "BM");
    write(QStringLiteral("kdat1/x.bmp"), "BM");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("secret.bmp")), path(QStringLiteral("pic/ka/link.bmp"))));
    struct Case {
        QString rel;
        bool allowed;
    };
    // Accepted paths name an existing .bmp inside pic, matched without regard to case and with
    // either separator. Refused: missing files, non-bmp files, parent escapes, absolute paths, a
    // folder, an empty path, a link leading out, and a bmp in kdat1.
    const Case cases[] = {
        {QStringLiteral("pic\\ka\\ka01.bmp"), true},
        {QStringLiteral("PIC\\KA\\KA01.BMP"), true},  // case-insensitive, as the tables store names
        {QStringLiteral("pic/ka/ka01.bmp"), true},
        {QStringLiteral("pic\\ka\\missing.bmp"), false},
        {QStringLiteral("pic\\ka\\page.htm"), false},
        {QStringLiteral("pic\\..\\secret.bmp"), false},
        {QStringLiteral("..\\..\\etc\\passwd"), false},
        {QStringLiteral("kdat1\\x.bmp"), false},
        {QStringLiteral("pic\\ka\\link.bmp"), false},  // a link out of pic
        {QStringLiteral("/etc/hostname"), false},
        {QStringLiteral("pic\\ka"), false},
        {QString(), false},
    };
    for (const Case &k : cases)
        EXPECT_EQ(!picturePath(k.rel).isEmpty(), k.allowed) << k.rel.toStdString();
    // The folder and the name are joined by four blanks.
    EXPECT_TRUE(missingPictureText(QStringLiteral("/opt/qv"), QStringLiteral("pic\\x.bmp"))
                    .startsWith(QStringLiteral("找不到文件“/opt/qv    pic\\x.bmp，你的系统文件丢失")));
}

TEST_F(CardFolder, SlotIconDropsItsHeadOnceAndSplitsAtTheFirstParenthesis)
{
    QString tag;
    // An empty tag gives NoData and a message.
    EXPECT_EQ(iconToShow(&tag).result, IconToShow::Result::NoData);
    EXPECT_EQ(iconToShow(&tag).message, QStringLiteral("没有数据!"));

    tag = QStringLiteral(":(pic\\ka\\ka01.bmp)你好 :) 再见)");
    // The first call drops the leading ":(" from the tag and splits at the first ")" after the
    // picture; later ")" characters stay in the saying.
    IconToShow s = iconToShow(&tag);
    ASSERT_EQ(s.result, IconToShow::Result::Show);
    EXPECT_EQ(s.picture, QStringLiteral("pic\\ka\\ka01.bmp"));
    EXPECT_EQ(s.saying, QStringLiteral("你好 :) 再见)"));
    EXPECT_EQ(tag, QStringLiteral("pic\\ka\\ka01.bmp)你好 :) 再见)"));
    // Shown again: nothing more is dropped.
    s = iconToShow(&tag);
    EXPECT_EQ(s.picture, QStringLiteral("pic\\ka\\ka01.bmp"));
    EXPECT_EQ(tag, QStringLiteral("pic\\ka\\ka01.bmp)你好 :) 再见)"));

    // A picture path outside pic gives Missing, with a message made of the path followed by the
    // not-found text.
    tag = sentIconTag(QStringLiteral("..\\secret.bmp"), QStringLiteral("hi"));
    s = iconToShow(&tag);
    EXPECT_EQ(s.result, IconToShow::Result::Missing);
    EXPECT_EQ(s.message, QStringLiteral("..\\secret.bmp图标文件没有找到。"));
}

TEST(CataloguePaging, PagesForwardsAndBackwardsWithTheCategoryFilter)
{
    QList<CatalogueRow> rows;
    // Thirty rows, every third in category "生日 " with a trailing blank. The filter is compared
    // trimmed, so " 生日" and "生日" below both match it.
    for (int i = 1; i <= 30; ++i)
        rows << CatalogueRow{i % 3 == 0 ? QStringLiteral("生日 ") : QStringLiteral("情感"),
                             QStringLiteral("p%1").arg(i), QString()};
    CataloguePager pager(rows);
    Page page;
    auto pictures = [&page](int n) {
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << page[i].picture;
        return out.join(QLatin1Char(' '));
    };

    EXPECT_EQ(pager.first(allCategories(), page), 12);
    EXPECT_EQ(pictures(12), QStringLiteral("p1 p2 p3 p4 p5 p6 p7 p8 p9 p10 p11 p12"));
    // After 首页, 前一页 fills slot 0 with the 13th row and goes backwards.
    EXPECT_EQ(pager.previous(allCategories(), page), 12);
    EXPECT_EQ(pictures(3), QStringLiteral("p13 p12 p11"));
    EXPECT_EQ(page[11].picture, QStringLiteral("p2"));
    // Only p1 remains before the start, so just slot 0 is filled and the other slots keep p12
    // onward.
    EXPECT_EQ(pager.previous(allCategories(), page), 1);  // "最前面了！"
    EXPECT_EQ(page[0].picture, QStringLiteral("p1"));
    EXPECT_EQ(page[1].picture, QStringLiteral("p12"));  // not reached: kept

    // 后一页 from before the start steps onto the first row.
    EXPECT_EQ(pager.next(allCategories(), page), 12);
    EXPECT_EQ(pictures(2), QStringLiteral("p1 p2"));

    // 尾页 goes backwards from the last row; 后一页 then continues forwards
    // from where that fill stopped, and ends at the table's end.
    EXPECT_EQ(pager.last(allCategories(), page), 12);
    EXPECT_EQ(pictures(2), QStringLiteral("p30 p29"));
    EXPECT_EQ(pager.next(allCategories(), page), 12);
    EXPECT_EQ(pictures(2), QStringLiteral("p18 p19"));
    EXPECT_EQ(pager.press(1, allCategories(), page), QStringLiteral("完了！"));
    EXPECT_EQ(pictures(2), QStringLiteral("p30 p19"));

    // A category with ten rows: 首页 fills ten slots, 后一页 ends at once.
    EXPECT_EQ(pager.first(QStringLiteral(" 生日"), page), 10);
    EXPECT_EQ(pictures(10), QStringLiteral("p3 p6 p9 p12 p15 p18 p21 p24 p27 p30"));
    EXPECT_EQ(pager.press(1, QStringLiteral("生日"), page), QStringLiteral("完了！"));
    // The following press puts p30 in slot 0 and reports reaching the front.
    EXPECT_EQ(pager.press(2, QStringLiteral("生日"), page), QStringLiteral("最前面了！"));
    EXPECT_EQ(page[0].picture, QStringLiteral("p30"));

    // A pager with no rows fills nothing on any move.
    CataloguePager empty;
    EXPECT_EQ(empty.first(allCategories(), page), 0);
    EXPECT_EQ(empty.last(allCategories(), page), 0);
    EXPECT_EQ(empty.next(allCategories(), page), 0);
    EXPECT_EQ(empty.previous(allCategories(), page), 0);
}
