// Service-mode transfer against a real FTP server: the send into the
// receiver's folder with the notice line, the receive into "myfile", and
// FTP errors in the middle of both.
#include "chat/engine.h"
#include "client_process.h"
#include "engine_client.h"
#include "ftp_fixture.h"
#include "platform/paths.h"
#include "platform/wait.h"
#include "curl/curlmulti.h"
#include "platform/gbk.h"
#include "platform/settings.h"
#include "transfer/servicemode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <gtest/gtest.h>

using namespace qv;

namespace {

class ServiceModeTest : public qvtest::FtpInstallation {
protected:
    void SetUp() override
    {
        FtpInstallation::SetUp();
        ServiceHooks h;
        h.message = [this](const QString &t) {
            boxes << t;
            enabledAtBox << buttonsEnabled;
        };
        h.setButtonsEnabled = [this](bool on) { buttonsEnabled = on; };
        h.setWindowEnabled = [this](bool on) { windowEnabled = on; };
        t.setHooks(h);
        screen.onText = [this](const QString &text) {
            if (text.startsWith(QLatin1Char('>')))
                busySeen = true;
        };
    }
    void run(const std::function<void()> &start)
    {
        bool done = false;
        auto c = QObject::connect(&t, &ServiceTransfer::finished, [&] { done = true; });
        start();
        EXPECT_TRUE(waitUntil([&] { return done; }, 30));
        QObject::disconnect(c);
        EXPECT_TRUE(screen.text.isEmpty());
        EXPECT_TRUE(buttonsEnabled);
        EXPECT_FALSE(t.running());
    }

    CurlMulti curl;
    ServiceTransfer t{curl, ui.mainStatus};
    bool buttonsEnabled = true, windowEnabled = true, busySeen = false;
    QList<bool> enabledAtBox;   // 传送/接收文件 enabled when each message showed
};

QByteArray bytesOfSize(int n)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(char((i * 31) ^ (i >> 8)));
    return b;
}

} // namespace

TEST_F(ServiceModeTest, SendMakesTheFolderUploadsAndNotifiesThePartner)
{
    const int port = qvtest::freePort(QStringLiteral("127.0.0.22"), 27000, 27999);
    qvtest::EngineClient clientA("A0001", "阿甲", "127.0.0.21", qvtest::engineOptions(port, port + 1));
    qvtest::EngineClient clientB("B0002", "阿乙", "127.0.0.22", qvtest::engineOptions(port, port + 1));
    ChatEngine &a = *clientA.engine, &b = *clientB.engine;
    SlotData &slotsA = clientA.table, &slotsB = clientB.table;
    ASSERT_TRUE(a.startListening());
    ASSERT_TRUE(b.startListening());
    ASSERT_EQ(a.startChat({"127.0.0.22", "阿乙", "B0002", ""}), StartResult::Opened);
    t.setEngine(&a);

    const QByteArray bytes = bytesOfSize(700000);
    writeLocal("kdat2\\报告 1.bin", bytes);
    run([&] { t.startSend("B0002", localFile("kdat2\\报告 1.bin"), 1); });
    EXPECT_TRUE(busySeen);
    EXPECT_EQ(boxes, QStringList{"文件传送完成。"});
    // 传送/接收文件 stays disabled until the run has ended.
    EXPECT_EQ(enabledAtBox, QList<bool>{false});
    // The name went in GBK, the system's code page.
    EXPECT_EQ(server->nameBytes("B0002"), QList<QByteArray>{toGbk(QStringLiteral("报告 1.bin"))});
    EXPECT_EQ(server->readNamed("B0002/" + toGbk(QStringLiteral("报告 1.bin"))), bytes);
    const QString notice = QStringLiteral("阿甲:(通知)有文件以＜服务方式＞传过来了,24小时后将变删除.");
    EXPECT_TRUE(slotsA.boxes[slotsA.box[1]].text.startsWith(notice));
    ASSERT_TRUE(waitUntil([&] { return slotsB.boxes[slotsB.box[1]].text.startsWith(notice); }, 5));

    // A second send into the folder that is there now; then the partner
    // has gone: the file stays on the server, no notice.
    a.closeChat(slotsA.box[1]);
    boxes.clear();
    writeLocal("kdat2\\b.txt", "second");
    run([&] { t.startSend("B0002", localFile("kdat2\\b.txt"), 1); });
    EXPECT_EQ(boxes, (QStringList{"文件传送完成。", "用户己断线，无法通知用户!"}));
    EXPECT_EQ(server->read("B0002/b.txt"), QByteArray("second"));
}

