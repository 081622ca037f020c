/*
 * Checks the installer and the store it produces. One loopback installation is built for the whole
 * Installed suite and checked for every expected table, column type and owner-only permission, and
 * for its shipped catalogue rows, pictures and help text. The same suite also checks useDL.DAT,
 * the site code in zhfpp.lda and the settings read back. The standalone tests install into their
 * own temporary folders: refusal and rollback, checkStore's first fault, start-up preparation of
 * per-run data, BMP encoding, opening without creating files, and the per-user folder under
 * XDG_DATA_HOME. Tests that change the install folder or the environment put them back before they
 * end.
 */
#include "platform/gbk.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "store/bmp.h"
#include "store/db.h"
#include "store/install.h"
#include "store/keyed.h"
#include "store/prepare.h"
#include "store/schema.h"
#include "store/sitecode.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qv;

namespace {

// The tables and columns the program relies on, written out independently
// of the schema code. "I" marks an integer column.
struct Expected { const char *file; const char *table; const char *columns; };
const Expected kExpected[] = {
    {"DATA.LDA", "DATA_F", "MYZH zh YHM IP BZ LX NL DZ LP DH XCW"},
    {"DATA.LDA", "DATA_ALL", "IP_ID Name user_ID Start_No:I Play_Type:I UP_Time:I up_send:I Player BZ"},
    {"DATA.LDA", "DATA_ALL1", "IP S_IP"},
    {"DATA.LDA", "DATA_DSRV", "IP_ID Name user_ID BZ UP_TIME"},
    {"DATA.LDA", "DSRV_C", "D_ZH D_Name IP D_Dizi NS"},
    {"DATA.LDA", "XINYONG", "zh Name"},
    {"STRSYS.LDA", "START", "start"},
    {"STRSYSU.LDA", "SYSUSE", "zh YHM yhmm LX lxm NL DZ LP DH XCW"},
    {"zhfp.LDA", "ZHFP", "zh htm zhftp uftp"},
    {"pic/D_pic.LAd", "picdata", "laixin name_F say_T"},
    {"pic/D_ka.LAd", "kadata", "laixin name_F"},
};

// Stored paths use backslashes. Turning them into forward slashes lets QDir join them, so
// pic\ka\x.bmp becomes pic/ka/x.bmp.
QString nativeName(const QString &systemPath)
{
    QString p = systemPath;
    return p.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

class Installed : public ::testing::Test {
protected:
    // The installation is done once for the whole suite. Its result and error are kept in statics,
    // and each test's SetUp asserts them, so a failed install fails every test with the
    // installer's message.
    static void SetUpTestSuite()
    {
        tmp = new QTemporaryDir;
        folder = tmp->filePath("inst");
        InstallOptions opt;
        opt.loopbackAddress = "127.0.0.2";
        opt.homeHost = "127.0.0.1:18080";
        // The probe host carries spaces on both sides. The useDL.DAT check trims its line before
        // comparing.
        opt.probeHost = " 127.0.0.1 ";
        opt.extraZhfpRows = {"9876X 10.9.9.9"}; // comes first and shadows the generated "9876*"
        QString err;
        ok = installTo(folder, opt, &err);
        error = err;
    }
    static void TearDownTestSuite()
    {
        // Connections are closed before the temporary folder is deleted, so none still points into
        // the removed files.
        closeAllDbs();
        delete tmp;
    }
    void SetUp() override { ASSERT_TRUE(ok) << error.toStdString(); }
    void TearDown() override { closeAllDbs(); }
    // Opens a file relative to the suite's installation folder, under the given connection name.
    static QSqlDatabase open(const QString &file, const QString &conn)
    {
        return openDbPath(QDir(folder).filePath(file), conn);
    }
    static inline QTemporaryDir *tmp = nullptr;
    static inline QString folder;
    static inline bool ok = false;
    static inline QString error;
};

TEST_F(Installed, EveryTableAndColumnWithItsType)
{
    for (const Expected &e : kExpected) {
        // Each table reuses the t-schema name. The handle is dropped again before closeConnection,
        // so no copy of that connection is left open.
        QSqlDatabase db = open(QLatin1String(e.file), "t-schema");
        ASSERT_TRUE(db.isOpen()) << e.file;
        QMap<QString, QString> types;
        {
            QSqlQuery q(db);
            // Each row of table_info gives the column name in field 1 and the declared type in
            // field 2.
            ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA table_info(\"%1\")").arg(QLatin1String(e.table))));
            while (q.next())
                types.insert(q.value(1).toString(), q.value(2).toString());
        }
        for (const QString &spec : QString::fromLatin1(e.columns).split(' ')) {
            const QString name = spec.section(':', 0, 0);
            const bool integer = spec.endsWith(":I");
            ASSERT_TRUE(types.contains(name)) << e.table << "." << name.toStdString();
            EXPECT_EQ(types.value(name), integer ? QStringLiteral("INTEGER") : QStringLiteral("TEXT")) << name.toStdString();
        }
        db = QSqlDatabase();
        closeConnection("t-schema");
        const QFileInfo fi(QDir(folder).filePath(QLatin1String(e.file)));
        // None of the group or other read and write bits may be set, so every store file is
        // owner-only.
        EXPECT_EQ(fi.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
                  QFileDevice::Permissions()) << e.file;
    }
    // checkStore must agree with the independent list above.
    EXPECT_TRUE(checkStore(folder).ok) << checkStore(folder).detail.toStdString();
}

