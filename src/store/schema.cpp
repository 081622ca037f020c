/*
 * Defines the store's fixed schema, one entry per table with its database file and typed columns,
 * and the lookups that map names to the schema's spelling while ignoring case. createDbFile builds
 * or extends one database file from that list, checkStore verifies every listed file, table and
 * column and then requires the site-code file, and StoreCheck::message turns the first failure
 * into text for the user. Files and tables are handled in schema order, so the first problem in
 * that order is the one reported.
 */
#include "store/schema.h"

#include "platform/paths.h"
#include "store/db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace qv {

namespace {
// Column type flags, stored in ColumnDef::integer: false means TEXT, true means INTEGER.
constexpr bool T = false; // text
constexpr bool I = true;  // integer
} // namespace

// Built on first call and kept for the program's life, so tableDef can return pointers into it.
// Table lookup ignores file and case, so the first of two entries sharing a name ignoring case
// always wins. Backslashed file names are resolved by resolveIn.
const QList<TableDef> &storeSchema()
{
    static const QList<TableDef> schema = {
        {"DATA.LDA", "DATA_F",
         {{"MYZH", T}, {"zh", T}, {"YHM", T}, {"IP", T}, {"BZ", T}, {"LX", T}, {"NL", T}, {"DZ", T}, {"LP", T},
          {"DH", T}, {"XCW", T}}},
        {"DATA.LDA", "DATA_ALL",
         {{"IP_ID", T}, {"Name", T}, {"user_ID", T}, {"Start_No", I}, {"Play_Type", I}, {"UP_Time", I},
          {"up_send", I}, {"Player", T}, {"BZ", T}}},
        {"DATA.LDA", "DATA_ALL1", {{"IP", T}, {"S_IP", T}}},
        {"DATA.LDA", "DATA_DSRV", {{"IP_ID", T}, {"Name", T}, {"user_ID", T}, {"BZ", T}, {"UP_TIME", T}}},
        {"DATA.LDA", "DSRV_C", {{"D_ZH", T}, {"D_Name", T}, {"IP", T}, {"D_Dizi", T}, {"NS", T}}},
        {"DATA.LDA", "XINYONG", {{"zh", T}, {"Name", T}}},
        {"STRSYS.LDA", "START", {{"start", T}}},
        {"STRSYSU.LDA", "SYSUSE",
         {{"zh", T}, {"YHM", T}, {"yhmm", T}, {"LX", T}, {"lxm", T}, {"NL", T}, {"DZ", T}, {"LP", T}, {"DH", T},
          {"XCW", T}}},
        {"zhfp.LDA", "ZHFP", {{"zh", T}, {"htm", T}, {"zhftp", T}, {"uftp", T}}},
        {"pic\\D_pic.LAd", "picdata", {{"laixin", T}, {"name_F", T}, {"say_T", T}}},
        {"pic\\D_ka.LAd", "kadata", {{"laixin", T}, {"name_F", T}}},
    };
    return schema;
}

// Distinct file names in first-appearance order, compared exactly; this order drives checkStore.
QStringList storeDbFiles()
{
    QStringList files;
    for (const TableDef &t : storeSchema()) {
        const QString f = QString::fromLatin1(t.file);
        if (!files.contains(f))
            files << f;
    }
    return files;
}

// Linear search returning the first entry whose name equals the argument ignoring case.
const TableDef *tableDef(const QString &table)
{
    for (const TableDef &t : storeSchema())
        if (table.compare(QLatin1String(t.table), Qt::CaseInsensitive) == 0)
            return &t;
    return nullptr;
}