TEST_F(ServiceModeTest, ReceiveTakesEveryWaitingFileIntoMyfile)
{
    // Nothing waiting: no folder, then an empty folder.
    run([&] { t.startReceive("B0002"); });
    EXPECT_EQ(boxes, QStringList{"没有文件可下载"});
    QDir().mkpath(server->path("B0002/SUB"));
    boxes.clear();
    run([&] { t.startReceive("B0002"); });
    EXPECT_EQ(boxes, QStringList{"没有文件可下传"});

    const QByteArray big = bytesOfSize(300000);
    server->write("B0002/one.bin", big);
    server->write("B0002/two.txt", "two");
    writeLocal("myfile\\two.txt", "an older two");
    boxes.clear();
    busySeen = false;
    enabledAtBox.clear();
    run([&] { t.startReceive("B0002"); });
    EXPECT_TRUE(busySeen);
    EXPECT_EQ(enabledAtBox, QList<bool>{false});
    EXPECT_EQ(boxes, QStringList{QStringLiteral("文件已下传到") + QDir::toNativeSeparators(installFolder())
                                 + QStringLiteral("   myfile 目录下.")});
    EXPECT_EQ(readLocal("myfile\\one.bin"), big);
    EXPECT_EQ(readLocal("myfile\\two.txt"), QByteArray("two"));
    EXPECT_FALSE(server->exists("B0002/one.bin"));
    EXPECT_FALSE(server->exists("B0002/two.txt"));
    EXPECT_TRUE(server->exists("B0002/SUB"));
}

TEST_F(ServiceModeTest, FtpErrorsMidwayGiveTheirMessagesAndLeaveItUsable)
{
    // A server that lists with LIST shows the dangling link below (MLSD
    // leaves out what it cannot look at).
    server = std::make_unique<qvtest::FtpServer>(QStringLiteral("127.0.0.1"), QStringLiteral("QVFTP01"),
                                                 server->password(),
                                                 QStringList{QStringLiteral("--listing"), QStringLiteral("unix")});
    ASSERT_TRUE(server->ok());
    settings().ftpPort = server->port();
    // Send: the addressee's "folder" is a file, so changing into it fails.
    server->write("C0003", "not a folder");
    writeLocal("kdat2\\x.txt", "x");
    run([&] { t.startSend("C0003", localFile("kdat2\\x.txt"), 1); });
    EXPECT_EQ(boxes, QStringList{"在传送文件中发生错误。"});

    // Receive: one of the files cannot be read.
    QDir().mkpath(server->path("B0002"));
    server->write("B0002/a.txt", "a");
    ASSERT_TRUE(QFile::link(server->path("B0002/gone.txt"), server->path("B0002/b-link.txt")));
    boxes.clear();
    run([&] { t.startReceive("B0002"); });
    EXPECT_EQ(boxes, QStringList{"在接收文件时发生错误。"});
    EXPECT_TRUE(windowEnabled);
    EXPECT_FALSE(QFile::exists(localFile("myfile\\b-link.txt")));

    // A file where the download folder belongs: the receive does not start.
    ASSERT_TRUE(QDir(localFile("myfile")).removeRecursively());
    writeLocal("myfile", "in the folder's place");
    boxes.clear();
    buttonsEnabled = false;
    t.startReceive("B0002");
    EXPECT_EQ(boxes, QStringList{"接收文件出错."});
    EXPECT_TRUE(screen.text.isEmpty());
    EXPECT_TRUE(buttonsEnabled);
    EXPECT_FALSE(t.running());

    // Bad addressees and a server that is gone.
    boxes.clear();
    t.startSend("../..", localFile("kdat2\\x.txt"), 1);
    t.startSend("B0002\r\nDELE", localFile("kdat2\\x.txt"), 1);
    EXPECT_EQ(boxes, (QStringList{"用户资料不全!", "用户资料不全!"}));
    EXPECT_FALSE(t.running());
    server->stop();
    boxes.clear();
    run([&] { t.startSend("B0002", localFile("kdat2\\x.txt"), 1); });
    EXPECT_EQ(boxes, QStringList{"在传送文件中发生错误。"});
}

