// Opening each back end and bringing its schema up to date. SQLite keeps
// its schema version in the file's user_version; PostgreSQL in the one row
// of schema_version, upgraded under an advisory lock so that processes
// starting together do not both create the tables.
#include "homesite/homesite_store.h"

#include <QFile>
#include <QSqlDriver>
#include <QSqlError>

namespace qv::homesite {

namespace {

constexpr int kSchemaVersion = 1;

const char *const kSqliteSchema[] = {
    // salt/hash/iterations: a PBKDF2 row; an Argon2id row has the encoded
    // string in hash, an empty salt and 0 iterations.
    "CREATE TABLE IF NOT EXISTS accounts (account TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, "
    "salt BLOB NOT NULL, hash BLOB NOT NULL, iterations INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS stations (account TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, "
    "address TEXT NOT NULL, place TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS credits (account TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS online (account TEXT PRIMARY KEY NOT NULL, address TEXT NOT NULL, "
    "name TEXT NOT NULL, relay TEXT NOT NULL, seen INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY AUTOINCREMENT, recipient TEXT NOT NULL, "
    "sender TEXT NOT NULL, body TEXT NOT NULL, left_at INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS messages_recipient ON messages (recipient, id)",
};

// The same tables; keys sort bytewise ("C") as in SQLite, so every list
// comes out in the same order from both back ends.
const char *const kPostgresSchema[] = {
    "CREATE TABLE IF NOT EXISTS accounts (account TEXT COLLATE \"C\" PRIMARY KEY, name TEXT NOT NULL, "
    "salt BYTEA NOT NULL, hash BYTEA NOT NULL, iterations INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS stations (account TEXT COLLATE \"C\" PRIMARY KEY, name TEXT NOT NULL, "
    "address TEXT NOT NULL, place TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS credits (account TEXT COLLATE \"C\" PRIMARY KEY, name TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS online (account TEXT COLLATE \"C\" PRIMARY KEY, address TEXT NOT NULL, "
    "name TEXT NOT NULL, relay TEXT NOT NULL, seen BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS messages (id BIGSERIAL PRIMARY KEY, recipient TEXT COLLATE \"C\" NOT NULL, "
    "sender TEXT NOT NULL, body TEXT NOT NULL, left_at BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS messages_recipient ON messages (recipient, id)",
    // What other processes keep of the on-line list is told of each change
    // but a time seen: a counter row to read, and a notification to hear.
    "CREATE TABLE IF NOT EXISTS online_version (n BIGINT NOT NULL)",
    "INSERT INTO online_version (n) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM online_version)",
    "CREATE OR REPLACE FUNCTION online_changed() RETURNS trigger LANGUAGE plpgsql AS $$ "
    "BEGIN UPDATE online_version SET n = n + 1; PERFORM pg_notify('qv_online', ''); RETURN NULL; END $$",
    "DROP TRIGGER IF EXISTS online_changed ON online",
    "CREATE TRIGGER online_changed AFTER INSERT OR DELETE OR UPDATE OF address, name, relay ON online "
    "FOR EACH ROW EXECUTE FUNCTION online_changed()",
};

// Any fixed number: the lock that serialises schema upgrades.
constexpr qint64 kUpgradeLock = 0x71656c7661;

} // namespace

bool Store::openSqlite(QString *error)
{
    const QString &path = m_target.path;
    const bool existed = QFile::exists(path);
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!m_db.open()) {
        *error = m_db.lastError().text();
        return false;
    }
    if (!existed)
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    // Write-ahead log: the server and an admin command can use the file at
    // once, and a commit does not wait for the disk each time.
    exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    int have = -1;
    {
        QSqlQuery version(m_db);
        if (version.exec(QStringLiteral("PRAGMA user_version")) && version.next())
            have = version.value(0).toInt();
        else
            fail(version);
    }
    if (have < 0) {
        *error = m_error;
        return false;
    }
    if (have < kSchemaVersion) {
        m_db.transaction();
        bool ok = true;
        for (const char *sql : kSqliteSchema)
            ok = ok && exec(QString::fromLatin1(sql));
        ok = ok && exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion));
        if (!ok || !m_db.commit()) {
            m_db.rollback();
            *error = m_error;
            return false;
        }
    }
    return true;
}

bool Store::openPostgres(QString *error)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *error = QStringLiteral("Qt's PostgreSQL driver (QPSQL, Debian package libqt6sql6-psql) is not installed");
        return false;
    }
    QString password;
    if (!m_target.passwordFile.isEmpty() && !readPasswordFile(m_target.passwordFile, &password, error))
        return false;
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
    m_db.setHostName(m_target.host);
    m_db.setPort(m_target.port);
    m_db.setDatabaseName(m_target.database);
    m_db.setUserName(m_target.user);
    m_db.setPassword(password);
    m_db.setConnectOptions(QStringLiteral("connect_timeout=5;application_name=qelvara-homesite"));
    if (!m_db.open()) {
        *error = m_db.lastError().text().trimmed();
        return false;
    }
    if (!upgradePostgres()) {
        *error = m_error;
        return false;
    }
    if (m_watch == ChangeWatch::Notify && m_db.driver()) {
        m_db.driver()->subscribeToNotification(QStringLiteral("qv_online"));
        QObject::connect(m_db.driver(), &QSqlDriver::notification, m_db.driver(), [this] { ++m_notified; });
    }
    return true;
}

bool Store::upgradePostgres()
{
    if (!m_db.transaction()) {
        m_error = m_db.lastError().text();
        return false;
    }
    bool ok = exec(QStringLiteral("SET LOCAL client_min_messages = warning"))
              && exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kUpgradeLock))
              && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"));
    int have = 0;
    if (ok) {
        QSqlQuery q(m_db);
        if (!q.exec(QStringLiteral("SELECT version FROM schema_version")))
            ok = fail(q);
        else if (q.next())
            have = q.value(0).toInt();
    }
    if (ok && have < kSchemaVersion) {
        for (const char *sql : kPostgresSchema)
            ok = ok && exec(QString::fromLatin1(sql));
        ok = ok && exec(QStringLiteral("DELETE FROM schema_version"))
             && exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(kSchemaVersion));
    }
    if (!ok || !m_db.commit()) {
        if (ok)
            m_error = m_db.lastError().text();
        m_db.rollback();
        return false;
    }
    m_broken = false;
    return true;
}

} // namespace qv::homesite
