/*
 * Opens, reuses and closes named Qt SQLite connections to the program's database files, found
 * through the installation folder. A module-wide table records which connections this code opened,
 * and for openDb connections which folder and file they were opened on. That lets openDb hand back
 * an already open connection without touching the file system. openDbPath does the real opening
 * and replaces a same-named connection that points elsewhere. DbSession closes a connection on
 * destruction only if the session itself opened it.
 */
#include "store/db.h"

#include "platform/paths.h"
#include "store/keyed.h"

#include <QFileInfo>
#include <QHash>
#include <QSqlQuery>
#include <QSqlError>

namespace qv {

namespace {
// Connections this module opened, by name, each with what it was opened for:
// the installation folder and the file's name when it was opened by
// openDb, empty when by path.
QHash<QString, QString> &openedNames()
{
    static QHash<QString, QString> names;
    return names;
}

// The key joins the folder and the file name. A change of installation folder therefore makes the
// key differ and forces a real reopen.
QString openedFor(DbFile f) { return installFolder() + QLatin1Char('\n') + dbFileName(f); }
} // namespace

QString dbFileName(DbFile f)
{
    switch (f) {
    case DbFile::Data: return QStringLiteral("DATA.LDA");
    case DbFile::StrSys: return QStringLiteral("STRSYS.LDA");
    case DbFile::StrSysU: return QStringLiteral("STRSYSU.LDA");
    case DbFile::Zhfp: return QStringLiteral("zhfp.LDA");
    case DbFile::Pic: return QStringLiteral("pic\\D_pic.LAd");
    case DbFile::Ka: return QStringLiteral("pic\\D_ka.LAd");
    }
    // Reached only for a value outside the listed enumerators.
    return QString();
}

QString dbFilePath(DbFile f) { return installPath(dbFileName(f)); }

QString defaultConnectionName(DbFile f)
{
    if (f == DbFile::Data)
        return QStringLiteral("gDataDb");
    return QStringLiteral("qv:") + dbFileName(f);
}

QSqlDatabase openDbPath(const QString &path, const QString &connectionName, bool create, QString *error)
{
    if (QSqlDatabase::contains(connectionName)) {
        {
            QSqlDatabase db = QSqlDatabase::database(connectionName, false);
            // The same name on another file (the installation folder
            // changed): that connection is closed and replaced.
            if (db.isOpen() && QFileInfo(db.databaseName()) == QFileInfo(path))
                return db;
            db.close();
        }
        QSqlDatabase::removeDatabase(connectionName);
        openedNames().remove(connectionName);
    }
    // Without create, a missing file is refused here, before the SQLite driver would create an
    // empty one.
    if (!create && !QFileInfo(path).isFile()) {
        if (error)
            *error = QStringLiteral("missing database file ") + path;
        return QSqlDatabase();
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(path);
        // Waits up to 10000 ms on a locked database before failing.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        if (db.open()) {
            // Recorded with an empty key; openDb overwrites it with its folder and file key after
            // a successful open.
            openedNames().insert(connectionName, QString());
            QSqlQuery q(db);
            q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
            registerJetLike(db);
            return db;
        }
        if (error)
            *error = QStringLiteral("cannot open database file ") + path + QStringLiteral(": ") + db.lastError().text();
    }
    // A connection that failed to open is removed again, so its name is free for the next attempt.
    QSqlDatabase::removeDatabase(connectionName);
    return QSqlDatabase();
}

QSqlDatabase openDb(DbFile f, const QString &connectionName, QString *error)
{
    const QString name = connectionName.isEmpty() ? defaultConnectionName(f) : connectionName;
    // The common case, asked on every store access: the connection is open
    // on this file of the same installation folder; resolving the path again
    // would cost a look at the file system each time.
    const QString key = openedFor(f);
    const auto known = openedNames().constFind(name);
    // The fast path applies only when this name was last opened by openDb for the same folder and
    // file, and the connection is still open.
    if (known != openedNames().constEnd() && *known == key) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen())
            return db;
    }
    QSqlDatabase db = openDbPath(dbFilePath(f), name, false, error);
    // Stores the key only on success, so a failed open keeps taking the slow path.
    if (db.isOpen())
        openedNames().insert(name, key);
    return db;
}

QSqlDatabase dataDb() { return openDb(DbFile::Data); }

void closeConnection(const QString &connectionName)
{
    if (!QSqlDatabase::contains(connectionName))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    openedNames().remove(connectionName);
}

void closeDb(DbFile f, const QString &connectionName)
{
    closeConnection(connectionName.isEmpty() ? defaultConnectionName(f) : connectionName);
}

void closeAllDbs()
{
    // The names are copied first, because closeConnection removes entries from the same table.
    const QStringList names = openedNames().keys();
    for (const QString &n : names)
        closeConnection(n);
}

DbSession::DbSession(DbFile f, QString *error)
{
    m_name = defaultConnectionName(f);
    // Whether the connection was already open is checked before opening, so a session never closes
    // a connection that another user opened earlier.
    const bool already = QSqlDatabase::contains(m_name) && QSqlDatabase::database(m_name, false).isOpen();
    QSqlDatabase db = openDb(f, m_name, error);
    m_ownsConnection = !already && db.isOpen();
}

DbSession::~DbSession()
{
    if (m_ownsConnection)
        closeConnection(m_name);
}

bool DbSession::isOpen() const
{
    return QSqlDatabase::contains(m_name) && QSqlDatabase::database(m_name, false).isOpen();
}

QSqlDatabase DbSession::db() const
{
    if (!QSqlDatabase::contains(m_name))
        return QSqlDatabase();
    return QSqlDatabase::database(m_name, false);
}

} // namespace qv
