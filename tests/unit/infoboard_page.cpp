// The information page: saving rules and the keyword search's matching.
#include "infoboard/page.h"
#include "platform/gbk.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qv;

TEST(InfoPage, SaveRules)
{
    struct Case {
        const char *editor;
        bool ok;
        const char *messageOrPage;
    };
    // Blank and whitespace-only lines are dropped, each title gets the saving account's author
    // tail, and every line ends in CRLF.
    const Case cases[] = {
        {"标题：房屋出售\r\n信息类型：房产 供方 地区：杭州\r\n\r\n  \r\n三室一厅\r\n", true,
         "标题：房屋出售<<<发布者帐号:A0001\r\n信息类型：房产 供方 地区：杭州\r\n三室一厅\r\n"},
        // An old author tail is replaced, not repeated.
        {"标题：旧<<<发布者帐号:ZZZZZ\n信息类型：交友\n", true,
         "标题：旧<<<发布者帐号:A0001\r\n信息类型：交友\r\n"},
        // Lines before the first title are kept.
        {"前言\n标题：甲\n信息类型：食品\n", true, "前言\r\n标题：甲<<<发布者帐号:A0001\r\n信息类型：食品\r\n"},
        {"标题：甲\n正文\n", false, "第 2行中没有信息类型,信息发布失败."},
        {"标题：甲\n信息类型：食品\n\n标题：乙", false, "第 5行中没有信息类型,信息发布失败."},
        {"标题：甲\n信息类型：价格^100\n", false, "文本中不能含 ^ 符号!"},
        {"  \r\n\r\n", false, "文本为空!"},
    };
    for (const Case &c : cases) {
        const PageSave r = buildPage(QString::fromUtf8(c.editor), QStringLiteral("A0001"));
        EXPECT_EQ(r.ok, c.ok) << c.editor;
        if (c.ok)
            EXPECT_EQ(joinLines(r.lines), QString::fromUtf8(c.messageOrPage)) << c.editor;
        else
            EXPECT_EQ(r.message, QString::fromUtf8(c.messageOrPage)) << c.editor;
    }
}

TEST(InfoPage, RefusedSaveKeepsTheOldPageWhole)
{
    QTemporaryDir dir;
    const QString saved = installFolder();
    // The install folder is switched to a temporary one and put back at the end; the page is
    // written there in GBK.
    setInstallFolder(dir.path());
    ASSERT_TRUE(savePage(QStringLiteral("标题：甲\n信息类型：食品\n苹果\n"), QStringLiteral("A0001")).ok);
    const QString path = pageFilePath(QStringLiteral("A0001"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    EXPECT_EQ(fromGbk(before), QStringLiteral("标题：甲<<<发布者帐号:A0001\r\n信息类型：食品\r\n苹果\r\n"));
    // The second title has no type line, so the save is refused and the saved file keeps its
    // earlier bytes.
    EXPECT_FALSE(savePage(QStringLiteral("标题：乙\n信息类型：食品\n标题：丙\n没有类型\n"), QStringLiteral("A0001")).ok);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    setInstallFolder(saved);
}

TEST(InfoPage, KeywordMatching)
{
    EXPECT_EQ(searchKeywords(QStringLiteral("  房产   杭州 ")), (QStringList{"房产", "杭州"}));
    EXPECT_TRUE(searchKeywords(QStringLiteral("   ")).isEmpty());
    // Text with no spaces stays one keyword, whatever brackets it has.
    EXPECT_EQ(searchKeywords(QStringLiteral("<<多个关鍵字用空格隔开>>")).size(), 1);

    const QStringList page{"前言", "标题：房屋出售", "信息类型：房产 供方 地区：杭州", "三室",
                           "标题：求购", "信息类型：房产 需求 地区：上海", "标题：交友", "信息类型：交友 地区：杭州"};
    // Lines before the first title form a record of their own: 前言 plus three titled records makes
    // 4.
    EXPECT_EQ(pageRecords(page).size(), 4);
    EXPECT_EQ(pageRecords({"标题：甲", "信息类型：食品"}).size(), 1);
    // Both keywords in one record.
    EXPECT_EQ(matchingRecords(page, {"房产", "杭州"}),
              QStringLiteral("标题：房屋出售\r\n信息类型：房产 供方 地区：杭州\r\n三室\r\n\r\n"));
    // The page's last record comes without the empty line.
    EXPECT_EQ(matchingRecords(page, {"交友"}), QStringLiteral("标题：交友\r\n信息类型：交友 地区：杭州\r\n"));
    // No keywords: every record.
    EXPECT_EQ(matchingRecords(page, {}), joinLines(page.mid(0, 1)) + "\r\n" + joinLines(page.mid(1, 3)) + "\r\n"
                                             + joinLines(page.mid(4, 2)) + "\r\n" + joinLines(page.mid(6)));
    EXPECT_TRUE(matchingRecords(page, {"北京"}).isEmpty());
}
