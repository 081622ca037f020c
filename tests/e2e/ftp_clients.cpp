// Service-mode transfer and the information board between real client
// processes logged in through the reference home site and gateway. Debian's
// FTP server (pyftpdlib, temporary root) runs on the home site's address: it
// is the site's FTP server of ZHFP and the board's server alike, with the
// site access code as its password. Clients and gateway on 127.0.33.x.
#include "ftp_server.h"
#include "store/sitecode.h"
#include "transfer_world.h"

#include <QDir>

#include <csignal>
#include <sys/types.h>

using namespace transfertest;

namespace {

const QString kGateway = QStringLiteral("127.0.33.201");
const User kA{QStringLiteral("F3301"), QStringLiteral("pwa"), QStringLiteral("甲"), QStringLiteral("127.0.33.11")};
const User kB{QStringLiteral("F3302"), QStringLiteral("pwb"), QStringLiteral("乙"), QStringLiteral("127.0.33.12")};

const QString kDone = QStringLiteral("文件传送完成。");
const QString kNotice = QStringLiteral("(通知)有文件以＜服务方式＞传过来了,24小时后将变删除.");

class FtpClients : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString failed = sites.start({kA, kB}, {{QStringLiteral("S3301"), QStringLiteral("三三网吧"), kGateway, QStringLiteral("杭州")}});
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        // LIST, not MLSD: the receive error below needs a listed file that
        // cannot be read (a dangling link, which MLSD leaves out).
        ftp = std::make_unique<qvtest::FtpServer>(accounttest::kHome, QStringLiteral("QVFTP01"),
                                                  qv::Settings::defaults().siteCode,
                                                  QStringList{QStringLiteral("--listing"), QStringLiteral("unix")});
        ASSERT_TRUE(ftp->ok());
    }

    // An installation whose ZHFP names the home site's address as the FTP
    // host, pointed at the test's FTP server for both uses.
    std::unique_ptr<qvtest::Installation> installFor(const User &u, const QList<QStringList> &found = {})
    {
        auto inst = transfertest::installFor(sites, u, found, false);
        EXPECT_TRUE(inst->ok()) << inst->error().toStdString();
        EXPECT_EQ(qv::siteCodeFromFile(inst->file(QStringLiteral("zhfpp.lda")), qv::Settings::defaults().siteCodePositions),
                  ftp->password());
        const int port = ftp->port();
        inst->editSettings([port](qv::Settings &s) {
            s.ftpPort = port;
            s.boardFtpHost = accounttest::kHome;
            s.boardFtpPort = port;
            s.boardFtpUser = QStringLiteral("QVFTP01");
            s.ftpStallSeconds = 20;   // outlasts the test's hold on the server
            s.shortFetchSeconds = 5;
        });
        return inst;
    }
    std::unique_ptr<ClientProcess> logIn(qvtest::Installation &inst, const User &u)
    {
        auto c = transfertest::logIn(inst, u, kGateway, &why);
        EXPECT_TRUE(c) << why.toStdString();
        return c;
    }

    // A and B logged in, each with the other in its found list (the on-line
    // users), reached directly.
    bool startBoth()
    {
        instA = installFor(kA, {{kB.ip, kB.name, kB.account, QString()}});
        instB = installFor(kB, {{kA.ip, kA.name, kA.account, QString()}});
        a = logIn(*instA, kA);
        b = logIn(*instB, kB);
        return a && b && !HasFailure();
    }

    Sites sites;
    std::unique_ptr<qvtest::FtpServer> ftp;
    QString why;
    std::unique_ptr<qvtest::Installation> instA, instB;
    std::unique_ptr<ClientProcess> a, b;
};

