// Configuration and identity files of the installation folder: useDL.DAT,
// VER1.TMP and LDSYS.DAT, plus the event log and the single-instance lock.
#include "client/session.h"
#include "start/services.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "client/config.h"
#include "client/eventlog.h"
#include "client/instance.h"
#include "start/startup.h"
#include "client/state.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "status_view.h"

using namespace qv;

namespace {

// Tests for the files the client keeps in its installation folder: reading the probe host from
// useDL.DAT, the version probe and VER1.TMP, the LDSYS.DAT identity layout and its read-back, the
// RZ.DAT event log, the choice between a message box and the log, and the single-instance lock
// with the start-up exits. FolderTest gives each test a fresh temporary folder as the install
// folder, and a box presenter that records every message text and answers with the request's
// default, so no box waits for a user. TearDown removes that presenter and releases the instance
// lock, so neither carries into the next test. The TEST cases without the fixture exercise only
// the pure text builders and parsers.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed open ends only this helper, not the calling test, because ASSERT_TRUE returns from the
// function it sits in; the file is then left unwritten.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Every path a test touches lies under dir, and setInstallFolder makes the code under test resolve
// its file names there too.
struct FolderTest : ::testing::Test {
    ClientServices m_services;
    ClientServices &services() { return m_services; }
    ClientSession &session() { return m_services.session(); }
    QTemporaryDir dir;
    QStringList boxes;
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        setInstallFolder(dir.path());
        // The lambda captures this; TearDown installs an empty presenter, so it is not called
        // after the fixture is destroyed.
        setBoxPresenter([this](const BoxRequest &r) {
            boxes << r.text;
            return r.defaultAnswer;
        });
    }
    void TearDown() override
    {
        setBoxPresenter({});
        releaseInstanceLock();
    }
    QString path(const char *name) const { return QDir(dir.path()).filePath(QString::fromLatin1(name)); }
};

} // namespace

// --- useDL.DAT -------------------------------------------------------------

TEST_F(FolderTest, UseDlThirdLineTrimmedIsTheProbeHost)
{
    // The third line, trimmed of spaces and line ends, becomes the host; lines after it are
    // ignored. Fewer than three lines, a third line of blanks only, or an empty file all give
    // Short.
    struct Case {
        QByteArray text;
        UseDlStatus status;
        QString host;
    } cases[] = {
        {"first\r\nsecond\r\n  127.0.0.1  \r\n", UseDlStatus::Ok, QStringLiteral("127.0.0.1")},
        {"a\nb\nprobe.host\nmore\n", UseDlStatus::Ok, QStringLiteral("probe.host")},
        {"a\r\nb\r\nlast-without-end", UseDlStatus::Ok, QStringLiteral("last-without-end")},
        {"a\r\nb\r\n", UseDlStatus::Short, QString()},
        {"a\r\nb\r\n   \r\n", UseDlStatus::Short, QString()},
        {"", UseDlStatus::Short, QString()},
    };
    for (const Case &c : cases) {
        writeFile(path("useDL.DAT"), c.text);
        // The host is checked only on Ok; on failure the test only requires that the status has a
        // non-empty message text.
        QString host = QStringLiteral("unchanged");
        EXPECT_EQ(readUseDl(path("useDL.DAT"), &host), c.status) << c.text.constData();
        if (c.status == UseDlStatus::Ok)
            EXPECT_EQ(host, c.host);
        else
            EXPECT_FALSE(useDlErrorText(c.status).isEmpty());
    }
    QFile::remove(path("useDL.DAT"));
    // With the file removed the result is Missing, both with a null host pointer and through
    // loadProbeHost, which looks in the install folder.
    EXPECT_EQ(readUseDl(path("useDL.DAT"), nullptr), UseDlStatus::Missing);
    EXPECT_EQ(loadProbeHost(session()), UseDlStatus::Missing);
}

TEST_F(FolderTest, UseDlCaseInsensitiveNameAndGbkHost)
{
    // The name is written in lower case and the content is GBK; loadProbeHost still finds the file
    // and returns the third line without its leading space.
    writeFile(path("usedl.dat"), toGbk(QStringLiteral("说明\r\n第二行\r\n 127.0.0.9\r\n")));
    session().probeHost.clear();
    EXPECT_EQ(loadProbeHost(session()), UseDlStatus::Ok);
    EXPECT_EQ(session().probeHost, QStringLiteral("127.0.0.9"));
}

