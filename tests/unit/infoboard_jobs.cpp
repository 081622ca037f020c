// The information board's FTP jobs against a real FTP server, and the
// search's info-page handshake with on-line users (chat engines on loopback).
#include "client/session.h"
#include "chat/engine.h"
#include "client_process.h"
#include "engine_client.h"
#include "ftp_fixture.h"
#include "curl/curlmulti.h"
#include "infoboard/boardjob.h"
#include "infoboard/page.h"
#include "platform/gbk.h"
#include "platform/wait.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace qv;

namespace {

// Fixture over an FTP installation with a SYSTEM01 folder on the server. Its hooks record message
// boxes, the board's enabled state and the pages shown. The credit table holds only A0001, and
// there are no on-line users.
class BoardJobsTest : public qvtest::FtpInstallation {
protected:
    void SetUp() override
    {
        FtpInstallation::SetUp();
        QDir().mkpath(server->path("SYSTEM01"));
        BoardHooks h;
        h.message = [this](const QString &t) { boxes << t; };
        h.setBoardEnabled = [this](bool on) { boardEnabled = on; };
        h.showPage = [this](const QString &caption, const QString &text) { shown << caption << text; };
        jobs.setHooks(h);
        session.ui = &ui;
        setRows("XINYONG", {{{"zh", "A0001"}, {"Name", "甲公司A0001"}}});
        setRows("DATA_ALL", {});
    }
    // Waits, within a bound, for the running job to end; passing the bound fails the test.
    void waitJob() { ASSERT_TRUE(waitUntil([this] { return !jobs.running(); }, 20)); }

    CurlMulti curl;
    ClientSession session;
    // jobs is declared after curl and session, so both are built before jobs and destroyed after
    // it.
    BoardJobs jobs{curl, session};
    QStringList shown;
    bool boardEnabled = true;
};

const QString kPageB = QStringLiteral("标题：房屋出售<<<发布者帐号:B0002\r\n信息类型：房产 供方 地区：杭州\r\n三室一厅\r\n"
                                      "标题：求购<<<发布者帐号:B0002\r\n信息类型：房产 需求 地区：上海\r\n");
const QString kPageC = QStringLiteral("标题：交友<<<发布者帐号:C0003\r\n信息类型：交友 地区：杭州\r\n");

} // namespace

TEST_F(BoardJobsTest, CreditUnitPublishesOthersAreRefused)
{
    ASSERT_TRUE(savePage(QStringLiteral("标题：招聘\n信息类型：招聘 需求\n"), QStringLiteral("A0001")).ok);
    // Publishing turns the board off at once and names A0001 as the job's subject; the board comes
    // back on when the job ends.
    jobs.publish(QStringLiteral("A0001"));
    EXPECT_FALSE(boardEnabled);
    EXPECT_EQ(jobs.subject(), QStringLiteral("A0001"));
    waitJob();
    EXPECT_EQ(boxes, QStringList{"信息发布成功,你如果关掉机器别人也能看到这此信息。"});
    EXPECT_TRUE(boardEnabled);
    // The uploaded file must equal the local page file byte for byte, and that file must not be
    // empty.
    EXPECT_EQ(server->read("SYSTEM01/A0001"), readLocal("XINXIDAT\\A0001"));
    EXPECT_FALSE(readLocal("XINXIDAT\\A0001").isEmpty());

    boxes.clear();
    // B0002 is not in the credit table, so the refusal comes before any job starts and nothing is
    // uploaded.
    jobs.publish(QStringLiteral("B0002"));
    EXPECT_FALSE(jobs.running());
    EXPECT_EQ(boxes, QStringList{"你不是信用单位，或刷新单位名后再试!"});
    EXPECT_FALSE(server->exists("SYSTEM01/B0002"));
}

