// The FTP client on libcurl against a real FTP server on loopback, and the
// listing parser.
#include "ftp_server.h"
#include "curl/curlmulti.h"
#include "curl/ftpclient.h"
#include "protocol/ftplisting.h"
#include "platform/gbk.h"
#include "platform/wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qv;
using qvtest::FtpServer;

TEST(FtpListing, UnixAndDosLinesGiveNamesWithFoldersMarked)
{
    // The expected results show what the parser drops here: the "total" line, the "." and ".."
    // entries, the line in no known form and the blank line. The symlink keeps only the part
    // before " -> ". The last line ends in LF alone while the others end in CRLF.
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
    // The five entries are ABCDE, "a file.txt", link, SUB and dos.txt. They come from two Unix
    // folders and files, one symlink, and one DOS folder and file.
    ASSERT_EQ(e.size(), 5);
    const QString text = ftpListingText(e);
    // The listing text puts one name per CRLF line, marks folders with a trailing "/" and adds one
    // empty CRLF line at the end. For example, ABCDE is a folder, so it becomes "ABCDE/\r\n".
    EXPECT_EQ(text, QStringLiteral("ABCDE/\r\na file.txt\r\nlink\r\nSUB/\r\ndos.txt\r\n\r\n"));
    // Folder lines (ending in "/") and the final empty line are left out, so only the three files
    // remain, in listing order.
    EXPECT_EQ(ftpListingFiles(text), (QStringList{"a file.txt", "link", "dos.txt"}));
    // An empty entry list gives empty text with no closing empty line. A non-empty list always
    // ends in one.
    EXPECT_TRUE(ftpListingText({}).isEmpty());
    EXPECT_TRUE(ftpListingFiles(QString()).isEmpty());
}

TEST(FtpListing, NameCutShortInUtf8ReadsAsGbkAndLaterFilesStay)
{
    // The first name's bytes are not complete UTF-8. The expected result shows they are read as
    // GBK instead, and that the next line still parses as b.txt.
    const QByteArray raw = "-rw-r--r-- 1 ftp ftp 42 Dec 13 18:00 \xe5\x9b\r\n"
                           "-rw-r--r-- 1 ftp ftp  1 Dec 13 18:00 b.txt\r\n";
    EXPECT_EQ(ftpListingFiles(ftpListingText(parseFtpList(raw))), (QStringList{QStringLiteral("鍥"), "b.txt"}));
}

// Real listings of one folder (a sub-folder SUB, "a file.txt", "报告.bin")
// from servers of each kind; every one gives the same entries.
TEST(FtpListing, EveryServerShapeGivesTheSameEntries)
{
    // Some cases carry the non-ASCII name in these GBK bytes and others as literal byte escapes.
    // Every case must still produce the same decoded text.
    const QByteArray gbkName = toGbk(QStringLiteral("报告.bin"));
    const struct {
        const char *server;
        QByteArray raw;
    } cases[] = {
        {"vsftpd LIST",
         "drwxr-xr-x    2 1000     1000         4096 Dec 13 18:00 SUB\r\n"
         "-rw-r--r--    1 1000     1000            3 Dec 13 18:00 a file.txt\r\n"
         "-rw-r--r--    1 1000     1000        40000 Jan 02  2025 \xe6\x8a\xa5\xe5\x91\x8a.bin\r\n"},
        {"proftpd LIST",
         "total 48\r\n"
         "drwxr-xr-x   2 ftp      ftp          4096 Dec 13 18:00 SUB\r\n"
         "-rw-r--r--   1 ftp      ftp             3 Dec 13 18:00 a file.txt\r\n"
         "-rw-r--r--   1 ftp      ftp         40000 Dec 13 18:00 " + gbkName + "\r\n"},
        {"IIS LIST",
         "12-13-26  06:37PM       <DIR>          SUB\r\n"
         "12-13-26  06:37PM                    3 a file.txt\r\n"
         "01-02-25  09:05AM                40000 " + gbkName + "\r\n"},
        {"pyftpdlib MLSD",
         "type=dir;modify=20261213180000;perm=flcdmpe;unique=801g4c1a; SUB\r\n"
         "type=file;size=3;modify=20261213180000;perm=radfwMT;unique=801g4c1b; a file.txt\r\n"
         "type=file;size=40000;modify=20261213180000;perm=radfwMT;unique=801g4c1c; \xe6\x8a\xa5\xe5\x91\x8a.bin\r\n"},
        {"MLSD with cdir and pdir",
         "type=cdir;modify=20261213180000; .\r\n"
         "type=pdir;modify=20261213180000; ..\r\n"
         "Type=DIR;Modify=20261213180000; SUB\r\n"
         "Type=file;Size=3; a file.txt\r\n"
         "Type=file;Size=40000; " + gbkName + "\r\n"},
        {"home site (bare names)", "SUB/\r\na file.txt\r\n" + gbkName + "\r\n\r\n"},
        {"home site, LF only", "SUB/\na file.txt\n" + gbkName + "\n\n"},
    };
    for (const auto &c : cases) {
        // SCOPED_TRACE tags any failure inside the loop with the server kind being checked.
        SCOPED_TRACE(c.server);
        const QList<FtpEntry> entries = parseFtpList(c.raw);
        // The text is compared before the size is asserted, so a wrong parse shows the full
        // listing before the test stops.
        EXPECT_EQ(ftpListingText(entries), QStringLiteral("SUB/\r\na file.txt\r\n报告.bin\r\n\r\n"));
        ASSERT_EQ(entries.size(), 3);
        // Each entry keeps the name's raw bytes as well as its text. For an ASCII name the two
        // agree.
        EXPECT_EQ(entries[1].bytes, QByteArray("a file.txt"));
    }
    // The home sites' shape with nothing in the folder, or only folders.
    EXPECT_TRUE(parseFtpList("\r\n").isEmpty());
    // A folder-only listing keeps its closing empty line, which makes it different from the empty
    // listing above.
    EXPECT_EQ(ftpListingText(parseFtpList("SUB/\r\n\r\n")), QStringLiteral("SUB/\r\n\r\n"));
    EXPECT_TRUE(ftpListingFiles(ftpListingText(parseFtpList("SUB/\r\n\r\n"))).isEmpty());
}

class FtpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An assertion in SetUp ends the test before the body runs, so no test talks to a server
        // that failed to start.
        ASSERT_TRUE(server.ok());
        ftp.setLogin({server.address(), server.port(), server.user(), server.password()});
        // The second argument is the download size bound exercised below with 100000. With 0, the
        // 300000-byte transfers in the round trip still succeed.
        ftp.setLimits(10, 0);
        QObject::connect(&ftp, &FtpClient::completed, [this](FtpOp) { ++completed; });
        // Only the most recent failure text is kept, for the messages attached to the assertions.
        QObject::connect(&ftp, &FtpClient::failed, [this](FtpOp, const QString &t) { ++failed; error = t; });
    }
    // Runs one operation to its event; true when it completed.
    bool run(const std::function<void()> &op)
    {
        // The counters are snapshotted so that only the event raised by this one operation is
        // seen.
        const int c = completed, f = failed;
        op();
        // The wait is bounded by 20. The client must no longer be busy once its event has arrived.
        EXPECT_TRUE(waitUntil([&] { return completed != c || failed != f; }, 20));
        EXPECT_FALSE(ftp.stillExecuting());
        // This returns false when only the failed count moved, or when the wait timed out.
        return completed != c;
    }
    QString readListing()
    {
        QString all, piece;
        // Pieces are drained until takePiece returns an empty string. Each piece may hold at most
        // 1024 characters.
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
    // The folder is made, entered, and then given a sub-folder, so the listing later shows one
    // folder line.
    ASSERT_TRUE(run([&] { ftp.makeFolder(QStringLiteral("ABCDE")); }));
    ASSERT_TRUE(run([&] { ftp.changeFolder(QStringLiteral("ABCDE")); }));
    // The current folder is kept as a list of path parts, here just ABCDE.
    EXPECT_EQ(ftp.currentFolder(), QStringList{"ABCDE"});
    ASSERT_TRUE(run([&] { ftp.makeFolder(QStringLiteral("SUB")); }));

    QByteArray bytes;
    // char(i * 7) wraps modulo 256 and gives varied bytes, so a truncated or shifted copy would
    // not compare equal.
    for (int i = 0; i < 300000; ++i)
        bytes.append(char(i * 7));
    const QString src = local.filePath("big.bin");
    {
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    ASSERT_TRUE(run([&] { ftp.send(src, QStringLiteral("big.bin")); }));
    // The upload landed inside ABCDE, which shows send writes into the current folder.
    EXPECT_EQ(server.read("ABCDE/big.bin"), bytes);

    // A long listing comes in several pieces.
    for (int i = 0; i < 120; ++i)
        server.write(QStringLiteral("ABCDE/file-with-a-long-name-%1.txt").arg(i, 3, 10, QLatin1Char('0')), "x");
    // With no argument, list() lists the current folder, ABCDE.
    ASSERT_TRUE(run([&] { ftp.list(); }));
    const QString listing = readListing();
    // More than 1024 characters in total means readListing had to join several pieces.
    EXPECT_GT(listing.size(), 1024);
    EXPECT_TRUE(listing.contains(QStringLiteral("SUB/\r\n")));
    EXPECT_TRUE(listing.endsWith(QStringLiteral("\r\n\r\n")));
    const QStringList files = ftpListingFiles(listing);
    // 121 is the 120 generated files plus big.bin. SUB is excluded because it is a folder.
    EXPECT_EQ(files.size(), 121);
    EXPECT_TRUE(files.contains(QStringLiteral("big.bin")));
    EXPECT_FALSE(files.contains(QStringLiteral("SUB/")));

    // A download replaces the local file only once it is complete.
    const QString dst = local.filePath("myfile/big.bin");
    ASSERT_TRUE(run([&] { ftp.get(QStringLiteral("big.bin"), dst); }));
    QFile got(dst);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), bytes);
    // The ".part" file used during the transfer must be gone once it completes.
    EXPECT_FALSE(QFile::exists(dst + ".part"));

    ASSERT_TRUE(run([&] { ftp.remove(QStringLiteral("big.bin")); }));
    EXPECT_FALSE(server.exists("ABCDE/big.bin"));
    ftp.close();
    // close() forgets the current folder.
    EXPECT_TRUE(ftp.currentFolder().isEmpty());
}