TEST_F(Installed, ShippedRowsAndFiles)
{
    // ZHFP points at the home host; the port is a setting.
    QSqlDatabase z = open("zhfp.LDA", "t-zhfp");
    // Account keys of different forms each find a row whose hosts are the home host without its
    // port. The port 18080 shows up in the settings instead.
    for (const char *account : {"12345", "A0001", "Z9999", "00000"}) {
        const auto r = findZhfp(z, QLatin1String(account));
        ASSERT_TRUE(r.has_value()) << account;
        EXPECT_EQ(r->htm, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(r->zhftp, QStringLiteral("127.0.0.1"));
        EXPECT_FALSE(r->uftp.isEmpty());
    }
    EXPECT_FALSE(findZhfp(z, "98765").has_value()); // shadowed by the extra row
    EXPECT_TRUE(findZhfp(z, "98775").has_value());
    EXPECT_FALSE(findZhfp(z, "ZZZZ1").has_value()); // no row for this prefix
    z = QSqlDatabase();

    QSqlDatabase s = open("STRSYS.LDA", "t-start");
    // Start-up preparation relies on the first two START rows.
    EXPECT_GE(rowCount(s, "START"), 2);
    s = QSqlDatabase();

    // Catalogues: every picture exists; categories are those the windows offer.
    const QStringList cardKinds{"情感", "生日", "新年", "圣诞"};
    const QStringList iconKinds{"男脸谱", "男动作", "女脸谱", "女动作", "交流", "礼物", "花"};
    QSqlDatabase ka = open("pic/D_ka.LAd", "t-ka");
    const auto cards = rows(ka, "kadata");
    EXPECT_GT(cards.size(), 12); // more than one page
    // Each card's category must be one the windows offer. Its stored path must use backslashes and
    // must lead to a file that parses as a BMP.
    for (const QVariantMap &r : cards) {
        EXPECT_TRUE(cardKinds.contains(r.value("laixin").toString()));
        EXPECT_TRUE(r.value("name_F").toString().contains('\\'));
        QFile f(QDir(folder).filePath(nativeName(r.value("name_F").toString())));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
        int w = 0, h = 0, bpp = 0;
        EXPECT_TRUE(bmp::readBmp(f.readAll(), &w, &h, &bpp));
    }
    QSqlDatabase pic = open("pic/D_pic.LAd", "t-pic");
    const auto icons = rows(pic, "picdata");
    EXPECT_GT(icons.size(), 12);
    QStringList seen;
    for (const QVariantMap &r : icons) {
        seen << r.value("laixin").toString();
        EXPECT_FALSE(r.value("say_T").toString().isEmpty());
        EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(nativeName(r.value("name_F").toString()))));
    }
    for (const QString &k : iconKinds)
        EXPECT_TRUE(seen.contains(k)) << k.toStdString();

    // The background window's picture: 8-bit, key colour in the first pixel
    // and elsewhere at the corners; a non-key blob inside.
    QFile shape(QDir(folder).filePath(nativeName(shipped::kShouf1Picture)));
    ASSERT_TRUE(shape.open(QIODevice::ReadOnly));
    int w = 0, h = 0, bpp = 0;
    QList<uint8_t> idx;
    ASSERT_TRUE(bmp::readBmp(shape.readAll(), &w, &h, &bpp, nullptr, &idx));
    EXPECT_EQ(bpp, 8);
    // idx holds one palette index per pixel. Index w - 1 + (h - 1) * w is the last pixel, and w /
    // 2 + (h / 2) * w is the middle one; for w 10 and h 4 these are 39 and 25.
    EXPECT_EQ(idx.at(0), idx.at(w - 1 + (h - 1) * w));
    EXPECT_NE(idx.at(0), idx.at(w / 2 + (h / 2) * w));
    // Each shipped file must exist and be non-empty.
    for (const char *f : {shipped::kIndicator1, shipped::kIndicator2, shipped::kSplashPicture, shipped::kBubblePicture,
                          shipped::kWindowIcon, shipped::kHelp1Text, shipped::kHelp2Text, shipped::kLawText,
                          shipped::kWelcomePage, shipped::kWelcomePage98, shipped::kDownloadPage})
        EXPECT_TRUE(QFileInfo(QDir(folder).filePath(nativeName(f))).size() > 0) << f;

    // Help text in GBK with CRLF.
    QFile help(QDir(folder).filePath(shipped::kHelp2Text));
    ASSERT_TRUE(help.open(QIODevice::ReadOnly));
    // The help file is read as raw bytes, so the CRLF check sees the line ends exactly as they
    // were written.
    const QByteArray helpBytes = help.readAll();
    EXPECT_TRUE(helpBytes.contains("\r\n"));
    EXPECT_TRUE(fromGbk(helpBytes).contains(QStringLiteral("一、硬件环境")));

    // useDL.DAT: third line the probe host.
    QFile use(QDir(folder).filePath("useDL.DAT"));
    ASSERT_TRUE(use.open(QIODevice::ReadOnly));
    // Trimming drops a trailing carriage return and the spaces given in the probe host option.
    const QList<QByteArray> lines = use.readAll().split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.at(2).trimmed(), QByteArray("127.0.0.1"));

    // These data folders must exist as folders right after installation.
    for (const char *d : {"kdat1", "kdat2", "savet", "myfile", "XINXIDAT", "pic"})
        EXPECT_TRUE(QFileInfo(QDir(folder).filePath(d)).isDir()) << d;
}