// --- version probe -----------------------------------------------------------

TEST_F(FolderTest, VersionProbeWritesBlankLineThenProductAndDecidesKind)
{
    // osKind is cleared first, so the WINNT checked afterwards comes from this probe.
    session().osKind.clear();
    probeVersion(session());
    const QByteArray bytes = readAll(path("VER1.TMP"));
    EXPECT_TRUE(bytes.startsWith("\r\n"));
    EXPECT_GT(bytes.size(), 2);
    EXPECT_EQ(session().osKind, QStringLiteral("WINNT"));

    // Only "Windows 98" on the second line gives C:\WINDOWS; any other text, including an empty
    // one, gives WINNT.
    EXPECT_EQ(osKindFromVersionText(QStringLiteral("\r\nWindows 98 [Version 4.10.2222]\r\n")), QStringLiteral("C:\\WINDOWS"));
    EXPECT_EQ(osKindFromVersionText(QStringLiteral("\r\nMicrosoft Windows 2000 [Version 5.00.2195]\r\n")), QStringLiteral("WINNT"));
    // "Windows 98" only counts on the second line.
    EXPECT_EQ(osKindFromVersionText(QStringLiteral("Windows 98\r\nsomething\r\n")), QStringLiteral("WINNT"));
    EXPECT_EQ(osKindFromVersionText(QString()), QStringLiteral("WINNT"));
}

// --- LDSYS.DAT -------------------------------------------------------------

TEST(IdentityFile, LayoutWithMarkersEmptyGatewayAndServerLine)
{
    // ips[3] lies beyond the count of 3, so it never appears in the text.
    std::array<QString, 10> ips, gws;
    ips[0] = QStringLiteral("192.168.1.5");
    gws[0] = QStringLiteral("192.168.1.1");
    ips[1] = QStringLiteral("192.168.1.5");
    gws[1] = QStringLiteral("192.168.1.1");
    ips[2] = QStringLiteral("10.0.0.7");
    gws[2] = QString();
    ips[3] = QStringLiteral("stale");   // beyond the count: not written
    const QByteArray text = identityFileText(ips, gws, 3, QStringLiteral("61.144.0.1"));
    const QByteArray blanks(20, ' ');
    const QByteArray expected = "hip.htm\r\n*HTMEND\r\n"
                                "192.168.1.5" + blanks + "MYIP0\r\n192.168.1.1" + blanks + "GAT0\r\n"
                                "192.168.1.5" + blanks + "MYIP1\r\n192.168.1.1" + blanks + "GAT1\r\n"
                                "10.0.0.7" + blanks + "MYIP2\r\n" + blanks + "GAT2\r\n"
                                "*IPEND\r\n"
                                "61.144.0.1" + QByteArray(14, ' ') + "z_srv\r\n";
    EXPECT_EQ(text, expected);

    // The reader returns the lines before *HTMEND as page lines, then the addresses and gateways
    // in file order, keeping the empty third gateway.
    const IdentityReadBack r = parseIdentityFile(text);
    EXPECT_EQ(r.pageLines, QStringList{QStringLiteral("hip.htm")});
    EXPECT_EQ(r.ips, (QStringList{QStringLiteral("192.168.1.5"), QStringLiteral("192.168.1.5"), QStringLiteral("10.0.0.7")}));
    EXPECT_EQ(r.gateways, (QStringList{QStringLiteral("192.168.1.1"), QStringLiteral("192.168.1.1"), QString()}));
}

// Fifteen characters is the longest dotted address; it must come back whole, without any marker
// text attached.
TEST(IdentityFile, FifteenCharacterAddressesReadBackWholeWithoutMarker)
{
    std::array<QString, 10> ips, gws;
    ips[0] = QStringLiteral("192.168.100.200");
    gws[0] = QStringLiteral("192.168.100.254");
    const IdentityReadBack r = parseIdentityFile(identityFileText(ips, gws, 1, QString()));
    ASSERT_EQ(r.ips.size(), 1);
    EXPECT_EQ(r.ips.at(0), QStringLiteral("192.168.100.200"));
    EXPECT_EQ(r.gateways.at(0), QStringLiteral("192.168.100.254"));
}

