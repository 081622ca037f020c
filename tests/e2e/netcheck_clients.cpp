// The network check window of a real client process, opened with its key
// from the main window and read through the test driver: the reference
// home site and gateway answer, the client's own ports take connections from
// its address, the scanner's cycle is counted, the FTP server of the
// account's prefix takes the log-in, and the mail server that is not there
// says what to do. Client and gateway on 127.0.35.x.
#include "account_sites.h"
#include "ftp_server.h"

#include "platform/settings.h"

#include <QRegularExpression>

using namespace accounttest;
using qvtest::DriverClient;

namespace {

const QString kGateway = QStringLiteral("127.0.35.201");
const User kA{{QStringLiteral("N3501"), QStringLiteral("pwa"), QStringLiteral("甲")}, QStringLiteral("127.0.35.11")};

// The window's lines with the times taken left out.
QStringList shownLines(DriverClient &d)
{
    QStringList out;
    for (QString l : d.items(QStringLiteral("netcheck/lines"))) {
        l.replace(QRegularExpression(QStringLiteral("（\\d+ 毫秒）")), QStringLiteral("（N 毫秒）"));
        l.replace(QRegularExpression(QStringLiteral("用时 [0-9.]+ 秒")), QStringLiteral("用时 X 秒"));
        out << l;
    }
    return out;
}

} // namespace

TEST(NetCheckClients, TheCheckWindowShowsEveryLineOfARealClient)
{
    Sites sites;
    const QString failed = sites.start({kA}, {{QStringLiteral("S3501"), QStringLiteral("三五网吧"), kGateway, QStringLiteral("南京")}});
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    qvtest::FtpServer ftp(kHome, QStringLiteral("QVFTP01"), qv::Settings::defaults().siteCode);
    ASSERT_TRUE(ftp.ok());
    const int noMail = qvtest::freePort(kHome, 35000, 35099);

    auto inst = install(sites, kA.ip);
    ASSERT_TRUE(inst->ok()) << inst->error().toStdString();
    inst->editSettings([&](qv::Settings &s) {
        // One neighbour to probe, nobody there: the cycle ends at once.
        s.scanEnabled = true;
        s.scanRanges = {QStringLiteral("127.0.35.11-127.0.35.12")};
        s.scanBatchWaitSeconds = 2;
        s.scanCyclePauseSeconds = 600;
        s.ftpPort = ftp.port();
        s.smtpPort = noMail;
    });
    QString why;
    auto a = qvtest::startLoggedIn(inst->dir(), kA, {kGateway, QStringLiteral("No"), true}, &why);
    ASSERT_TRUE(a) << why.toStdString();
    DriverClient &d = a->driver();
    EXPECT_TRUE(d.exists(QStringLiteral("Form1/mnuNetcheck")));

    // The first cycle may still run when the window opens: 重新检测 until
    // its figures are in.
    const int boxesBefore = int(d.boxHistory().size());
    // A window's key only works once the window system has made it active.
    ASSERT_TRUE(d.waitFor({{QStringLiteral("path"), QStringLiteral("Form1")}, {QStringLiteral("active"), true}}))
        << a->describe().toStdString();
    ASSERT_TRUE(d.key(QStringLiteral("Form1"), QStringLiteral("Ctrl+J"))) << d.lastError().toStdString();
    ASSERT_TRUE(d.waitWindow(QStringLiteral("netcheck"))) << a->describe().toStdString();
    QStringList lines;
    ASSERT_TRUE(qvtest::pollUntil([&] {
        if (d.text(QStringLiteral("netcheck/state")) != QStringLiteral("检测完了。"))
            return false;
        lines = shownLines(d);
        if (lines.value(5).contains(QStringLiteral("第一轮还没有查完")))
            d.click(QStringLiteral("netcheck/again"));
        return !lines.value(5).contains(QStringLiteral("第一轮还没有查完"));
    }, 60)) << lines.join(QLatin1Char('\n')).toStdString();

    ASSERT_EQ(lines.size(), 8);
    const QStringList expected{
        QStringLiteral("[正常] 主站：%1:%2 的登录页面打开了（N 毫秒）").arg(kHome).arg(sites.homePort),
        QStringLiteral("[正常] 网吧站网关：%1:%2 欢迎了本机（N 毫秒）").arg(kGateway).arg(sites.gatewayPort),
        QStringLiteral("[正常] 聊天端口：本机端口 8686 可以从 127.0.35.11 连入（N 毫秒）"),
        QStringLiteral("[正常] 搜索端口：本机端口 5909 可以从 127.0.35.11 连入（N 毫秒）"),
        QString(),   // the machine's own interfaces follow the address
        QStringLiteral("[提示] 局域网搜索：上一轮查了 1 个地址，没有人回答，用时 X 秒。 "
                       "若别人在线却看不到，请让他们在防火墙中放行 TCP 端口 5909。"),
        QStringLiteral("[正常] FTP 服务器：%1:%2 登录成功（N 毫秒）").arg(kHome).arg(ftp.port()),
        QStringLiteral("[失败] 邮件服务器：%1:%2 拒绝连接。 好友资料的邮件发不出去，请稍后再试；仍不行请告诉网吧管理员。")
            .arg(kHome).arg(noMail),
    };
    for (int i = 0; i < lines.size(); ++i)
        if (i == 4)
            EXPECT_TRUE(lines[i].startsWith(QStringLiteral("[正常] 本机地址：127.0.35.11"))) << lines[i].toStdString();
        else
            EXPECT_EQ(lines[i], expected[i]);

    // The connections to its own ports and to the gateway raised nothing in
    // the client (the scan cycle's own end notice aside).
    QStringList boxes;
    for (const qvtest::BoxInfo &b : d.boxHistory().mid(boxesBefore))
        if (b.text != QStringLiteral("本段IP已查完了！"))
            boxes << b.text;
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();

    // By keys alone: Tab from the lines to 重新检测 and on to 复制报告, Enter
    // copies the report; Escape closes the window.
    ASSERT_TRUE(d.key(QStringLiteral("netcheck/lines"), QStringLiteral("Tab")));
    ASSERT_TRUE(d.key(QStringLiteral("netcheck"), QStringLiteral("Tab")));
    ASSERT_TRUE(d.key(QStringLiteral("netcheck"), QStringLiteral("Enter")));
    EXPECT_TRUE(d.waitText(QStringLiteral("netcheck/state"), QStringLiteral("报告已复制，可以粘贴给网吧管理员。")));
    ASSERT_TRUE(d.key(QStringLiteral("netcheck"), QStringLiteral("Escape")));
    EXPECT_TRUE(d.waitWindowGone(QStringLiteral("netcheck")));
}