TEST_F(Installed, SiteCodeAndSettingsReadBack)
{
    // The code is taken from the bytes of zhfpp.lda at the default positions. It must equal the
    // default site code and be 6 characters long.
    const QString code = siteCodeFromFile(QDir(folder).filePath("zhfpp.lda"), Settings::defaults().siteCodePositions);
    EXPECT_EQ(code, Settings::defaults().siteCode);
    EXPECT_EQ(code.size(), 6);
    // Unsorted positions read the same bytes in ascending order.
    QList<int> shuffled = Settings::defaults().siteCodePositions;
    std::reverse(shuffled.begin(), shuffled.end());
    EXPECT_EQ(siteCodeFromFile(QDir(folder).filePath("zhfpp.lda"), shuffled), code);
    // A position past the end of the file gives an empty code rather than a partial one.
    EXPECT_TRUE(siteCodeFromFile(QDir(folder).filePath("zhfpp.lda"), {1, 2, 3, 4, 5, 100000}).isEmpty());
    EXPECT_FALSE(QFileInfo(QDir(folder).filePath("zhfpp.lda")).permissions() & QFileDevice::ReadOther);

    bool loaded = false;
    // homePort comes from the port of the home host option. The own and bind addresses come from
    // the loopback address option.
    const Settings s = loadSettings(folder, &loaded);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(s.homePort, 18080);
    EXPECT_EQ(s.ownAddress, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(s.bindAddress, QStringLiteral("127.0.0.2"));
    // The scan range covers .1 to .254 of the loopback network.
    EXPECT_EQ(s.scanRanges, QStringList{"127.0.0.1-127.0.0.254"});
    // Nothing of a loopback installation points off the loopback network.
    EXPECT_EQ(s.boardFtpHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(s.smtpHost, QStringLiteral("127.0.0.1"));
    QFile ini(QDir(folder).filePath("qelvara.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_FALSE(ini.readAll().contains(code.toLatin1())); // the code is kept only in zhfpp.lda
}

TEST(Install, RefusesANonEmptyFolderAndLeavesNothingBehind)
{
    QTemporaryDir tmp;
    const QString target = tmp.filePath("busy");
    ASSERT_TRUE(QDir().mkpath(target));
    QFile keep(QDir(target).filePath("keep.txt"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("mine");
    keep.close();
    QString err;
    // The target already holds keep.txt, so installation fails with an error. The folder must then
    // still hold only that file.
    EXPECT_FALSE(installTo(target, InstallOptions(), &err));
    EXPECT_FALSE(err.isEmpty());
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"keep.txt"});
    // A site code that cannot be written fails the whole installation.
    InstallOptions bad;
    // A site code that cannot be written makes installTo fail before any trace is left. The fresh
    // folder must not exist, and the parent, hidden entries included, must hold only busy.
    bad.siteCode = "TOO-LONG-CODE";
    EXPECT_FALSE(installTo(tmp.filePath("fresh"), bad, &err));
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("fresh")));
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"busy"});
}