// The file ends after an address line, so the reader adds an empty gateway to keep both lists the
// same length.
TEST(IdentityFile, ReaderStopsAtEndOfFileAndKeepsPageLines)
{
    // Extra page lines before "*HTMEND"; the file ends after an address line.
    const QByteArray text = "hip.htm\r\nline two\r\n*HTMEND\r\n1.2.3.4                    MYIP0\r\n";
    const IdentityReadBack r = parseIdentityFile(text);
    EXPECT_EQ(r.pageLines.size(), 2);
    EXPECT_EQ(r.ips, QStringList{QStringLiteral("1.2.3.4")});
    EXPECT_EQ(r.gateways, QStringList{QString()});
}

TEST_F(FolderTest, NineEntriesWrittenReadBackAndListed)
{
    // All ten entries are filled, but with ipCount 9 only MYIP0 to MYIP8 are written.
    for (int i = 0; i < 10; ++i) {
        session().localIps[i] = QStringLiteral("127.0.1.%1").arg(i + 1);
        session().gateways[i] = i == 0 ? QStringLiteral("127.0.1.1") : QStringLiteral("127.0.2.%1").arg(i + 1);
    }
    session().ipCount = 9;
    settings().mainServerAddress = QStringLiteral("127.0.0.200");
    ASSERT_TRUE(writeIdentityFile(session()));
    const QByteArray bytes = readAll(path("LDSYS.DAT"));
    EXPECT_TRUE(bytes.contains("MYIP8"));
    EXPECT_FALSE(bytes.contains("MYIP9"));
    EXPECT_TRUE(bytes.endsWith("127.0.0.200" + QByteArray(13, ' ') + "z_srv\r\n"));

    // Entry 9 stays in the tables but the read-back decides the lists.
    for (int i = 0; i < 10; ++i)
        session().localIps[i] = QStringLiteral("x");
    // The tables were overwritten with "x", so entry 8 holding its old value proves
    // readIdentityFile restored it from the file.
    EXPECT_EQ(readIdentityFile(session()), 9);
    EXPECT_EQ(session().localIps[8], QStringLiteral("127.0.1.9"));
    const IdentityLists lists = identityLists(session(), 9);
    EXPECT_EQ(lists.ips.size(), 9);
    EXPECT_EQ(lists.gateways.at(8), QStringLiteral("127.0.2.9"));
    // The first address is shown. The first gateway equals it, so that gateway is listed but not
    // chosen, and shownGateway stays empty.
    EXPECT_EQ(lists.shownIp, QStringLiteral("127.0.1.1"));
    // The first gateway equals the first address: listed, but not shown.
    EXPECT_EQ(lists.gateways.at(0), QStringLiteral("127.0.1.1"));
    EXPECT_FALSE(lists.gatewayChosen);
    EXPECT_TRUE(lists.shownGateway.isEmpty());
    // The settings are global, so the changed mainServerAddress is reset for later tests.
    settings() = Settings::defaults();
}

TEST_F(FolderTest, ListsStopAtFirstEmptyAddressAndShowADifferentGateway)
{
    session().localIps[0] = QStringLiteral("127.0.0.5");
    session().gateways[0] = QStringLiteral("127.0.0.1");
    session().localIps[1] = QStringLiteral("127.0.0.5");
    session().gateways[1] = QStringLiteral("127.0.0.1");
    session().localIps[2] = QString();
    session().localIps[3] = QStringLiteral("127.0.0.6");
    const IdentityLists lists = identityLists(session(), 4);
    EXPECT_EQ(lists.ips.size(), 2);
    EXPECT_TRUE(lists.gatewayChosen);
    EXPECT_EQ(lists.shownGateway, QStringLiteral("127.0.0.1"));
}

// --- RZ.DAT and notify-or-log -----------------------------------------------

TEST_F(FolderTest, EventLogRecreatedThenAppendedAsGbkLines)
{
    // createEventLog replaces the old content with the header; each append adds one GBK line
    // ending in CRLF.
    writeFile(path("RZ.DAT"), "old content\r\n");
    ASSERT_TRUE(createEventLog());
    ASSERT_TRUE(appendEventLog(QStringLiteral("代理器断线，等10几秒后重新连接。")));
    ASSERT_TRUE(appendEventLog(QStringLiteral("second")));
    EXPECT_EQ(readAll(path("RZ.DAT")),
              toGbk(QStringLiteral("**********日志文件***************\r\n代理器断线，等10几秒后重新连接。\r\nsecond\r\n")));
}

