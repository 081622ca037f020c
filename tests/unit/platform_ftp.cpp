// The FTP client on libcurl against a real FTP server on loopback, and the
// listing parser.
#include "ftp_server.h"
#include "curl/curlmulti.h"
#include "curl/ftpclient.h"
#include "protocol/ftplisting.h"
#include "platform/wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qv;
using qvtest::FtpServer;

TEST(FtpListing, UnixAndDosLinesGiveNamesWithFoldersMarked)
{
    const QByteArray raw =
        "total 12\r\n"
        "drwxr-xr-x   2 root root 4096 Dec 13 18:00 ABCDE\r\n"
        "-rw-r--r--   1 root root    3 Dec 13 18:00 a file.txt\r\n"
        "lrwxrwxrwx   1 root root    3 Jan  1  2020 link -> target\r\n"
        "drwxr-xr-x   2 root root 4096 Dec 13 18:00 .\r\n"
        "drwxr-xr-x   2 root root 4096 Dec 13 18:00 ..\r\n"
        "this line is in no known form\r\n"
        "\r\n"
        "12-13-26  06:37PM       <DIR>          SUB\r\n"
        "12-13-26  06:37PM                  123 dos.txt\n";
    const QList<FtpEntry> e = parseFtpList(raw);
    ASSERT_EQ(e.size(), 5);
    const QString text = ftpListingText(e);
    EXPECT_EQ(text, QStringLiteral("ABCDE/\r\na file.txt\r\nlink\r\nSUB/\r\ndos.txt\r\n\r\n"));
    EXPECT_EQ(ftpListingFiles(text), (QStringList{"a file.txt", "link", "dos.txt"}));
    EXPECT_TRUE(ftpListingText({}).isEmpty());
    EXPECT_TRUE(ftpListingFiles(QString()).isEmpty());
}

TEST(FtpListing, NameCutShortInUtf8ReadsAsGbkAndLaterFilesStay)
{
    const QByteArray raw = "-rw-r--r-- 1 ftp ftp 42 Dec 13 18:00 \xe5\x9b\r\n"
                           "-rw-r--r-- 1 ftp ftp  1 Dec 13 18:00 b.txt\r\n";
    EXPECT_EQ(ftpListingFiles(ftpListingText(parseFtpList(raw))), (QStringList{QStringLiteral("鍥"), "b.txt"}));
}

class FtpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok());
        ftp.setLogin({server.address(), server.port(), server.user(), server.password()});
        ftp.setLimits(10, 0);
        QObject::connect(&ftp, &FtpClient::completed, [this](FtpOp) { ++completed; });
        QObject::connect(&ftp, &FtpClient::failed, [this](FtpOp, const QString &t) { ++failed; error = t; });
    }
    // Runs one operation to its event; true when it completed.
    bool run(const std::function<void()> &op)
    {
        const int c = completed, f = failed;
        op();
        EXPECT_TRUE(waitUntil([&] { return completed != c || failed != f; }, 20));
        EXPECT_FALSE(ftp.stillExecuting());
        return completed != c;
    }
    QString readListing()
    {
        QString all, piece;
        while (!(piece = ftp.takePiece()).isEmpty()) {
            EXPECT_LE(piece.size(), 1024);
            all += piece;
        }
        return all;
    }

    FtpServer server;
    CurlMulti curl;
    FtpClient ftp{curl};
    QTemporaryDir local;
    int completed = 0, failed = 0;
    QString error;
};

