/*
 * Builds a complete installation folder and prepares the per-user copy of one. installTo checks
 * that the target is absent or empty, has build fill a hidden sibling folder, then renames that
 * folder onto the target. build writes the settings, the site code file, the data folders, the
 * database files with their rows, pictures, texts and qelvara.ini. Each database file is filled by
 * withDb on its own connection and transaction, with addRows doing the inserts.
 * ensureUserInstallation copies a template folder that passes checkStore, or otherwise calls
 * installTo with default options.
 */
#include "store/install.h"

#include "platform/paths.h"
#include "platform/settings.h"
#include "store/assets.h"
#include "store/db.h"
#include "store/keyed.h"
#include "store/schema.h"
#include "store/sitecode.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

namespace qv {

namespace {

// The folders that build creates and that ensureDataFolders restores.
const char *const kDataFolders[] = {"kdat1", "kdat2", "savet", "myfile", "XINXIDAT", "pic"};

// Stores text in *error when error is given and always returns false, so callers can write "return
// fail(...)".
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Stored file names use backslashes; for example "pic\\D_ka.LAd" becomes "<folder>/pic/D_ka.LAd".
QString localPath(const QString &folder, const QString &systemName)
{
    QString rel = systemName;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir(folder).filePath(rel);
}

// Creates missing parent folders first. A private file ends up readable and writable by its owner
// only; a failure to set those permissions is ignored.
bool writeFile(const QString &path, const QByteArray &data, bool privateFile, QString *error)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return fail(error, QStringLiteral("cannot create folder for ") + path);
    // The whole folder is renamed into place at the end, so a plain write
    // is enough here.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(error, QStringLiteral("cannot write ") + path + QStringLiteral(": ") + f.errorString());
    if (f.write(data) != data.size() || !f.flush())
        return fail(error, QStringLiteral("cannot write ") + path + QStringLiteral(": ") + f.errorString());
    f.close();
    if (privateFile)
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

// "host[:port][/path]" -> host[/path] and port.
void splitHostPort(const QString &in, QString *hostPath, int *port)
{
    // Only the part before the first slash can hold a port, so "host:8080/site" gives "host/site"
    // and 8080.
    const int slash = int(in.indexOf(QLatin1Char('/')));
    QString host = slash < 0 ? in : in.left(slash);
    const QString path = slash < 0 ? QString() : in.mid(slash);
    const int colon = int(host.lastIndexOf(QLatin1Char(':')));
    // colon > 0 leaves a leading ":80" alone, and a host with two or more colons (an IPv6 form) is
    // never split. A port outside 1..65535 or a non-number, as in "host:99999", leaves both the
    // text and *port unchanged.
    if (colon > 0 && host.count(QLatin1Char(':')) == 1) {
        bool ok = false;
        const int p = host.mid(colon + 1).toInt(&ok);
        if (ok && p > 0 && p < 65536) {
            *port = p;
            host = host.left(colon);
        }
    }
    *hostPath = host + path;
}

// "example.org/site" gives "example.org"; text without a slash is returned whole.
QString hostOnly(const QString &htm)
{
    const int slash = int(htm.indexOf(QLatin1Char('/')));
    return slash < 0 ? htm : htm.left(slash);
}

// Runs fn on a private connection to a database file of the folder being
// built, inside one transaction.
template<typename Fn>
bool withDb(const QString &path, QString *error, Fn &&fn)
{
    // A UUID in the connection name keeps every call's connection apart from every other open
    // connection.
    const QString conn = QStringLiteral("qv-install-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool ok = false;
    {
        QString err;
        QSqlDatabase db = openDbPath(path, conn, false, &err);
        if (!db.isOpen()) {
            closeConnection(conn);
            return fail(error, err);
        }
        QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous=OFF"));
        db.transaction();
        ok = fn(db, &err);
        if (ok)
            ok = db.commit();
        else
            db.rollback();
        // The error is the callback's text, or the file path when the callback or the commit
        // failed without one.
        if (!ok && error)
            *error = err.isEmpty() ? path : err;
    }
    // The inner block has ended, so no QSqlDatabase handle to the connection is still alive when
    // it is closed.
    closeConnection(conn);
    return ok;
}

// Inserts every row of values with a single prepared statement. Column i binds row[i], a short row
// gets QString() for its missing columns, and values beyond cols are ignored. Stops at the first
// failed insert; the caller's transaction then rolls back every row.
bool addRows(QSqlDatabase db, const QString &table, const QStringList &cols, const QList<QStringList> &values,
             QString *err)
{
    QStringList marks;
    for (int i = 0; i < cols.size(); ++i)
        marks << QStringLiteral("?");
    QSqlQuery q(db);
    QStringList quoted;
    for (const QString &c : cols)
        quoted << QLatin1Char('"') + c + QLatin1Char('"');
    // Table and column names go into the text between double quotes, while the values are bound as
    // placeholders.
    if (!q.prepare(QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)")
                       .arg(table, quoted.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")))))
        return fail(err, table);
    for (const QStringList &row : values) {
        for (int i = 0; i < cols.size(); ++i)
            q.bindValue(i, i < row.size() ? row.at(i) : QString());
        if (!q.exec())
            return fail(err, table + QStringLiteral(": insert failed"));
    }
    return true;
}

// Fills root, which is expected to be the temporary folder, and stops at the first failure. The
// site code is checked before anything is written.
bool build(const QString &root, const InstallOptions &optIn, QString *error)
{
    InstallOptions opt = optIn;
    const bool loopback = !opt.loopbackAddress.isEmpty();

    // Settings of the new installation.
    Settings s = Settings::defaults();
    QString htm = opt.homeHost;
    int port = opt.homePort;
    if (htm.isEmpty())
        htm = loopback ? QStringLiteral("127.0.0.1") : QString::fromLatin1(kMakerHost);
    // A port written in the host text overrides homePort: homeHost "host:2121" with homePort 80
    // gives port 2121.
    splitHostPort(htm, &htm, &port);
    if (port > 0)
        s.homePort = port;
    if (loopback) {
        s.ownAddress = opt.loopbackAddress;
        s.bindAddress = opt.loopbackAddress;
        s.scanRanges = opt.scanRanges.isEmpty() ? QStringList{QStringLiteral("127.0.0.1-127.0.0.254")} : opt.scanRanges;
    } else if (!opt.scanRanges.isEmpty()) {
        s.scanRanges = opt.scanRanges;
    }
    const QString siteCode = opt.siteCode.isEmpty() ? settings().siteCode : opt.siteCode;
    // The FTP host is opt.ftpHost when given, otherwise the home host without its path when
    // loopback or homeHost is set, otherwise the default boardFtpHost.
    const QString ftpHost = !opt.ftpHost.isEmpty() ? opt.ftpHost : (loopback || !opt.homeHost.isEmpty() ? hostOnly(htm) : s.boardFtpHost);
    const QString ftpUser = opt.ftpUser.isEmpty() ? QStringLiteral("QVFTP01") : opt.ftpUser;
    const QString probeHost = opt.probeHost.isEmpty() ? hostOnly(htm) : opt.probeHost;
    if (loopback) {
        s.boardFtpHost = hostOnly(htm);
        s.smtpHost = hostOnly(htm);
    }
    if (opt.ftpPort > 0) {
        s.ftpPort = opt.ftpPort;
        s.boardFtpPort = opt.ftpPort;
    }
    if (opt.smtpPort > 0)
        s.smtpPort = opt.smtpPort;

    // An empty result means the site code cannot be placed at siteCodePositions, so the build
    // stops before any folder exists.
    const QByteArray code = makeSiteCodeFile(siteCode, s.siteCodePositions);
    if (code.isEmpty())
        return fail(error, QStringLiteral("the site code does not fit the site code positions"));

    // Folders.
    for (const char *f : kDataFolders)
        if (!QDir(root).mkpath(QLatin1String(f)))
            return fail(error, QStringLiteral("cannot create folder ") + QLatin1String(f));
    for (const char *f : {"pic/ka", "pic/tb", "html"})
        if (!QDir(root).mkpath(QLatin1String(f)))
            return fail(error, QStringLiteral("cannot create folder ") + QLatin1String(f));

    // Database files and their schema.
    for (const QString &file : storeDbFiles())
        if (!createDbFile(localPath(root, file), file, error))
            return false;

    // START: two rows.
    if (!withDb(localPath(root, QStringLiteral("STRSYS.LDA")), error, [](QSqlDatabase db, QString *err) {
            // Two "NN" rows in the column "start".
            return addRows(db, QStringLiteral("START"), {QStringLiteral("start")}, {{QStringLiteral("NN")}, {QStringLiteral("NN")}}, err);
        }))
        return false;

    // ZHFP: extra rows first, then one row per account prefix.
    QList<QStringList> zhfp;
    for (const QString &line : opt.extraZhfpRows) {
        QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            continue;
        // Missing fields are filled from the end of the row, in order: htm, zhftp, uftp. For
        // example "A1* host" becomes {"A1*", "host", ftpHost, ftpUser}, and "A1*" alone first gets
        // htm. Fields past the fourth are dropped.
        while (parts.size() < 4)
            parts << (parts.size() == 2 ? ftpHost : parts.size() == 3 ? ftpUser : htm);
        zhfp << parts.mid(0, 4);
    }
    const QString alnum = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    const QString digits = QStringLiteral("0123456789");
    const QString second = opt.fullZhfp ? alnum : digits;
    // Small builds 36·10·10·10 = 36,000 rows such as "A012*", and full builds 36·36·10·10 =
    // 129,600 rows. All of them follow the extra rows in the table.
    for (QChar a : alnum)
        for (QChar b : second)
            for (QChar c : digits)
                for (QChar d : digits)
                    zhfp << QStringList{QString(a) + b + c + d + QLatin1Char('*'), htm, ftpHost, ftpUser};
    if (!withDb(localPath(root, QStringLiteral("zhfp.LDA")), error, [&](QSqlDatabase db, QString *err) {
            return addRows(db, QStringLiteral("ZHFP"), {QStringLiteral("zh"), QStringLiteral("htm"), QStringLiteral("zhftp"), QStringLiteral("uftp")}, zhfp, err);
        }))
        return false;

    // Pictures and their catalogues.
    QList<assets::CatalogRow> cards, icons;
    // pictures() also fills the card and icon catalogues, which go into D_ka.LAd and D_pic.LAd
    // below.
    for (const assets::File &f : assets::pictures(&cards, &icons))
        if (!writeFile(QDir(root).filePath(f.path), f.data, false, error))
            return false;
    QList<QStringList> cardRows, iconRows;
    for (const auto &r : cards)
        cardRows << QStringList{r.laixin, r.nameF};
    for (const auto &r : icons)
        iconRows << QStringList{r.laixin, r.nameF, r.sayT};
    if (!withDb(localPath(root, QStringLiteral("pic\\D_ka.LAd")), error, [&](QSqlDatabase db, QString *err) {
            return addRows(db, QStringLiteral("kadata"), {QStringLiteral("laixin"), QStringLiteral("name_F")}, cardRows, err);
        }))
        return false;
    if (!withDb(localPath(root, QStringLiteral("pic\\D_pic.LAd")), error, [&](QSqlDatabase db, QString *err) {
            return addRows(db, QStringLiteral("picdata"), {QStringLiteral("laixin"), QStringLiteral("name_F"), QStringLiteral("say_T")}, iconRows, err);
        }))
        return false;

    // Site access code.
    if (!writeFile(localPath(root, QLatin1String(kSiteCodeFile)), code, true, error))
        return false;

    // useDL.DAT: two free lines, then the probe host.
    if (!writeFile(localPath(root, QLatin1String(shipped::kUseDl)),
                   assets::gbkLines({QStringLiteral("Qelvara 网络连接测试"), QStringLiteral("第三行是测试主机"), probeHost}), false, error))
        return false;

    // Texts and pages.
    for (const assets::File &f : assets::texts())
        if (!writeFile(QDir(root).filePath(f.path), f.data, false, error))
            return false;

    // Settings.
    if (!saveSettings(root, s))
        return fail(error, QStringLiteral("cannot write qelvara.ini"));
    // The settings file is made owner-only, like the site code file; the result is not checked.
    QFile::setPermissions(QDir(root).filePath(QStringLiteral("qelvara.ini")), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // Leave nothing of the databases' write-ahead logs behind.
    for (const QString &file : storeDbFiles()) {
        // Each database's "-wal" and "-shm" side files are deleted if present.
        const QString p = localPath(root, file);
        QFile::remove(p + QStringLiteral("-wal"));
        QFile::remove(p + QStringLiteral("-shm"));
    }
    return true;
}

} // namespace

// On any failure the temporary folder is removed and the target is left as it was.
bool installTo(const QString &dir, const InstallOptions &opt, QString *error)
{
    if (dir.isEmpty())
        return fail(error, QStringLiteral("no installation folder given"));
    // The path is made absolute and cleaned, so a trailing slash or ".." cannot change the file
    // name used for the sibling.
    const QFileInfo target(QDir::cleanPath(QDir(dir).absolutePath()));
    const QString targetPath = target.absoluteFilePath();
    if (target.exists()) {
        if (!target.isDir())
            return fail(error, targetPath + QStringLiteral(" exists and is not a folder"));
        if (!QDir(targetPath).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            return fail(error, targetPath + QStringLiteral(" exists and is not empty"));
    }
    const QString parent = target.absolutePath();
    if (!QDir().mkpath(parent))
        return fail(error, QStringLiteral("cannot create folder ") + parent);
    // The temporary folder is ".<name>.install-" followed by 12 hex digits of a new UUID. It sits
    // in the same parent, so the final rename stays on one file system.
    const QString tmp = QDir(parent).filePath(QStringLiteral(".") + target.fileName() + QStringLiteral(".install-")
                                              + QUuid::createUuid().toString(QUuid::Id128).left(12));
    if (!QDir().mkpath(tmp))
        return fail(error, QStringLiteral("cannot create folder ") + tmp);
    QString err;
    if (!build(tmp, opt, &err)) {
        QDir(tmp).removeRecursively();
        return fail(error, err);
    }
    // The target was checked to be empty, so rmdir clears the way for the rename.
    if (target.exists())
        QDir().rmdir(targetPath);
    if (!QDir().rename(tmp, targetPath)) {
        QDir(tmp).removeRecursively();
        return fail(error, QStringLiteral("cannot rename ") + tmp + QStringLiteral(" to ") + targetPath);
    }
    return true;
}

bool ensureDataFolders(const QString &folderIn)
{
    // Which folder installFolder() returns is decided elsewhere.
    const QString folder = folderIn.isEmpty() ? installFolder() : folderIn;
    bool ok = true;
    for (const char *f : kDataFolders) {
        // An existing folder of the same name in another case counts.
        const QDir d(folder);
        // The exact name is tried first, then a case-insensitive scan, so an existing "KDAT1"
        // satisfies "kdat1". A failed mkpath makes the result false but does not stop the
        // remaining folders.
        bool found = d.exists(QLatin1String(f));
        if (!found) {
            for (const QString &e : d.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                if (e.compare(QLatin1String(f), Qt::CaseInsensitive) == 0)
                    found = true;
        }
        if (!found && !d.mkpath(QLatin1String(f)))
            ok = false;
    }
    return ok;
}

// Copies files and folders under from, hidden ones included, into to, keeping their relative
// paths. Stops at the first folder or file it cannot create.
static bool copyTree(const QString &from, const QString &to, QString *error)
{
    QDir src(from);
    if (!QDir().mkpath(to))
        return fail(error, QStringLiteral("cannot create folder ") + to);
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QFileInfo fi = it.fileInfo();
        // Gives the entry's path under to, relative to from.
        const QString dest = QDir(to).filePath(src.relativeFilePath(p));
        if (fi.isDir()) {
            if (!QDir().mkpath(dest))
                return fail(error, QStringLiteral("cannot create folder ") + dest);
        } else {
            QDir().mkpath(QFileInfo(dest).absolutePath());
            if (!QFile::copy(p, dest))
                return fail(error, QStringLiteral("cannot copy ") + p);
            // The user's copy is the user's alone, whatever the template's modes.
            QFile::setPermissions(dest, QFile::ReadOwner | QFile::WriteOwner);
        }
    }
    return true;
}

QString ensureUserInstallation(const QString &templateDir, QString *error)
{
    // An empty location means the platform gives no per-user data folder.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (folder.isEmpty()) {
        fail(error, QStringLiteral("no per-user data folder"));
        return QString();
    }
    const QDir d(folder);
    // A folder that exists but is empty counts as not installed and is filled below.
    if (d.exists() && !d.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        return folder; // already there; checkStore() tells whether it is whole
    // A template is used only when checkStore accepts it; otherwise the folder is installed from
    // scratch.
    if (!templateDir.isEmpty() && checkStore(templateDir).ok) {
        const QFileInfo target(folder);
        const QString tmp = QDir(target.absolutePath()).filePath(QStringLiteral(".") + target.fileName() + QStringLiteral(".install-")
                                                                  + QUuid::createUuid().toString(QUuid::Id128).left(12));
        QString err;
        if (!copyTree(templateDir, tmp, &err)) {
            QDir(tmp).removeRecursively();
            fail(error, err);
            return QString();
        }
        // Removes an empty folder left at the target so the rename can take its place.
        if (d.exists())
            QDir().rmdir(folder);
        if (!QDir().rename(tmp, folder)) {
            QDir(tmp).removeRecursively();
            fail(error, QStringLiteral("cannot rename ") + tmp + QStringLiteral(" to ") + folder);
            return QString();
        }
        return folder;
    }
    // installTo accepts a target that is absent or empty, which is always the case here.
    if (!installTo(folder, InstallOptions(), error))
        return QString();
    return folder;
}

} // namespace qv