// A server in the home sites' shape: bare names in its listings, no MLSD,
// names in GBK on disk (as another client put them there). Every file is
// taken, each deleted by the bytes it has on the server.
TEST_F(ServiceModeTest, ReceiveFromAServerThatListsBareNamesInGbk)
{
    server = std::make_unique<qvtest::FtpServer>(QStringLiteral("127.0.0.1"), QStringLiteral("QVFTP01"),
                                                 server->password(),
                                                 QStringList{QStringLiteral("--listing"), QStringLiteral("names")});
    ASSERT_TRUE(server->ok());
    settings().ftpPort = server->port();
    QDir().mkpath(server->path("B0002/SUB"));
    const QByteArray gbkName = toGbk(QStringLiteral("三月报告.txt"));
    const QByteArray where = QFile::encodeName(server->path("B0002")) + '/' + gbkName;
    FILE *f = std::fopen(where.constData(), "wb");
    ASSERT_TRUE(f);
    std::fputs("march", f);
    std::fclose(f);
    server->write("B0002/plain.txt", "plain");

    run([&] { t.startReceive("B0002"); });
    EXPECT_EQ(boxes, QStringList{QStringLiteral("文件已下传到") + QDir::toNativeSeparators(installFolder())
                                 + QStringLiteral("   myfile 目录下.")});
    EXPECT_EQ(readLocal(QStringLiteral("myfile\\三月报告.txt")), QByteArray("march"));
    EXPECT_EQ(readLocal("myfile\\plain.txt"), QByteArray("plain"));
    EXPECT_EQ(server->nameBytes("B0002"), QList<QByteArray>{"SUB"});
}

// A download whose bytes cannot all be written (a full disk; the part file
// leads to /dev/full) fails: the server keeps its copy and no file takes
// the name.
TEST_F(ServiceModeTest, DownloadThatCannotBeWrittenKeepsTheServerCopy)
{
    server->write("B0002/a.txt", QByteArray(100, 'a'));
    QDir().mkpath(localFile("myfile"));
    const QString target = QDir(ServiceTransfer::downloadFolder()).filePath(QStringLiteral("a.txt"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), target + QStringLiteral(".part")));
    run([&] { t.startReceive("B0002"); });
    EXPECT_EQ(boxes, QStringList{"在接收文件时发生错误。"});
    EXPECT_EQ(server->read("B0002/a.txt"), QByteArray(100, 'a'));
    EXPECT_FALSE(QFileInfo(target).exists() || QFileInfo(target).isSymLink());
    EXPECT_FALSE(QFileInfo(target + QStringLiteral(".part")).isSymLink());
}

// An upload the server breaks off (its disk full) ends in the error text;
// the partner gets no notice.
TEST_F(ServiceModeTest, UploadBrokenOffByTheServerSendsNoNotice)
{
    server = std::make_unique<qvtest::FtpServer>(QStringLiteral("127.0.0.1"), QStringLiteral("QVFTP01"),
                                                 server->password(),
                                                 QStringList{QStringLiteral("--break-stor"), QStringLiteral("100000")});
    ASSERT_TRUE(server->ok());
    settings().ftpPort = server->port();
    const int port = qvtest::freePort(QStringLiteral("127.0.0.24"), 27000, 27999);
    qvtest::EngineClient clientA("A0001", "阿甲", "127.0.0.23", qvtest::engineOptions(port, port + 1));
    qvtest::EngineClient clientB("B0002", "阿乙", "127.0.0.24", qvtest::engineOptions(port, port + 1));
    ChatEngine &a = *clientA.engine, &b = *clientB.engine;
    ASSERT_TRUE(a.startListening());
    ASSERT_TRUE(b.startListening());
    ASSERT_EQ(a.startChat({"127.0.0.24", "阿乙", "B0002", ""}), StartResult::Opened);
    t.setEngine(&a);

    writeLocal("kdat2\\big.bin", bytesOfSize(700000));
    run([&] { t.startSend("B0002", localFile("kdat2\\big.bin"), 1); });
    EXPECT_EQ(boxes, QStringList{"在传送文件中发生错误。"});
    // A line sent afterwards arrives; no notice came before it.
    ASSERT_EQ(a.sendLine(QString(), QStringLiteral("after")), qv::SendResult::Sent);
    ASSERT_TRUE(waitUntil([&] { return clientB.boxText(1).contains(QStringLiteral("after")); }, 5));
    EXPECT_FALSE(clientB.boxText(1).contains(QStringLiteral("服务方式")));
    EXPECT_FALSE(clientA.boxText(1).contains(QStringLiteral("服务方式")));
}