TEST_F(FtpClientTest, FolderSendListGetDeleteRoundTrip)
{
    // A missing folder lists as empty.
    ASSERT_TRUE(run([&] { ftp.list(QStringLiteral("ABCDE")); }));
    EXPECT_TRUE(readListing().isEmpty());
    ASSERT_TRUE(run([&] { ftp.makeFolder(QStringLiteral("ABCDE")); }));
    ASSERT_TRUE(run([&] { ftp.changeFolder(QStringLiteral("ABCDE")); }));
    EXPECT_EQ(ftp.currentFolder(), QStringList{"ABCDE"});
    ASSERT_TRUE(run([&] { ftp.makeFolder(QStringLiteral("SUB")); }));

    QByteArray bytes;
    for (int i = 0; i < 300000; ++i)
        bytes.append(char(i * 7));
    const QString src = local.filePath("big.bin");
    {
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    ASSERT_TRUE(run([&] { ftp.send(src, QStringLiteral("big.bin")); }));
    EXPECT_EQ(server.read("ABCDE/big.bin"), bytes);

    // A long listing comes in several pieces.
    for (int i = 0; i < 120; ++i)
        server.write(QStringLiteral("ABCDE/file-with-a-long-name-%1.txt").arg(i, 3, 10, QLatin1Char('0')), "x");
    ASSERT_TRUE(run([&] { ftp.list(); }));
    const QString listing = readListing();
    EXPECT_GT(listing.size(), 1024);
    EXPECT_TRUE(listing.contains(QStringLiteral("SUB/\r\n")));
    EXPECT_TRUE(listing.endsWith(QStringLiteral("\r\n\r\n")));
    const QStringList files = ftpListingFiles(listing);
    EXPECT_EQ(files.size(), 121);
    EXPECT_TRUE(files.contains(QStringLiteral("big.bin")));
    EXPECT_FALSE(files.contains(QStringLiteral("SUB/")));

    // A download replaces the local file only once it is complete.
    const QString dst = local.filePath("myfile/big.bin");
    ASSERT_TRUE(run([&] { ftp.get(QStringLiteral("big.bin"), dst); }));
    QFile got(dst);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), bytes);
    EXPECT_FALSE(QFile::exists(dst + ".part"));

    ASSERT_TRUE(run([&] { ftp.remove(QStringLiteral("big.bin")); }));
    EXPECT_FALSE(server.exists("ABCDE/big.bin"));
    ftp.close();
    EXPECT_TRUE(ftp.currentFolder().isEmpty());
}

TEST_F(FtpClientTest, FailuresAreEventsAndKeepSecretsOut)
{
    // A missing folder, a missing file, a failed download leaves the old
    // local file alone.
    EXPECT_FALSE(run([&] { ftp.changeFolder(QStringLiteral("NOPE")); }));
    EXPECT_TRUE(ftp.currentFolder().isEmpty());
    const QString dst = local.filePath("keep.txt");
    {
        QFile f(dst);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    EXPECT_FALSE(run([&] { ftp.get(QStringLiteral("missing.txt"), dst); }));
    QFile kept(dst);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old"));

    // Names with CR or LF never reach the server.
    for (const QString &bad : {QStringLiteral("A\r\nDELE x"), QStringLiteral("B\nC"), QString(QChar(0))}) {
        EXPECT_FALSE(run([&] { ftp.makeFolder(bad); }));
        EXPECT_FALSE(run([&] { ftp.remove(bad); }));
    }
    EXPECT_EQ(QDir(server.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);

    // One operation at a time.
    int c = completed, f = failed;
    ftp.list();
    ftp.list();
    ASSERT_TRUE(waitUntil([&] { return completed - c + failed - f == 2; }, 20));
    EXPECT_EQ(completed - c, 1);
    EXPECT_EQ(failed - f, 1);

    // A download over the size bound fails.
    server.write("huge.txt", QByteArray(200000, 'a'));
    ftp.setLimits(10, 100000);
    EXPECT_FALSE(run([&] { ftp.get(QStringLiteral("huge.txt"), local.filePath("huge.txt")); }));
    EXPECT_FALSE(QFile::exists(local.filePath("huge.txt")));

    // A refused login: the error text names no password.
    ftp.setLogin({server.address(), server.port(), server.user(), QStringLiteral("WRONGPW")});
    EXPECT_FALSE(run([&] { ftp.list(); }));
    EXPECT_FALSE(error.contains(QStringLiteral("WRONGPW")));
    EXPECT_FALSE(error.isEmpty());

    // The server gone.
    server.stop();
    ftp.setLogin({server.address(), server.port(), server.user(), server.password()});
    EXPECT_FALSE(run([&] { ftp.list(); }));
}

TEST_F(FtpClientTest, CloseStopsTheOperationInHandWithoutEvent)
{
    server.write("f.bin", QByteArray(4 << 20, 'z'));
    int disconnected = 0;
    QObject::connect(&ftp, &FtpClient::disconnected, [&] { ++disconnected; });
    ftp.get(QStringLiteral("f.bin"), local.filePath("f.bin"));
    EXPECT_TRUE(ftp.stillExecuting());
    ftp.close();
    EXPECT_FALSE(ftp.stillExecuting());
    EXPECT_EQ(disconnected, 1);
    waitSeconds(0.5);
    EXPECT_EQ(completed + failed, 0);
    EXPECT_FALSE(QFile::exists(local.filePath("f.bin")));
    EXPECT_FALSE(QFile::exists(local.filePath("f.bin.part")));
    // Usable again afterwards.
    EXPECT_TRUE(run([&] { ftp.list(); }));
}