TEST_F(BoardJobsTest, ReadsOneUnitsPageReplacingTheOldCopy)
{
    server->write("SYSTEM01/B0002", toGbk(kPageB));
    writeLocal("XINXIDAT\\B0002", "old copy");
    // The unit is given as name plus account, with spaces around it; the status shows the name
    // alone.
    jobs.readUnit(QStringLiteral(" 乙公司B0002 "), QStringLiteral("A0001"));
    EXPECT_EQ(screen.text, QStringLiteral(">正在取乙公司的信息页"));
    // A second read while the first is running is refused with a message naming the busy account,
    // and the first read goes on.
    jobs.readUnit(QStringLiteral("丙公司C0003"), QStringLiteral("A0001"));
    waitJob();
    EXPECT_EQ(boxes, (QStringList{"系统开始获取对方信息，成功后会通知您的，请稍等。",
                                  "系统正在取帐号为：B0002用户的信息，等本次操作完成后再试。"}));
    EXPECT_EQ(shown, (QStringList{"信用单位信息页", kPageB}));
    // The fetched GBK page replaces the old local copy.
    EXPECT_EQ(readLocal("XINXIDAT\\B0002"), toGbk(kPageB));
    EXPECT_TRUE(screen.text.isEmpty());

    // A page over the size bound is not fetched; the old copy stays.
    settings().boardPageMaxBytes = 1000;
    server->write("SYSTEM01/C0003", QByteArray(20000, 'x'));
    shown.clear();
    jobs.readUnit(QStringLiteral("丙公司C0003"), QStringLiteral("A0001"));
    waitJob();
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(screen.text.isEmpty());
    EXPECT_FALSE(QFile::exists(localFile("XINXIDAT\\C0003")));
}

TEST_F(BoardJobsTest, KeywordSearchOverTheBoardsFiles)
{
    server->write("SYSTEM01/B0002", toGbk(kPageB));
    server->write("SYSTEM01/C0003", toGbk(kPageC));
    QDir().mkpath(server->path("SYSTEM01/OLD"));
    // The text splits into two keywords, and only a record holding both matches: B0002's first
    // record has 杭州 and 房产, its second has 上海, and C0003 lacks 房产. The OLD subfolder must not
    // break the search.
    jobs.search(QStringLiteral(" 杭州  房产"), QStringLiteral("A0001"));
    EXPECT_EQ(boxes, (QStringList{"查找信用单位信息完成", "搜索信息完成!"}));
    const QString expected = QStringLiteral("标题：房屋出售<<<发布者帐号:B0002\r\n信息类型：房产 供方 地区：杭州\r\n三室一厅\r\n\r\n");
    EXPECT_EQ(fromGbk(readLocal("myfile\\XINXI.txt")), expected);
    EXPECT_EQ(shown, (QStringList{"收到的信息", expected}));

    // An empty keyword box finds every record of every page.
    boxes.clear();
    shown.clear();
    // Records within a page are separated by blank lines, but a page's last record has none, so
    // B0002's second record runs straight into C0003's page.
    jobs.search(QString(), QStringLiteral("A0001"));
    EXPECT_EQ(fromGbk(readLocal("myfile\\XINXI.txt")), kPageB.left(kPageB.indexOf("标题：求购")) + "\r\n"
                                                           + kPageB.mid(kPageB.indexOf("标题：求购")) + kPageC);
}

TEST_F(BoardJobsTest, EmptyBoardAndServerDownEndTheSearchCleanly)
{
    // With no page files on the server, the search still ends with its done message and shows an
    // empty result.
    jobs.search(QStringLiteral("房产"), QStringLiteral("A0001"));
    EXPECT_EQ(boxes, (QStringList{"没有信用单位信息文件.", "搜索信息完成!"}));
    EXPECT_EQ(shown, (QStringList{"收到的信息", QString()}));

    // With the server stopped, the search reports an error, still says done, and leaves no status
    // and no running job. Publishing then reports its own error and turns the board back on.
    server->stop();
    boxes.clear();
    jobs.search(QStringLiteral("房产"), QStringLiteral("A0001"));
    EXPECT_EQ(boxes, (QStringList{"在搜索信息中发生错误。", "搜索信息完成!"}));
    EXPECT_TRUE(screen.text.isEmpty());
    EXPECT_FALSE(jobs.running());

    boxes.clear();
    ASSERT_TRUE(savePage(QStringLiteral("标题：招聘\n信息类型：招聘\n"), QStringLiteral("A0001")).ok);
    jobs.publish(QStringLiteral("A0001"));
    waitJob();
    EXPECT_EQ(boxes, QStringList{"在发布信息中发生错误。"});
    EXPECT_TRUE(boardEnabled);
}