TEST_F(FolderTest, NotifyOrLogGoesToTheLogOnlyWhileBusyAndDisabled)
{
    ASSERT_TRUE(createEventLog());
    ClientUi &ui = services().ui();
    // status, enabled and marks are references into the screen, so each case's assignments change
    // what notifyOrLog sees.
    qvtest::StatusView screen(ui.mainStatus);   // the main window
    QString &status = screen.text;
    bool &enabled = screen.enabled;
    int &marks = screen.logUnread;
    struct Case {
        QString status;
        bool enabled;
        bool toLog;
    } cases[] = {
        {QString(), true, false},
        {QStringLiteral(">正在传送"), true, false},
        {QStringLiteral("空闲"), false, false},
        {QStringLiteral(">正在传送"), false, true},
    };
    // A message goes to the log, with one unread mark, only when the status starts with '>' and
    // the window is disabled. In every other case, including an idle status with the window
    // disabled, it shows one box.
    for (const Case &c : cases) {
        status = c.status;
        enabled = c.enabled;
        boxes.clear();
        marks = 0;
        const QByteArray before = readAll(path("RZ.DAT"));
        ui.notifyOrLog(QStringLiteral("消息"));
        // Whether a line was logged is judged only by whether the log file grew.
        const bool logged = readAll(path("RZ.DAT")).size() > before.size();
        EXPECT_EQ(logged, c.toLog) << c.status.toStdString();
        EXPECT_EQ(marks, c.toLog ? 1 : 0);
        EXPECT_EQ(boxes.size(), c.toLog ? 0 : 1);
    }
    // The lighter form writes the status line instead of a box.
    status = QStringLiteral("idle");
    boxes.clear();
    // The window is still disabled from the last case. An idle status line is overwritten with the
    // text, while the busy ">busy" line is kept and the text is appended to the log instead.
    ui.notifyOrStatus(QStringLiteral("状态"));
    EXPECT_EQ(status, QStringLiteral("状态"));
    EXPECT_TRUE(boxes.isEmpty());
    status = QStringLiteral(">busy");
    ui.notifyOrStatus(QStringLiteral("记录"));
    EXPECT_EQ(status, QStringLiteral(">busy"));
    EXPECT_TRUE(readAll(path("RZ.DAT")).endsWith(toGbk(QStringLiteral("记录\r\n"))));
}

// --- single instance ------------------------------------------------------------

TEST_F(FolderTest, SecondCopyLeavesTheFirstCopysLogUntouched)
{
    writeFile(path("RZ.DAT"), "first copy's log\r\n");
    // Another QLockFile holds the lock name first, so start-up stops as a second copy, shows one
    // box and leaves RZ.DAT unchanged.
    QLockFile other(path(".qelvara.lock"));
    ASSERT_TRUE(other.tryLock(0));
    EXPECT_EQ(runStartupSequence(services(), {}), kExitSecondCopy);
    EXPECT_EQ(boxes, QStringList{QStringLiteral("已在运行了!")});
    EXPECT_EQ(readAll(path("RZ.DAT")), QByteArray("first copy's log\r\n"));
    other.unlock();
    // Once the other lock is released, the first take succeeds and a second take in the same
    // process fails; TearDown then releases the lock.
    EXPECT_TRUE(takeInstanceLock(dir.path()));
    EXPECT_FALSE(takeInstanceLock(dir.path()));
}

TEST_F(FolderTest, MissingUseDlEndsStartUpWithItsMessage)
{
    // Without useDL.DAT, start-up shows the Missing text as its only box, after writing the log
    // header.
    EXPECT_EQ(runStartupSequence(services(), {}), kExitBadInstall);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.at(0), useDlErrorText(UseDlStatus::Missing));
    // The log was created before the message.
    EXPECT_TRUE(readAll(path("RZ.DAT")).startsWith(toGbk(eventLogHeader())));
}

TEST_F(FolderTest, MissingDatabaseEndsStartUpWithTheStoreMessage)
{
    // With a valid useDL.DAT but no database, the single box names DATA.LDA, and LDSYS.DAT has not
    // been written.
    writeFile(path("useDL.DAT"), "a\r\nb\r\n127.0.0.1\r\n");
    EXPECT_EQ(runStartupSequence(services(), {}), kExitBadInstall);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.at(0).contains(QStringLiteral("DATA.LDA"))) << boxes.at(0).toStdString();
    // Nothing was half-written: no identity file yet.
    EXPECT_FALSE(QFile::exists(path("LDSYS.DAT")));
}