TEST(Install, CheckStoreNamesWhatIsMissing)
{
    QTemporaryDir tmp;
    const QString f = tmp.filePath("inst");
    QString err;
    ASSERT_TRUE(installTo(f, InstallOptions(), &err)) << err.toStdString();
    ASSERT_TRUE(checkStore(f).ok);
    {
        // The block scope destroys the query and the handle before closeConnection runs.
        QSqlDatabase db = openDbPath(QDir(f).filePath("DATA.LDA"), "t-break");
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("ALTER TABLE DATA_F DROP COLUMN BZ"));
    }
    closeConnection("t-break");
    StoreCheck c = checkStore(f);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.file, QStringLiteral("DATA.LDA"));
    EXPECT_EQ(c.table, QStringLiteral("DATA_F"));
    EXPECT_EQ(c.column, QStringLiteral("BZ"));
    EXPECT_TRUE(c.message().contains(QStringLiteral("BZ")));

    {
        QSqlDatabase db = openDbPath(QDir(f).filePath("zhfp.LDA"), "t-break");
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("DROP TABLE ZHFP"));
    }
    closeConnection("t-break");
    ASSERT_TRUE(QFile::remove(QDir(f).filePath("pic/D_ka.LAd")));
    // Three faults are present at once: a column dropped from DATA_F, the ZHFP table dropped and
    // D_ka.LAd deleted. Only the DATA.LDA fault is reported.
    c = checkStore(f); // the first fault in file order
    EXPECT_EQ(c.file, QStringLiteral("DATA.LDA"));

    QTemporaryDir tmp2;
    const QString g = tmp2.filePath("inst");
    ASSERT_TRUE(installTo(g, InstallOptions(), &err));
    // Peers need the very same picture files under the same names.
    for (const char *sub : {"pic/ka", "pic/tb"}) {
        const QStringList names = QDir(QDir(f).filePath(sub)).entryList(QDir::Files);
        EXPECT_FALSE(names.isEmpty());
        EXPECT_EQ(names, QDir(QDir(g).filePath(sub)).entryList(QDir::Files));
        for (const QString &n : names) {
            QFile a(QDir(f).filePath(QString(sub) + "/" + n)), b(QDir(g).filePath(QString(sub) + "/" + n));
            ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
            EXPECT_EQ(a.readAll(), b.readAll()) << n.toStdString();
        }
    }
    ASSERT_TRUE(QFile::remove(QDir(g).filePath("pic/D_ka.LAd")));
    c = checkStore(g);
    // The missing file is named with a backslash separator, and the table is empty because no
    // table was reached.
    EXPECT_EQ(c.file, QStringLiteral("pic\\D_ka.LAd"));
    EXPECT_TRUE(c.table.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QDir(g).filePath("pic/D_ka.LAd"))); // checking never creates it
    // zhfpp.lda is removed and D_ka.LAd is replaced by 4096 bytes that are not a database. The
    // check must still fail, name D_ka.LAd and give a message.
    ASSERT_TRUE(QFile::remove(QDir(g).filePath("zhfpp.lda")));
    QFile junk(QDir(g).filePath("pic/D_ka.LAd"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'J'));
    junk.close();
    c = checkStore(g);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.file, QStringLiteral("pic\\D_ka.LAd"));
    EXPECT_FALSE(c.message().isEmpty());
}

