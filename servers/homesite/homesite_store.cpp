#include "homesite/homesite_store.h"

#include <QAtomicInt>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace qv::homesite {

namespace {
QAtomicInt gConnectionCounter;
constexpr int kSchemaVersion = 1;

const char *const kSchema[] = {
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
} // namespace

Store::Store()
    : m_connection(QStringLiteral("qv_homesite_%1").arg(gConnectionCounter.fetchAndAddRelaxed(1)))
{
}

Store::~Store()
{
    close();
}

bool Store::open(const QString &path, QString *error)
{
    close();
    const bool existed = QFile::exists(path);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            m_error = QStringLiteral("cannot open %1: %2").arg(path, db.lastError().text());
            if (error)
                *error = m_error;
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
            return false;
        }
    }
    if (!existed)
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    // Write-ahead log: the server and an admin command can use the file at
    // once, and a commit does not wait for the disk each time.
    exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery version(db);
    if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next()) {
        fail(version);
        if (error)
            *error = m_error;
        close();
        return false;
    }
    const int have = version.value(0).toInt();
    version.finish();
    if (have < kSchemaVersion) {
        db.transaction();
        bool ok = true;
        for (const char *sql : kSchema)
            ok = ok && exec(QString::fromLatin1(sql));
        ok = ok && exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion));
        if (!ok || !db.commit()) {
            db.rollback();
            if (error)
                *error = m_error;
            close();
            return false;
        }
    }
    return true;
}

void Store::close()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool Store::isOpen() const
{
    return QSqlDatabase::contains(m_connection) && QSqlDatabase::database(m_connection, false).isOpen();
}

bool Store::exec(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(sql))
        return fail(q);
    return true;
}

bool Store::fail(const QSqlQuery &q)
{
    m_error = q.lastError().text();
    return false;
}

// ---- Accounts ----------------------------------------------------------------

bool Store::addAccount(const QString &account, const QString &name, const PasswordHash &pw)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("INSERT INTO accounts (account, name, salt, hash, iterations) VALUES (?, ?, ?, ?, ?)"));
    q.addBindValue(account);
    q.addBindValue(name);
    q.addBindValue(pw.salt);
    q.addBindValue(pw.hash);
    q.addBindValue(pw.iterations);
    return q.exec() || fail(q);
}

bool Store::removeAccount(const QString &account)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    db.transaction();
    int removed = 0;
    for (const char *sql : {"DELETE FROM accounts WHERE account = ?", "DELETE FROM online WHERE account = ?",
                            "DELETE FROM messages WHERE recipient = ?"}) {
        QSqlQuery q(db);
        q.prepare(QString::fromLatin1(sql));
        q.addBindValue(account);
        if (!q.exec()) {
            fail(q);
            db.rollback();
            return false;
        }
        if (removed == 0)
            removed = q.numRowsAffected() > 0 ? 1 : -1;
    }
    db.commit();
    if (removed < 0)
        m_error = QStringLiteral("no such account");
    return removed > 0;
}

bool Store::setPassword(const QString &account, const PasswordHash &pw)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("UPDATE accounts SET salt = ?, hash = ?, iterations = ? WHERE account = ?"));
    q.addBindValue(pw.salt);
    q.addBindValue(pw.hash);
    q.addBindValue(pw.iterations);
    q.addBindValue(account);
    if (!q.exec())
        return fail(q);
    if (q.numRowsAffected() < 1) {
        m_error = QStringLiteral("no such account");
        return false;
    }
    return true;
}

static Account accountFrom(const QSqlQuery &q)
{
    Account a;
    a.account = q.value(0).toString();
    a.name = q.value(1).toString();
    a.password.salt = q.value(2).toByteArray();
    a.password.hash = q.value(3).toByteArray();
    a.password.iterations = q.value(4).toInt();
    return a;
}

std::optional<Account> Store::account(const QString &account)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT account, name, salt, hash, iterations FROM accounts WHERE account = ?"));
    q.addBindValue(account);
    if (!q.exec()) {
        fail(q);
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    return accountFrom(q);
}

QList<Account> Store::accounts()
{
    QList<Account> out;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(QStringLiteral("SELECT account, name, salt, hash, iterations FROM accounts ORDER BY account"))) {
        fail(q);
        return out;
    }
    while (q.next())
        out << accountFrom(q);
    return out;
}

// ---- Stations and publishing accounts -----------------------------------------

bool Store::putStation(const Station &s)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO stations (account, name, address, place) VALUES (?, ?, ?, ?)"));
    q.addBindValue(s.account);
    q.addBindValue(s.name);
    q.addBindValue(s.address);
    q.addBindValue(s.place);
    return q.exec() || fail(q);
}

bool Store::removeStation(const QString &account)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("DELETE FROM stations WHERE account = ?"));
    q.addBindValue(account);
    if (!q.exec())
        return fail(q);
    if (q.numRowsAffected() < 1) {
        m_error = QStringLiteral("no such station");
        return false;
    }
    return true;
}

