// The main window's status-line port: what is told before the window exists
// reaches it when it attaches, what it showed survives it, and the busy
// mark is read from the line the window shows.
#include "client/clientui.h"
#include "client/mainstatus.h"

#include <gtest/gtest.h>

#include "status_view.h"

using namespace qv;

TEST(MainStatus, KeepsTextAndStateUntilTheWindowAttachesAndAfterItGoes)
{
    MainStatus port;
    port.setStatusLine(QStringLiteral(">正在搜索信息........"));
    port.setEnabled(false);
    port.markLogUnread();   // nothing to mark yet
    EXPECT_FALSE(port.attached());
    EXPECT_TRUE(port.busy());
    EXPECT_FALSE(port.enabled());

    {
        qvtest::StatusView window(port);   // clears what attaching showed
        EXPECT_TRUE(port.attached());
        EXPECT_EQ(window.text, QStringLiteral(">正在搜索信息........"));
        EXPECT_FALSE(window.enabled);
        EXPECT_EQ(window.logUnread, 0);

        // Written through the port, shown by the window; written on the
        // window, read through the port.
        port.setStatusLine(QStringLiteral("发送文件完成"));
        port.setEnabled(true);
        port.markLogUnread();
        EXPECT_EQ(window.texts, QStringList{"发送文件完成"});
        EXPECT_EQ(window.enables, QList<bool>{true});
        EXPECT_EQ(window.logUnread, 1);
        window.text = QStringLiteral(">文件传送连接服务器......");
        window.enabled = false;
        EXPECT_TRUE(port.busy());
        EXPECT_FALSE(port.enabled());
    }

    // The window went: the port keeps what it showed last.
    EXPECT_FALSE(port.attached());
    EXPECT_EQ(port.statusLine(), QStringLiteral(">文件传送连接服务器......"));
    EXPECT_FALSE(port.enabled());
}

TEST(MainStatus, BusyWhileTheLineBeginsWithTheMark)
{
    const struct {
        const char *text;
        bool busy;
    } cases[] = {
        {"", false},
        {">", true},
        {">>正在接收文件　6000B", true},
        {">+开始在线用户中查找信息,用户名:乙", true},
        {"+开始在线用户中查找信息,用户名:a>b", false},
        {" >正在连接服务器......", false},
        {"任务已失败!", false},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(MainStatus::isBusyText(text), c.busy) << c.text;
        MainStatus port;
        port.setStatusLine(text);
        EXPECT_EQ(port.busy(), c.busy) << c.text;
        ClientUi ui;
        ui.mainStatus.setStatusLine(text);
        EXPECT_EQ(ui.statusBusy(), c.busy) << c.text;
    }
}