// The data is seeded with friend rows that carry IP and BZ addresses, one DSRV_C row and every
// START row set to YY. kdat1 is removed, and then preparation and ensureDataFolders run.
TEST(Install, StartUpPreparationAndDataFolders)
{
    QTemporaryDir tmp;
    const QString f = tmp.filePath("inst");
    QString err;
    ASSERT_TRUE(installTo(f, InstallOptions(), &err)) << err.toStdString();
    const QString savedFolder = installFolder();
    setInstallFolder(f);
    {
        // dataDb and DbSession open files under the folder set with setInstallFolder, here the
        // fresh installation.
        QSqlDatabase db = dataDb();
        ASSERT_TRUE(db.isOpen());
        for (const char *friendAcct : {"F0001", "F0002"})
            ASSERT_TRUE(addRow(db, "DATA_F", {{"MYZH", "AAAAA"}, {"zh", friendAcct}, {"IP", "127.0.0.9"}, {"BZ", "127.0.0.8"}, {"YHM", "n"}}));
        ASSERT_TRUE(addRow(db, "DSRV_C", {{"D_ZH", "S0001"}, {"IP", "127.0.0.7"}}));
        DbSession s(DbFile::StrSys);
        ASSERT_TRUE(s.isOpen());
        QSqlQuery q(s.db());
        ASSERT_TRUE(q.exec("UPDATE START SET start = 'YY'"));
    }
    // rmdir removes only an empty folder. The check afterwards requires ensureDataFolders to leave
    // kdat1 in place.
    QDir(f).rmdir("kdat1");
    ASSERT_TRUE(prepareDatabasesForRun(&err)) << err.toStdString();
    ASSERT_TRUE(ensureDataFolders());
    {
        QSqlDatabase db = dataDb();
        // Preparation clears IP and BZ in every friend row but keeps the rows and their names. It
        // also empties DSRV_C.
        for (const QVariantMap &r : rows(db, "DATA_F")) {
            EXPECT_EQ(r.value("IP").toString(), QString());
            EXPECT_EQ(r.value("BZ").toString(), QString());
            EXPECT_EQ(r.value("YHM").toString(), QStringLiteral("n"));
        }
        EXPECT_EQ(rowCount(db, "DATA_F"), 2);
        EXPECT_EQ(rowCount(db, "DSRV_C"), 0);
        DbSession s(DbFile::StrSys);
        const auto start = rows(s.db(), "START");
        ASSERT_GE(start.size(), 2);
        // Only the first START row is reset, to NN; the second keeps YY.
        EXPECT_EQ(start.at(0).value("start").toString(), QStringLiteral("NN"));
        EXPECT_EQ(start.at(1).value("start").toString(), QStringLiteral("YY"));
    }
    EXPECT_TRUE(QFileInfo(QDir(f).filePath("kdat1")).isDir());

    // Another installation folder: the shared connection follows it.
    QTemporaryDir tmp2;
    const QString g = tmp2.filePath("inst");
    ASSERT_TRUE(installTo(g, InstallOptions(), &err));
    setInstallFolder(g);
    EXPECT_EQ(rowCount(dataDb(), "DATA_F"), 0);
    setInstallFolder(f);
    EXPECT_EQ(rowCount(dataDb(), "DATA_F"), 2);
    // The shared connections are closed and the saved folder is restored, so later tests see the
    // folder they started with.
    closeAllDbs();
    setInstallFolder(savedFolder);
}