// 传送/接收文件, the name, 服务方式传送, 开始传送.
bool serviceSend(DriverClient &d, const QString &name, QString *why)
{
    if (!d.click(QStringLiteral("Form1/Command12")) || !d.waitVisible(QStringLiteral("Form12"))
        || !d.setText(QStringLiteral("Form12/Text1"), name) || !d.click(QStringLiteral("Form12/Option1"))
        || !d.click(QStringLiteral("Form12/Command1")))
        return fail(why, QStringLiteral("service send ") + name, d);
    return true;
}

// 传送/接收文件, then 接收文件.
bool serviceReceive(DriverClient &d, QString *why)
{
    if (!d.click(QStringLiteral("Form1/Command12")) || !d.waitVisible(QStringLiteral("Form12"))
        || !d.click(QStringLiteral("Form12/Command2")))
        return fail(why, QStringLiteral("接收文件"), d);
    return true;
}

// After a run: the busy mark is gone and 传送/接收文件 can be pressed.
void expectIdle(DriverClient &d)
{
    EXPECT_EQ(d.text(QStringLiteral("Form1/Label4")), QString());
    EXPECT_TRUE(d.waitEnabled(QStringLiteral("Form1/Command12")));
    EXPECT_TRUE(d.enabled(QStringLiteral("Form1")));
}

} // namespace

