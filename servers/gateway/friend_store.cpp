/*
 * Keeps one stored body per account in an SQLite table through a named Qt SQL connection, and each
 * instance gets its own connection name, so several stores can be open at once. open must succeed
 * first: store, read and count look the connection up by that name and otherwise answer "store not
 * open", nullopt or zero. close, which open and the destructor also run, closes and removes the
 * named connection so that a later open can add it again under the same name.
 */
#include "gateway/friend_store.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace qv::gateway {

namespace {
// Shared by every instance: each constructor takes the next number, so the first store uses the
// connection "qv-gateway-store-0", the second "qv-gateway-store-1".
QAtomicInteger<int> gStoreSerial;
} // namespace

FriendStore::FriendStore()
    : m_connection(QStringLiteral("qv-gateway-store-%1").arg(gStoreSerial.fetchAndAddRelaxed(1)))
{
}

FriendStore::~FriendStore()
{
    close();
}

bool FriendStore::open(const QString &path, QString *error)
{
    // Drops any earlier connection first, since addDatabase below registers the same connection
    // name again.
    close();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
        if (!db.open()) {
            if (error)
                *error = db.lastError().text();
            // Every handle to the connection is released before removeDatabase; Qt warns when a
            // connection is removed while handles to it are still alive.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
            return false;
        }
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS friend_data ("
                                   " account TEXT PRIMARY KEY,"
                                   " body BLOB NOT NULL,"
                                   " stored_at TEXT NOT NULL)"))) {
            if (error)
                *error = q.lastError().text();
            q = QSqlQuery();
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
            return false;
        }
    }
    // Done after the table exists, so the file is there to restrict. The result is not checked,
    // and open still returns true.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    m_path = path;
    return true;
}

void FriendStore::close()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        // false: a closed connection is not reopened just to close it. The handle lives only in
        // this block, so it is gone before removeDatabase.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_path.clear();
}

bool FriendStore::isOpen() const
{
    return QSqlDatabase::contains(m_connection)
        && QSqlDatabase::database(m_connection, false).isOpen();
}

bool FriendStore::store(const QByteArray &account, const QByteArray &body, QString *error)
{
    if (!isOpen()) {
        if (error)
            *error = QStringLiteral("store not open");
        return false;
    }
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // account is the primary key, so a second store for the same account replaces its body and
    // stored_at, and there is never more than one row per account.
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO friend_data (account, body, stored_at)"
                             " VALUES (?, ?, ?)"));
    // Bound the same way as in read, so a lookup matches what was stored.
    q.addBindValue(QString::fromLatin1(account));
    q.addBindValue(body);
    q.addBindValue(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    if (!q.exec()) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    return true;
}

std::optional<QByteArray> FriendStore::read(const QByteArray &account, QString *error)
{
    if (!isOpen()) {
        if (error)
            *error = QStringLiteral("store not open");
        return std::nullopt;
    }
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT body FROM friend_data WHERE account = ?"));
    q.addBindValue(QString::fromLatin1(account));
    if (!q.exec()) {
        if (error)
            *error = q.lastError().text();
        return std::nullopt;
    }
    // No row leaves error untouched, so a caller can tell "nothing stored" (empty error) from a
    // failed query.
    if (!q.next())
        return std::nullopt;
    return q.value(0).toByteArray();
}

int FriendStore::count()
{
    if (!isOpen())
        return 0;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // A failed query also gives 0, the same as a closed store.
    if (q.exec(QStringLiteral("SELECT count(*) FROM friend_data")) && q.next())
        return q.value(0).toInt();
    return 0;
}

} // namespace qv::gateway