// Returns the schema spelling: ("data_f", "myzh") gives "MYZH". Empty when the table or the column
// is unknown.
QString columnName(const QString &table, const QString &column)
{
    const TableDef *t = tableDef(table);
    if (!t)
        return QString();
    for (const ColumnDef &c : t->columns)
        if (column.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(c.name);
    return QString();
}

// Doubles embedded quotes, so any name becomes a valid quoted SQLite identifier.
static QString quoteId(const QString &id)
{
    QString q = id;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Creates the folder and an empty file when needed and limits permissions to the owner. On a
// connection of its own it then, in one transaction, creates each of this file's tables that is
// absent and adds the columns an existing table lacks. Existing columns are matched by lowercase
// name and never altered or dropped. Any failure rolls back and reports the file name with the
// SQLite error.
bool createDbFile(const QString &path, const QString &file, QString *error)
{
    auto fail = [&](const QString &e) {
        if (error)
            *error = e;
        return false;
    };
    QFileInfo fi(path);
    if (!QDir().mkpath(fi.absolutePath()))
        return fail(QStringLiteral("cannot create folder ") + fi.absolutePath());
    if (!fi.exists()) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot create ") + path + QStringLiteral(": ") + f.errorString());
        f.close();
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // A UUID-based name keeps this connection apart from any other connection on the same file.
    const QString conn = QStringLiteral("qv-create-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool ok = true;
    QString err;
    {
        // Declared inside a block so this handle and its queries are gone before closeConnection
        // removes the connection.
        QSqlDatabase db = openDbPath(path, conn, true, &err);
        if (!db.isOpen()) {
            ok = false;
        } else {
            QSqlQuery q(db);
            q.exec(QStringLiteral("PRAGMA synchronous=OFF")); // a new file: nothing to lose yet
            // A failed switch to WAL marks the run failed; the loop below then stops at once and
            // the transaction is rolled back.
            if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL"))) {
                ok = false;
                err = q.lastError().text();
            }
            db.transaction();
            for (const TableDef &t : storeSchema()) {
                if (!ok)
                    break;
                // File names compare ignoring case here, while checkStore compares them exactly.
                if (file.compare(QLatin1String(t.file), Qt::CaseInsensitive) != 0)
                    continue;
                // Existing columns, if the table exists.
                QSet<QString> have;
                QSqlQuery info(db);
                info.exec(QStringLiteral("PRAGMA table_info(%1)").arg(quoteId(QLatin1String(t.table))));
                while (info.next())
                    have.insert(info.value(1).toString().toLower());
                info.finish();
                if (have.isEmpty()) {
                    QStringList cols;
                    for (const ColumnDef &c : t.columns)
                        cols << quoteId(QLatin1String(c.name)) + (c.integer ? QStringLiteral(" INTEGER") : QStringLiteral(" TEXT"));
                    const QString sql = QStringLiteral("CREATE TABLE %1 (%2)").arg(quoteId(QLatin1String(t.table)), cols.join(QStringLiteral(", ")));
                    if (!q.exec(sql)) {
                        ok = false;
                        err = q.lastError().text();
                    }
                } else {
                    // Missing columns are added one at a time; the first failure stops this table
                    // and, through ok, the remaining tables.
                    for (const ColumnDef &c : t.columns) {
                        if (have.contains(QString::fromLatin1(c.name).toLower()))
                            continue;
                        const QString sql = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                                                .arg(quoteId(QLatin1String(t.table)), quoteId(QLatin1String(c.name)),
                                                     c.integer ? QStringLiteral("INTEGER") : QStringLiteral("TEXT"));
                        if (!q.exec(sql)) {
                            ok = false;
                            err = q.lastError().text();
                            break;
                        }
                    }
                }
            }
            // A failed commit also counts as failure, with err left empty.
            if (ok)
                ok = db.commit();
            else
                db.rollback();
        }
    }
    closeConnection(conn);
    if (!ok)
        return fail(file + QStringLiteral(": ") + err);
    return true;
}

// Empty when the check passed. Otherwise the text is chosen in this order: the site-code file
// missing, a database file missing (detail beginning "missing"), a file that could not be opened
// or read, a missing table, then a missing column.
QString StoreCheck::message() const
{
    if (ok)
        return QString();
    if (file.compare(QLatin1String(kSiteCodeFile), Qt::CaseInsensitive) == 0)
        return QStringLiteral("安装不完整：找不到文件 %1，程序不能继续!").arg(file);
    if (table.isEmpty()) {
        if (detail.startsWith(QLatin1String("missing")))
            return QStringLiteral("安装不完整：找不到数据库文件 %1，程序不能继续!").arg(file);
        return QStringLiteral("数据库文件 %1 已损坏，程序不能继续!").arg(file);
    }
    if (column.isEmpty())
        return QStringLiteral("安装不完整：数据库文件 %1 中没有表 %2，程序不能继续!").arg(file, table);
    return QStringLiteral("安装不完整：数据库文件 %1 的表 %2 中没有字段 %3，程序不能继续!").arg(file, table, column);
}

// Resolves a system file name inside a folder, case-insensitively.
static QString resolveIn(const QString &folder, const QString &name)
{
    QString rel = name;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString path = QDir(folder).absolutePath();
    // Each part is kept when it exists as given, otherwise replaced by the first directory entry
    // equal to it ignoring case; a part with no match stays unchanged, so the result may not
    // exist. Example: pic\D_pic.LAd in a folder holding PIC/d_pic.lad resolves to that file.
    for (const QString &part : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        QDir cur(path);
        QString found = part;
        if (!QFileInfo::exists(cur.filePath(part))) {
            for (const QString &e : cur.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
                if (e.compare(part, Qt::CaseInsensitive) == 0) {
                    found = e;
                    break;
                }
            }
        }
        path = cur.filePath(found);
    }
    return path;
}

StoreCheck checkStore(const QString &folderIn)
{
    const QString folder = folderIn.isEmpty() ? installFolder() : folderIn;
    StoreCheck r;
    // Fills the outer result with the failure and returns a copy, for the early returns.
    auto bad = [&](const QString &file, const QString &table, const QString &column, const QString &detail) {
        r.ok = false;
        r.file = file;
        r.table = table;
        r.column = column;
        r.detail = detail;
        return r;
    };
    for (const QString &file : storeDbFiles()) {
        const QString path = resolveIn(folder, file);
        if (!QFileInfo(path).isFile())
            return bad(file, QString(), QString(), QStringLiteral("missing file ") + path);
        const QString conn = QStringLiteral("qv-check-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // A fresh result for each file; only its failure fields are set below.
        StoreCheck res;
        {
            QString err;
            QSqlDatabase db = openDbPath(path, conn, false, &err);
            if (!db.isOpen()) {
                res.ok = false;
                res.file = file;
                res.detail = QStringLiteral("cannot open ") + path + QStringLiteral(": ") + err;
            } else {
                for (const TableDef &t : storeSchema()) {
                    if (file != QLatin1String(t.file))
                        continue;
                    QSqlQuery info(db);
                    if (!info.exec(QStringLiteral("PRAGMA table_info(%1)").arg(quoteId(QLatin1String(t.table))))) {
                        res.ok = false;
                        res.file = file;
                        res.detail = QStringLiteral("damaged file ") + path + QStringLiteral(": ") + info.lastError().text();
                        break;
                    }
                    QSet<QString> have;
                    while (info.next())
                        have.insert(info.value(1).toString().toLower());
                    if (have.isEmpty()) {
                        res.ok = false;
                        res.file = file;
                        res.table = QLatin1String(t.table);
                        res.detail = QStringLiteral("missing table ") + res.table;
                        break;
                    }
                    for (const ColumnDef &c : t.columns) {
                        if (!have.contains(QString::fromLatin1(c.name).toLower())) {
                            res.ok = false;
                            res.file = file;
                            res.table = QLatin1String(t.table);
                            res.column = QLatin1String(c.name);
                            res.detail = QStringLiteral("missing column ") + res.table + QLatin1Char('.') + res.column;
                            break;
                        }
                    }
                    // A missing column ends the check of the whole file, not just this table.
                    if (!res.ok)
                        break;
                }
            }
        }
        // Runs after the block has ended, so no handle to the connection remains.
        closeConnection(conn);
        if (!res.ok)
            return res;
    }
    // The site-code file is checked only once every database file has passed.
    const QString code = resolveIn(folder, QLatin1String(kSiteCodeFile));
    if (!QFileInfo(code).isFile())
        return bad(QLatin1String(kSiteCodeFile), QString(), QString(), QStringLiteral("missing file ") + code);
    return r;
}

} // namespace qv