TEST_F(FtpClients, ServiceModeSendAndReceiveThroughTheSiteFtpServer)
{
    ASSERT_TRUE(startBoth());
    DriverClient &da = a->driver(), &db = b->driver();

    // B has no folder on the server yet: nothing to take.
    ASSERT_TRUE(serviceReceive(db, &why)) << why.toStdString();
    ASSERT_TRUE(db.answerBox(QStringLiteral("没有文件可下载"), QStringLiteral("Ok"), 20));
    expectIdle(db);

    // A sends to B, whose folder is not there yet: made, the file lands
    // whole, and B's chat shows the notice.
    const QByteArray one = binaryData(700000, kB.account);
    ASSERT_TRUE(put(*instA, QStringLiteral("one.bin"), one));
    ASSERT_TRUE(startChat(da, kB, true, 1, &why)) << why.toStdString();
    ASSERT_FALSE(ftp->exists(kB.account));
    ASSERT_TRUE(serviceSend(da, QStringLiteral("one.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(da.answerBox(kDone, QStringLiteral("Ok"), 30));
    EXPECT_EQ(sha256(ftp->read(kB.account + QStringLiteral("/one.bin"))), sha256(one));
    EXPECT_TRUE(da.waitContains(QStringLiteral("Form1/T_t[0]"), kA.name + QStringLiteral(":") + kNotice));
    EXPECT_TRUE(db.waitContains(QStringLiteral("Form1/T_t[0]"), kNotice, 10));
    EXPECT_FALSE(da.visible(QStringLiteral("Form12")));
    expectIdle(da);

    // More waiting for B: a second file, a sub-folder; B holds an older
    // file of the first one's name.
    ftp->write(kB.account + QStringLiteral("/二.txt"), "second\r\n");
    QDir().mkpath(ftp->path(kB.account + QStringLiteral("/SUB")));
    ftp->write(kB.account + QStringLiteral("/SUB/inner.txt"), "inner");
    QDir().mkpath(instB->file(QStringLiteral("myfile")));
    {
        QFile old(instB->file(QStringLiteral("myfile/one.bin")));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(900000, 'x'));
    }

    // B's receive, the server held still at first: the busy mark shows and
    // 检测 finds the FTP command executing.
    ::kill(pid_t(ftp->pid()), SIGSTOP);
    ASSERT_TRUE(serviceReceive(db, &why)) << why.toStdString();
    EXPECT_TRUE(db.waitText(QStringLiteral("Form1/Label4"), QStringLiteral(">正在连接服务器......")));
    EXPECT_TRUE(db.waitVisible(QStringLiteral("Form12"), false));
    EXPECT_FALSE(db.enabled(QStringLiteral("Form1/Command12")));
    EXPECT_TRUE(db.click(QStringLiteral("Form1/Command13")));
    EXPECT_TRUE(db.waitText(QStringLiteral("Form1/Command13"), QStringLiteral("正常")));
    ::kill(pid_t(ftp->pid()), SIGCONT);
    ASSERT_TRUE(db.answerBox(QStringLiteral("文件已下传到") + QDir::toNativeSeparators(instB->dir())
                                 + QStringLiteral("   myfile 目录下."),
                             QStringLiteral("Ok"), 30));
    EXPECT_EQ(sha256(instB->read(QStringLiteral("myfile/one.bin"))), sha256(one));
    EXPECT_EQ(instB->read(QStringLiteral("myfile/二.txt")), QByteArray("second\r\n"));
    EXPECT_FALSE(QFileInfo::exists(instB->file(QStringLiteral("myfile/SUB"))));
    EXPECT_FALSE(ftp->exists(kB.account + QStringLiteral("/one.bin")));
    EXPECT_FALSE(ftp->exists(kB.account + QStringLiteral("/二.txt")));
    EXPECT_TRUE(ftp->exists(kB.account + QStringLiteral("/SUB/inner.txt")));
    expectIdle(db);

    // Nothing left but the sub-folder.
    ASSERT_TRUE(serviceReceive(db, &why)) << why.toStdString();
    ASSERT_TRUE(db.answerBox(QStringLiteral("没有文件可下传"), QStringLiteral("Ok"), 20));
    expectIdle(db);
    // 检测 with no busy mark keeps its caption.
    EXPECT_TRUE(db.click(QStringLiteral("Form1/Command13")));
    EXPECT_TRUE(db.waitText(QStringLiteral("Form1/Command13"), QStringLiteral("检测")));

    // FTP errors half-way. Send: B's folder turned into a file, so changing
    // into it fails after the listing.
    QDir(ftp->path(kB.account)).removeRecursively();
    ftp->write(kB.account, "not a folder");
    ASSERT_TRUE(put(*instA, QStringLiteral("two.txt"), "two"));
    ASSERT_TRUE(serviceSend(da, QStringLiteral("two.txt"), &why)) << why.toStdString();
    ASSERT_TRUE(da.answerBox(QStringLiteral("在传送文件中发生错误。"), QStringLiteral("Ok"), 30));
    expectIdle(da);
    // Receive: the second of two files cannot be read on the server.
    QFile::remove(ftp->path(kB.account));
    ftp->write(kB.account + QStringLiteral("/a.txt"), "a");
    ASSERT_TRUE(QFile::link(ftp->path(kB.account + QStringLiteral("/gone.txt")),
                            ftp->path(kB.account + QStringLiteral("/b-link.txt"))));
    ASSERT_TRUE(serviceReceive(db, &why)) << why.toStdString();
    ASSERT_TRUE(db.answerBox(QStringLiteral("在接收文件时发生错误。"), QStringLiteral("Ok"), 30));
    EXPECT_FALSE(QFileInfo::exists(instB->file(QStringLiteral("myfile/b-link.txt"))));
    expectIdle(db);

    // Both clients still work: the send goes through once the folder is sound.
    QFile::remove(ftp->path(kB.account + QStringLiteral("/b-link.txt")));
    ASSERT_TRUE(serviceSend(da, QStringLiteral("two.txt"), &why)) << why.toStdString();
    ASSERT_TRUE(da.answerBox(kDone, QStringLiteral("Ok"), 30));
    EXPECT_EQ(ftp->read(kB.account + QStringLiteral("/two.txt")), QByteArray("two"));
    ASSERT_TRUE(serviceReceive(db, &why)) << why.toStdString();
    ASSERT_TRUE(db.answerBox(QStringLiteral("文件已下传到"), QStringLiteral("Ok"), 30));
    EXPECT_EQ(instB->read(QStringLiteral("myfile/two.txt")), QByteArray("two"));
    EXPECT_EQ(instB->read(QStringLiteral("myfile/a.txt")), QByteArray("a"));
}

// A's upload to B is held (the server held still): 传送/接收文件 stays
// disabled until the run ends. B leaves meanwhile: A is told that B could
// not be notified. Over the station (the gateway relays the chat) and
// directly.
TEST_F(FtpClients, PartnerWhoLeftDuringTheUploadIsNotNotified)
{
    instA = installFor(kA, {{kB.ip, kB.name, kB.account, QString()}});
    instB = installFor(kB, {{kA.ip, kA.name, kA.account, QString()}});
    ASSERT_TRUE(put(*instA, QStringLiteral("left.txt"), "left"));
    a = logIn(*instA, kA);
    ASSERT_TRUE(a);
    DriverClient &da = a->driver();
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct" : "over the station");
        b = logIn(*instB, kB);
        ASSERT_TRUE(b);
        ASSERT_TRUE(startChat(da, kB, direct, 1, &why)) << why.toStdString();
        ::kill(pid_t(ftp->pid()), SIGSTOP);
        ASSERT_TRUE(serviceSend(da, QStringLiteral("left.txt"), &why)) << why.toStdString();
        EXPECT_TRUE(da.waitText(QStringLiteral("Form1/Label4"), QStringLiteral(">文件传送连接服务器......")));
        EXPECT_TRUE(da.enabled(QStringLiteral("Form1")));
        EXPECT_FALSE(da.enabled(QStringLiteral("Form1/Command12")));
        b->kill();
        ASSERT_TRUE(b->waitExit());
        // A has seen B go: B's row leaves the station list; the direct
        // chat's socket closes.
        if (!direct) {
            EXPECT_TRUE(qvtest::pollUntil([&] { return accounttest::gridRow(da, kB.account) < 0; }, 20));
        }
        EXPECT_FALSE(da.enabled(QStringLiteral("Form1/Command12")));
        ::kill(pid_t(ftp->pid()), SIGCONT);
        ASSERT_TRUE(da.answerBox(kDone, QStringLiteral("Ok"), 30));
        EXPECT_TRUE(da.answerBox(QStringLiteral("用户己断线，无法通知用户!"), QStringLiteral("Ok"), 10));
        EXPECT_EQ(ftp->read(kB.account + QStringLiteral("/left.txt")), QByteArray("left"));
        EXPECT_FALSE(da.text(QStringLiteral("Form1/T_t[0]")).contains(kNotice));
        expectIdle(da);
        QFile::remove(ftp->path(kB.account + QStringLiteral("/left.txt")));
        // The chat closed from its box's pop-up menu.
        ASSERT_TRUE(da.click(QStringLiteral("Form1/T_t[0]"))) << da.lastError().toStdString();
        ASSERT_TRUE(da.menu(QStringLiteral("关闭窗口"))) << da.lastError().toStdString();
        ASSERT_TRUE(da.waitText(QStringLiteral("Form1/CL_t1"), QString(), 10));
    }
}

namespace {

const QString kPageSaved = QStringLiteral("你的信息页已保存！");
const QString kPublished = QStringLiteral("信息发布成功,你如果关掉机器别人也能看到这此信息。");

// The user-list pop-up's 信息管理 on the other user's row of the found
// list.
bool openBoard(DriverClient &d, const User &other, QString *why)
{
    if (!d.click(QStringLiteral("Form1/Command9")))
        return fail(why, QStringLiteral("找到网友"), d);
    if (!qvtest::pollUntil([&] { return accounttest::gridRow(d, other.account) >= 0; }, 15))
        return fail(why, QStringLiteral("no row for ") + other.account, d);
    if (!d.chooseRow(QStringLiteral("Form1/GLIST1"), accounttest::gridRow(d, other.account))
        || !d.waitVisible(QStringLiteral("Form2")) || !d.click(QStringLiteral("Form2/Command7"))
        || !d.waitVisible(QStringLiteral("Form13")))
        return fail(why, QStringLiteral("信息管理"), d);
    return true;
}

// 刷新, until the download is done and the credit units' option chosen.
bool refreshUnits(DriverClient &d, QString *why)
{
    if (!d.click(QStringLiteral("Form13/Command5")) || !d.waitEnabled(QStringLiteral("Form13"), true, 30)
        || !d.checked(QStringLiteral("Form13/Option1")))
        return fail(why, QStringLiteral("刷新"), d);
    return true;
}

// The text into the writable editor, 发布本人信息.
bool savePage(DriverClient &d, const QString &text, QString *why)
{
    if (!d.setText(QStringLiteral("Form13/Text1"), text)
        || !d.click(QStringLiteral("Form13/Command2")) || !d.answerBox(kPageSaved, QStringLiteral("Ok")))
        return fail(why, QStringLiteral("发布本人信息"), d);
    return true;
}

// The keyword search to its end, the board's part ending with `boardEnd`;
// the text of "收到的信息".
QString search(DriverClient &d, const QString &keywords, QString *why,
               const QString &boardEnd = QStringLiteral("查找信用单位信息完成"))
{
    if (!d.click(QStringLiteral("Form13/Option2")) || !d.setText(QStringLiteral("Form13/Text2"), keywords)
        || !d.click(QStringLiteral("Form13/Command6")) || !d.answerBox(boardEnd, QStringLiteral("Ok"), 30)
        || !d.answerBox(QStringLiteral("搜索信息完成!"), QStringLiteral("Ok"), 30)
        || !d.waitText(QStringLiteral("XINXI/Label1"), QStringLiteral("收到的信息"))) {
        fail(why, QStringLiteral("search ") + keywords, d);
        return QString();
    }
    const QString text = d.text(QStringLiteral("XINXI/Text1"));
    d.click(QStringLiteral("XINXI/Command1"));
    return text;
}

} // namespace

TEST_F(FtpClients, BoardPublishReadSearchAndAskOnlineUsers)
{
    int rc = -1;
    sites.admin({QStringLiteral("add-credit"), kA.account, QStringLiteral("甲公司")}, &rc);
    ASSERT_EQ(rc, 0);
    QDir().mkpath(ftp->path(QStringLiteral("SYSTEM01")));
    ASSERT_TRUE(startBoth());
    DriverClient &da = a->driver(), &db = b->driver();

    // The board as it opens: editor read-only, lists disabled, no option.
    ASSERT_TRUE(openBoard(da, kB, &why)) << why.toStdString();
    EXPECT_EQ(da.caption(QStringLiteral("Form13")), QStringLiteral("信 息 管 理"));
    EXPECT_FALSE(da.enabled(QStringLiteral("Form1")));
    EXPECT_TRUE(da.get(QStringLiteral("Form13/Text1")).value(QStringLiteral("readOnly")).toBool());
    for (const QString &c : {QStringLiteral("Combo1"), QStringLiteral("Combo2"), QStringLiteral("Combo3")}) {
        EXPECT_EQ(da.text(QStringLiteral("Form13/") + c), QStringLiteral("参考类型"));
        EXPECT_FALSE(da.enabled(QStringLiteral("Form13/") + c));
    }
    EXPECT_EQ(da.text(QStringLiteral("Form13/Text2")), QStringLiteral("<<多个关鍵字用空格隔开>>"));
    ASSERT_TRUE(da.click(QStringLiteral("Form13/Command6")));
    ASSERT_TRUE(da.answerBox(QStringLiteral("请您请一个项目！(信息单位或自定义搜索) "), QStringLiteral("Ok")));

    // 刷新 fills the credit units from the home site and chooses their option.
    ASSERT_TRUE(refreshUnits(da, &why)) << why.toStdString();
    EXPECT_EQ(da.items(QStringLiteral("Form13/Combo4")), QStringList{QStringLiteral("甲公司") + kA.account});
    EXPECT_TRUE(da.enabled(QStringLiteral("Form13/Combo4")));
    EXPECT_FALSE(da.enabled(QStringLiteral("Form13/Text2")));

    // No page yet: 编写本人信息 shows the help first; its close brings the
    // board back, editable.
    ASSERT_TRUE(da.click(QStringLiteral("Form13/Command1")));
    ASSERT_TRUE(da.waitVisible(QStringLiteral("HELP1")));
    EXPECT_FALSE(da.visible(QStringLiteral("Form13")));
    ASSERT_TRUE(da.click(QStringLiteral("HELP1/Command1")));
    ASSERT_TRUE(da.waitVisible(QStringLiteral("Form13")));
    EXPECT_FALSE(da.get(QStringLiteral("Form13/Text1")).value(QStringLiteral("readOnly")).toBool());
    EXPECT_TRUE(da.enabled(QStringLiteral("Form13/Combo1")));

    // A, a credit unit, saves and publishes its page.
    const QString house = QStringLiteral("标题：房屋出售\n信息类型：房产 供方 地区：杭州市区\n三室一厅，南北通透。\n\n"
                                         "标题：旧书转让\n信息类型：物品转让 供方 地区：上海市区\n成套教材。\n");
    ASSERT_TRUE(savePage(da, house, &why)) << why.toStdString();
    ASSERT_TRUE(da.click(QStringLiteral("Form13/Command4")));
    ASSERT_TRUE(da.answerBox(kPublished, QStringLiteral("Ok"), 30));
    const QByteArray published = ftp->read(QStringLiteral("SYSTEM01/") + kA.account);
    EXPECT_FALSE(published.isEmpty());
    EXPECT_EQ(published, instA->read(QStringLiteral("XINXIDAT/") + kA.account));
    EXPECT_TRUE(da.enabled(QStringLiteral("Form13")));
    // Then A's own page changes, on A's machine only. 编写本人信息 brings
    // back the saved page with its title lines marked.
    ASSERT_TRUE(da.click(QStringLiteral("Form13/Command1")));
    EXPECT_TRUE(da.text(QStringLiteral("Form13/Text1"))
                    .startsWith(QStringLiteral("标题：房屋出售<<<发布者帐号:") + kA.account + QStringLiteral("\n信息类型：房产")));
    EXPECT_FALSE(da.visible(QStringLiteral("HELP1")));
    ASSERT_TRUE(savePage(da, QStringLiteral("标题：鲜花预订\n信息类型：礼品 供方 地区：杭州市区\n玫瑰百合。\n"), &why))
        << why.toStdString();
    ASSERT_TRUE(da.click(QStringLiteral("Form13/Command3")));
    EXPECT_TRUE(da.waitVisible(QStringLiteral("Form13"), false));
    EXPECT_TRUE(da.waitEnabled(QStringLiteral("Form1")));

    // B is no credit unit: refused, even after 刷新. Before it, there is
    // no unit to read and the board stays.
    ASSERT_TRUE(openBoard(db, kA, &why)) << why.toStdString();
    ASSERT_TRUE(db.click(QStringLiteral("Form13/Option1")));
    EXPECT_EQ(db.items(QStringLiteral("Form13/Combo4")), QStringList());
    ASSERT_TRUE(db.click(QStringLiteral("Form13/Command6")));
    ASSERT_TRUE(db.answerBox(QStringLiteral("请先刷新并选择一个信用单位！"), QStringLiteral("Ok")));
    EXPECT_TRUE(db.visible(QStringLiteral("Form13")));
    ASSERT_TRUE(refreshUnits(db, &why)) << why.toStdString();
    ASSERT_TRUE(db.click(QStringLiteral("Form13/Command4")));
    ASSERT_TRUE(db.answerBox(QStringLiteral("你不是信用单位，或刷新单位名后再试!"), QStringLiteral("Ok")));
    EXPECT_FALSE(ftp->exists(QStringLiteral("SYSTEM01/") + kB.account));

    // B reads A's page from the board.
    ASSERT_TRUE(db.click(QStringLiteral("Form13/Command6")));
    ASSERT_TRUE(db.answerBox(QStringLiteral("系统开始获取对方信息，成功后会通知您的，请稍等。"), QStringLiteral("Ok")));
    ASSERT_TRUE(db.waitText(QStringLiteral("XINXI/Label1"), QStringLiteral("信用单位信息页"), 30));
    EXPECT_TRUE(db.visible(QStringLiteral("XINXI")));
    const QString page = db.text(QStringLiteral("XINXI/Text1"));
    EXPECT_TRUE(page.contains(QStringLiteral("标题：房屋出售<<<发布者帐号:") + kA.account)) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("成套教材。"))) << page.toStdString();
    EXPECT_EQ(instB->read(QStringLiteral("XINXIDAT/") + kA.account), published);
    EXPECT_EQ(db.text(QStringLiteral("Form1/Label4")), QString());
    ASSERT_TRUE(db.click(QStringLiteral("XINXI/Command1")));
    ASSERT_TRUE(db.waitEnabled(QStringLiteral("Form1")));

    // Keywords: the board's page holds the house, A's own page (asked for
    // through the on-line handshake) the flowers.
    ASSERT_TRUE(openBoard(db, kA, &why)) << why.toStdString();
    const QString houses = search(db, QStringLiteral("出售  杭州"), &why);
    EXPECT_TRUE(houses.contains(QStringLiteral("三室一厅，南北通透。"))) << why.toStdString() << houses.toStdString();
    EXPECT_FALSE(houses.contains(QStringLiteral("成套教材"))) << houses.toStdString();
    EXPECT_FALSE(houses.contains(QStringLiteral("鲜花"))) << houses.toStdString();
    ASSERT_TRUE(db.waitEnabled(QStringLiteral("Form1")));
    ASSERT_TRUE(openBoard(db, kA, &why)) << why.toStdString();
    const QString flowers = search(db, QStringLiteral("鲜花"), &why);
    EXPECT_TRUE(flowers.contains(QStringLiteral("标题：鲜花预订<<<发布者帐号:") + kA.account)) << why.toStdString()
                                                                                        << flowers.toStdString();
    EXPECT_TRUE(flowers.contains(QStringLiteral("玫瑰百合。"))) << flowers.toStdString();
    EXPECT_FALSE(flowers.contains(QStringLiteral("房屋"))) << flowers.toStdString();
    EXPECT_TRUE(instB->read(QStringLiteral("myfile/XINXI.txt")).size() > 0);
    EXPECT_EQ(db.text(QStringLiteral("Form1/Label4")), QString());

    // The board's server gone: publishing says so and leaves the board
    // usable; the search still asks the on-line users.
    ftp->stop();
    ASSERT_TRUE(openBoard(da, kB, &why)) << why.toStdString();
    ASSERT_TRUE(da.click(QStringLiteral("Form13/Command4")));
    ASSERT_TRUE(da.answerBox(QStringLiteral("在发布信息中发生错误。"), QStringLiteral("Ok"), 30));
    EXPECT_TRUE(da.waitEnabled(QStringLiteral("Form13")));
    EXPECT_FALSE(da.visible(QStringLiteral("Form3")));
    ASSERT_TRUE(db.waitEnabled(QStringLiteral("Form1")));
    ASSERT_TRUE(openBoard(db, kA, &why)) << why.toStdString();
    const QString offline = search(db, QStringLiteral("玫瑰"), &why, QStringLiteral("在搜索信息中发生错误。"));
    EXPECT_TRUE(offline.contains(QStringLiteral("玫瑰百合。"))) << why.toStdString() << offline.toStdString();
    EXPECT_EQ(db.text(QStringLiteral("Form1/Label4")), QString());
}