// The same folder listed by servers of each kind gives the same names; the
// home sites' kind and the LIST-only ones know no MLSD.
TEST_F(FtpClientTest, ListingsOfEveryServerKindGiveTheFiles)
{
    // Each kind starts a separate server that answers listings in only that shape, with the same
    // credentials.
    for (const char *kind : {"mlsd", "unix", "dos", "names"}) {
        SCOPED_TRACE(kind);
        FtpServer other(server.address(), server.user(), server.password(),
                        {QStringLiteral("--listing"), QString::fromLatin1(kind)});
        ASSERT_TRUE(other.ok());
        // The folder is built directly in the server's files, not through the client.
        QDir().mkpath(other.path(QStringLiteral("ABCDE/SUB")));
        other.write(QStringLiteral("ABCDE/a file.txt"), "a");
        other.write(QStringLiteral("ABCDE/b.txt"), "b");
        // The client is pointed at this server. Every later operation in this iteration goes to
        // it.
        ftp.setLogin({other.address(), other.port(), other.user(), other.password()});
        // The same listing is asked for twice, and both times must give the same names.
        for (int twice = 0; twice < 2; ++twice) {
            ASSERT_TRUE(run([&] { ftp.list(QStringLiteral("ABCDE")); })) << error.toStdString();
            const QString listing = readListing();
            QStringList files = ftpListingFiles(listing);
            files.sort();
            EXPECT_EQ(files, (QStringList{"a file.txt", "b.txt"})) << listing.toStdString();
            EXPECT_TRUE(listing.contains(QStringLiteral("SUB/\r\n")));
        }
        // A missing folder is still an empty listing.
        ASSERT_TRUE(run([&] { ftp.list(QStringLiteral("NOPE")); }));
        EXPECT_TRUE(readListing().isEmpty());
    }
}