// BMP rows are padded to multiples of 4 bytes. At 24 bits, widths 1, 3, 5 and 8 need 3, 9, 15 and
// 24 bytes, padded to 4, 12, 16 and 24. At 8 bits they need 1, 3, 5 and 8 bytes, padded to 4, 4, 8
// and 8.
TEST(Pictures, BmpRoundTripWithRowPadding)
{
    for (int w : {1, 3, 5, 8}) {
        // The canvas is filled with one colour, and two corner pixels are set so that a row or
        // column order mix-up would show.
        bmp::Canvas c(w, 3, {255, 0, 255});
        c.set(w - 1, 0, {1, 2, 3});
        c.set(0, 2, {200, 100, 50});
        for (bool eight : {true, false}) {
            int rw = 0, rh = 0, bpp = 0;
            QList<bmp::Rgb> px;
            QList<uint8_t> idx;
            ASSERT_TRUE(bmp::readBmp(eight ? c.toBmp8() : c.toBmp24(), &rw, &rh, &bpp, &px, &idx));
            EXPECT_EQ(rw, w);
            EXPECT_EQ(rh, 3);
            EXPECT_EQ(bpp, eight ? 8 : 24);
            ASSERT_EQ(px.size(), w * 3);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < w; ++x)
                    EXPECT_TRUE(px[y * w + x] == c.pixel(x, y)) << w << " " << x << "," << y;
            if (eight)
                EXPECT_EQ(idx.at(0), 0); // the top-left colour is palette entry 0
        }
    }
    // More than 256 colours: the nearest palette colour stands in.
    bmp::Canvas g(300, 2);
    for (int x = 0; x < 300; ++x)
        g.set(x, 1, {uint8_t(x % 256), uint8_t(x / 2), 7});
    QList<bmp::Rgb> px;
    int w = 0, h = 0, bpp = 0;
    ASSERT_TRUE(bmp::readBmp(g.toBmp8(), &w, &h, &bpp, &px));
    ASSERT_EQ(px.size(), 600);
    for (int x = 0; x < 300; ++x) {
        const bmp::Rgb want = g.pixel(x, 1), got = px[300 + x];
        // Each pixel may differ from its original by at most 80, summed over red and green.
        EXPECT_LE(std::abs(int(want.r) - int(got.r)) + std::abs(int(want.g) - int(got.g)), 80) << x;
    }
    // Data that starts with the BM signature but holds no valid header must be refused.
    EXPECT_FALSE(bmp::readBmp(QByteArray("BM not a picture"), &w, &h, &bpp));
}

TEST(Install, OpeningNeverCreatesAMissingFile)
{
    QTemporaryDir tmp;
    const QString savedFolder = installFolder();
    setInstallFolder(tmp.path());
    QString err;
    // The install folder is an empty directory, so opening the data file fails with an error that
    // names DATA.LDA.
    EXPECT_FALSE(openDb(DbFile::Data, QString(), &err).isOpen());
    EXPECT_TRUE(err.contains("DATA.LDA"));
    // The lookup, the session and the site code must all fail without creating anything, and the
    // folder must still be empty afterwards.
    EXPECT_FALSE(findZhfp("12345").has_value());
    DbSession s(DbFile::Ka);
    EXPECT_FALSE(s.isOpen());
    EXPECT_TRUE(QDir(tmp.path()).isEmpty());
    EXPECT_TRUE(siteCodeFromInstallation().isEmpty());
    setInstallFolder(savedFolder);
}

TEST(Install, PerUserFolderIsCreatedOnceFromTheTemplateOrAfresh)
{
    QTemporaryDir home;
    const QByteArray savedXdg = qgetenv("XDG_DATA_HOME");
    // XDG_DATA_HOME points at a temporary home. With the application name set, the per-user folder
    // is created under that home.
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    QCoreApplication::setApplicationName("qelvara");

    // A template installation with a marker file is copied as it is.
    QTemporaryDir tmp;
    const QString templ = tmp.filePath("template");
    QString err;
    ASSERT_TRUE(installTo(templ, InstallOptions(), &err)) << err.toStdString();
    QFile marker(QDir(templ).filePath("kdat1/marker.ka"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    // The first call copies the template as it is, marker included. The copy must pass checkStore
    // and keep DATA.LDA unreadable to others.
    const QString folder = ensureUserInstallation(templ, &err);
    ASSERT_FALSE(folder.isEmpty()) << err.toStdString();
    EXPECT_TRUE(folder.startsWith(home.path()));
    EXPECT_TRUE(checkStore(folder).ok);
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath("kdat1/marker.ka")));
    EXPECT_FALSE(QFileInfo(QDir(folder).filePath("DATA.LDA")).permissions() & QFileDevice::ReadOther);

    // The next run keeps what is there.
    QFile mine(QDir(folder).filePath("savet/AAAAA.TXT"));
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.close();
    // A second call returns the same folder and keeps the user's file.
    EXPECT_EQ(ensureUserInstallation(templ, &err), folder);
    EXPECT_TRUE(QFileInfo::exists(mine.fileName()));

    // Without a template the folder is installed afresh.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_EQ(ensureUserInstallation(QString(), &err), folder);
    EXPECT_TRUE(checkStore(folder).ok);
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("kdat1/marker.ka")));

    // XDG_DATA_HOME is restored, or unset again if it was unset before.
    if (savedXdg.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedXdg);
}

} // namespace