// A board server that takes the connection and never answers: the fetch is
// cut off at its bound, and the search says it stopped early.
TEST_F(BoardJobsTest, SearchCutAtItsBoundSaysSo)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress(QStringLiteral("127.0.0.14"))));
    settings().boardFtpHost = QStringLiteral("127.0.0.14");
    settings().boardFtpPort = silent.serverPort();
    // The stall bound (60) is far above the fetch bound (1), so the fetch bound ends the search;
    // only the timeout message appears, not the done one.
    settings().ftpStallSeconds = 60;
    settings().boardFetchSeconds = 1;
    jobs.search(QStringLiteral("房产"), QStringLiteral("A0001"));
    EXPECT_EQ(boxes, QStringList{"搜索信息超时，已提前停止，结果可能不完整!"});
    EXPECT_FALSE(boxes.contains(QStringLiteral("搜索信息完成!")));
    EXPECT_EQ(shown, (QStringList{"收到的信息", QString()}));
    EXPECT_FALSE(jobs.running());
    EXPECT_TRUE(screen.text.isEmpty());
}

// The search asks every on-line user for the page: one answers through the
// "+" handshake, one never answers and costs one bounded wait.
TEST_F(BoardJobsTest, OnlineUsersAreAskedForTheirPages)
{
    const int port = qvtest::freePort(QStringLiteral("127.0.0.12"), 27000, 27999);
    ASSERT_GT(port, 0);
    qvtest::EngineClient clientA("A0001", "甲", "127.0.0.11", qvtest::engineOptions(port, port + 1));
    qvtest::EngineClient clientB("B0002", "乙", "127.0.0.12", qvtest::engineOptions(port, port + 1));
    ChatEngine &a = *clientA.engine, &b = *clientB.engine;
    ASSERT_TRUE(b.startListening());
    // The jobs and the engine share one client's screen.
    session.ui = &clientA.ui;
    qvtest::StatusView screenA(clientA.ui.mainStatus);
    ASSERT_TRUE(savePage(QStringLiteral("标题：共享音乐\n信息类型：共享音乐 供方\n"), QStringLiteral("B0002")).ok);
    setRows("DATA_ALL", {{{"IP_ID", "127.0.0.12"}, {"Name", "乙"}, {"user_ID", "B0002"}, {"BZ", ""}},
                         {{"IP_ID", "127.0.0.13"}, {"Name", "丙"}, {"user_ID", "C0003"}, {"BZ", ""}}});
    jobs.setEngine(&a);
    const QStringList &statuses = screenA.texts;
    // The new hooks leave setBoardEnabled unset.
    BoardHooks h;
    h.message = [this](const QString &t) { boxes << t; };
    h.showPage = [this](const QString &caption, const QString &text) { shown << caption << text; };
    jobs.setHooks(h);

    jobs.search(QStringLiteral("音乐"), QStringLiteral("A0001"));
    const QString page = QStringLiteral("标题：共享音乐<<<发布者帐号:B0002\r\n信息类型：共享音乐 供方\r\n");
    // The only result is B's page, marked with B0002 as its author.
    EXPECT_EQ(fromGbk(readLocal("myfile\\XINXI.txt")), page);
    EXPECT_EQ(shown, (QStringList{"收到的信息", page}));
    EXPECT_TRUE(statuses.contains(">+开始在线用户中查找信息,用户名:乙"));
    EXPECT_TRUE(statuses.contains(">+开始在线用户中查找信息,用户名:丙"));
    EXPECT_TRUE(statuses.contains("取数据失败！"));
    EXPECT_EQ(boxes.last(), QStringLiteral("搜索信息完成!"));
    EXPECT_TRUE(screenA.text.isEmpty());
    // Every chat socket of A must be closed once the search is done.
    for (int i = 0; i < kChatSockets; ++i)
        EXPECT_EQ(a.chatSocket(i)->state(), QvSocket::Closed) << i;
}