QList<Station> Store::stations()
{
    QList<Station> out;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(QStringLiteral("SELECT account, name, address, place FROM stations ORDER BY account"))) {
        fail(q);
        return out;
    }
    while (q.next())
        out << Station{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()};
    return out;
}

bool Store::putCredit(const Credit &c)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO credits (account, name) VALUES (?, ?)"));
    q.addBindValue(c.account);
    q.addBindValue(c.name);
    return q.exec() || fail(q);
}

bool Store::removeCredit(const QString &account)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("DELETE FROM credits WHERE account = ?"));
    q.addBindValue(account);
    if (!q.exec())
        return fail(q);
    if (q.numRowsAffected() < 1) {
        m_error = QStringLiteral("no such publishing account");
        return false;
    }
    return true;
}

QList<Credit> Store::credits()
{
    QList<Credit> out;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(QStringLiteral("SELECT account, name FROM credits ORDER BY account"))) {
        fail(q);
        return out;
    }
    while (q.next())
        out << Credit{q.value(0).toString(), q.value(1).toString()};
    return out;
}

// ---- Users on line ---------------------------------------------------------------

bool Store::reportOnline(const OnlineUser &u)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO online (account, address, name, relay, seen) VALUES (?, ?, ?, ?, ?)"));
    q.addBindValue(u.account);
    q.addBindValue(u.address);
    q.addBindValue(u.name);
    q.addBindValue(u.relay);
    q.addBindValue(u.seenMs);
    return q.exec() || fail(q);
}

bool Store::reportOffline(const QString &account)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("DELETE FROM online WHERE account = ?"));
    q.addBindValue(account);
    return q.exec() || fail(q);
}

QList<OnlineUser> Store::online(qint64 nowMs, qint64 timeoutMs, bool purge)
{
    QList<OnlineUser> out;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (purge) {
        QSqlQuery purge(db);
        purge.prepare(QStringLiteral("DELETE FROM online WHERE seen < ?"));
        purge.addBindValue(nowMs - timeoutMs);
        if (!purge.exec())
            fail(purge); // a busy file: the list below still filters by time
    }
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT account, address, name, relay, seen FROM online WHERE seen >= ? ORDER BY account"));
    q.addBindValue(nowMs - timeoutMs);
    if (!q.exec()) {
        fail(q);
        return out;
    }
    while (q.next())
        out << OnlineUser{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                          q.value(4).toLongLong()};
    return out;
}

std::optional<OnlineUser> Store::onlineUser(const QString &account, qint64 nowMs, qint64 timeoutMs)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT account, address, name, relay, seen FROM online WHERE account = ? AND seen >= ?"));
    q.addBindValue(account);
    q.addBindValue(nowMs - timeoutMs);
    if (!q.exec()) {
        fail(q);
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    return OnlineUser{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                      q.value(4).toLongLong()};
}

// ---- Offline messages ------------------------------------------------------------

bool Store::addMessage(const Message &m, int maxPerRecipient)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    db.transaction();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO messages (recipient, sender, body, left_at) VALUES (?, ?, ?, ?)"));
    q.addBindValue(m.recipient);
    q.addBindValue(m.sender);
    q.addBindValue(m.lines.join(QLatin1Char('\n')));
    q.addBindValue(m.leftMs);
    if (!q.exec()) {
        fail(q);
        db.rollback();
        return false;
    }
    QSqlQuery trim(db);
    trim.prepare(QStringLiteral("DELETE FROM messages WHERE recipient = ? AND id NOT IN "
                                "(SELECT id FROM messages WHERE recipient = ? ORDER BY id DESC LIMIT ?)"));
    trim.addBindValue(m.recipient);
    trim.addBindValue(m.recipient);
    trim.addBindValue(maxPerRecipient);
    if (!trim.exec()) {
        fail(trim);
        db.rollback();
        return false;
    }
    return db.commit() || (m_error = db.lastError().text(), false);
}

QList<Message> Store::messages(const QString &recipient)
{
    QList<Message> out;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT id, recipient, sender, body, left_at FROM messages WHERE recipient = ? ORDER BY id"));
    q.addBindValue(recipient);
    if (!q.exec()) {
        fail(q);
        return out;
    }
    while (q.next()) {
        Message m;
        m.id = q.value(0).toLongLong();
        m.recipient = q.value(1).toString();
        m.sender = q.value(2).toString();
        m.lines = q.value(3).toString().split(QLatin1Char('\n'));
        m.leftMs = q.value(4).toLongLong();
        out << m;
    }
    return out;
}

bool Store::removeMessages(const QList<qint64> &ids)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    db.transaction();
    for (qint64 id : ids) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("DELETE FROM messages WHERE id = ?"));
        q.addBindValue(id);
        if (!q.exec()) {
            fail(q);
            db.rollback();
            return false;
        }
    }
    return db.commit();
}

} // namespace qv::homesite