// Names reach the server in GBK; a name the server lists in other bytes
// (UTF-8 here) is asked for in those.
TEST_F(FtpClientTest, NamesTravelInGbk)
{
    // The name contains a space and non-ASCII characters, so both the quoting and the encoding are
    // exercised.
    const QString name = QStringLiteral("报告 一.txt");
    const QString src = local.filePath("src.txt");
    {
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("gbk");
    }
    ASSERT_TRUE(run([&] { ftp.makeFolder(QStringLiteral("ABCDE")); }));
    ASSERT_TRUE(run([&] { ftp.changeFolder(QStringLiteral("ABCDE")); }));
    ASSERT_TRUE(run([&] { ftp.send(src, name); }));
    // The folder holds exactly one name, and its bytes are the GBK form of the name.
    EXPECT_EQ(server.nameBytes(QStringLiteral("ABCDE")), QList<QByteArray>{toGbk(name)});

    // Following the comment above this test, this file is stored under a name in UTF-8 bytes, not
    // GBK.
    server.write(QStringLiteral("ABCDE/二.txt"), "utf8");
    ASSERT_TRUE(run([&] { ftp.list(); }));
    QStringList files = ftpListingFiles(readListing());
    files.sort();
    EXPECT_EQ(files, (QStringList{QStringLiteral("二.txt"), name}));
    for (const QString &f : files) {
        const QString dst = local.filePath(QStringLiteral("got-") + f);
        // Each get and remove must use the bytes the server listed for that name. Otherwise the
        // UTF-8 named file would not be found.
        ASSERT_TRUE(run([&] { ftp.get(f, dst); })) << error.toStdString();
        QFile got(dst);
        ASSERT_TRUE(got.open(QIODevice::ReadOnly));
        EXPECT_EQ(got.readAll(), f == name ? QByteArray("gbk") : QByteArray("utf8"));
        ASSERT_TRUE(run([&] { ftp.remove(f); })) << error.toStdString();
    }
    // Both removes succeeded, so the folder is empty.
    EXPECT_TRUE(server.nameBytes(QStringLiteral("ABCDE")).isEmpty());
}

TEST_F(FtpClientTest, FailuresAreEventsAndKeepSecretsOut)
{
    // A missing folder, a missing file, a failed download leaves the old
    // local file alone.
    EXPECT_FALSE(run([&] { ftp.changeFolder(QStringLiteral("NOPE")); }));
    // A failed change of folder leaves the current folder unchanged, here still empty.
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
    // Nothing was created in the server's root, so none of the bad makeFolder calls reached it.
    EXPECT_EQ(QDir(server.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);

    // One operation at a time.
    int c = completed, f = failed;
    ftp.list();
    // The second list is called while the first is still running. Of the two events, exactly one
    // is a completion and one a failure.
    ftp.list();
    ASSERT_TRUE(waitUntil([&] { return completed - c + failed - f == 2; }, 20));
    EXPECT_EQ(completed - c, 1);
    EXPECT_EQ(failed - f, 1);

    // A download over the size bound fails.
    server.write("huge.txt", QByteArray(200000, 'a'));
    // The bound of 100000 is below the 200000-byte file, so the download must fail.
    ftp.setLimits(10, 100000);
    EXPECT_FALSE(run([&] { ftp.get(QStringLiteral("huge.txt"), local.filePath("huge.txt")); }));
    // The failed download leaves no local file behind.
    EXPECT_FALSE(QFile::exists(local.filePath("huge.txt")));

    // A refused login: the error text names no password.
    ftp.setLogin({server.address(), server.port(), server.user(), QStringLiteral("WRONGPW")});
    EXPECT_FALSE(run([&] { ftp.list(); }));
    // The error text must be non-empty yet must not contain the wrong password that was sent.
    EXPECT_FALSE(error.contains(QStringLiteral("WRONGPW")));
    EXPECT_FALSE(error.isEmpty());

    // The server gone.
    server.stop();
    // Correct credentials are restored, so this failure comes only from the stopped server.
    ftp.setLogin({server.address(), server.port(), server.user(), server.password()});
    EXPECT_FALSE(run([&] { ftp.list(); }));
}

TEST_F(FtpClientTest, CloseStopsTheOperationInHandWithoutEvent)
{
    // 4 << 20 is 4194304 bytes, large enough that the transfer is still running when close() is
    // called.
    server.write("f.bin", QByteArray(4 << 20, 'z'));
    int disconnected = 0;
    QObject::connect(&ftp, &FtpClient::disconnected, [&] { ++disconnected; });
    ftp.get(QStringLiteral("f.bin"), local.filePath("f.bin"));
    EXPECT_TRUE(ftp.stillExecuting());
    // close() takes effect at once. The client is no longer busy and has raised disconnected
    // exactly once before returning.
    ftp.close();
    EXPECT_FALSE(ftp.stillExecuting());
    EXPECT_EQ(disconnected, 1);
    // Half a second gives any late event time to arrive, and neither completed nor failed may be
    // raised.
    waitSeconds(0.5);
    EXPECT_EQ(completed + failed, 0);
    EXPECT_FALSE(QFile::exists(local.filePath("f.bin")));
    // Neither the final file nor its ".part" file may be left behind.
    EXPECT_FALSE(QFile::exists(local.filePath("f.bin.part")));
    // Usable again afterwards.
    EXPECT_TRUE(run([&] { ftp.list(); }));
}
