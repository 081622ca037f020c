#include "homesite/homesite_store.h"

#include <QAtomicInt>
#include <QFile>
#include <QSqlError>

namespace qv::homesite {

namespace {
QAtomicInt gConnectionCounter;
constexpr int kSchemaVersion = 1;
constexpr qint64 kPurgeEveryMs = 60 * 1000;

const char *const kSchema[] = {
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

// The statements, one pointer each: the cache is keyed by these.
const char kAddAccount[] = "INSERT INTO accounts (account, name, salt, hash, iterations) VALUES (?, ?, ?, ?, ?)";
const char kRemoveAccount[] = "DELETE FROM accounts WHERE account = ?";
const char kRemoveOnline[] = "DELETE FROM online WHERE account = ?";
const char kRemoveInbox[] = "DELETE FROM messages WHERE recipient = ?";
const char kSetPassword[] = "UPDATE accounts SET salt = ?, hash = ?, iterations = ? WHERE account = ?";
const char kReplacePassword[] =
    "UPDATE accounts SET salt = ?, hash = ?, iterations = ? WHERE account = ? AND hash = ? AND iterations = ?";
const char kAccount[] = "SELECT account, name, salt, hash, iterations FROM accounts WHERE account = ?";
const char kAccounts[] = "SELECT account, name, salt, hash, iterations FROM accounts ORDER BY account";
const char kPutStation[] = "INSERT OR REPLACE INTO stations (account, name, address, place) VALUES (?, ?, ?, ?)";
const char kRemoveStation[] = "DELETE FROM stations WHERE account = ?";
const char kStations[] = "SELECT account, name, address, place FROM stations ORDER BY account";
const char kPutCredit[] = "INSERT OR REPLACE INTO credits (account, name) VALUES (?, ?)";
const char kRemoveCredit[] = "DELETE FROM credits WHERE account = ?";
const char kCredits[] = "SELECT account, name FROM credits ORDER BY account";
const char kReportOnline[] = "INSERT OR REPLACE INTO online (account, address, name, relay, seen) VALUES (?, ?, ?, ?, ?)";
const char kSeenAgain[] =
    "UPDATE online SET seen = ? WHERE account = ? AND address = ? AND name = ? AND relay = ? AND seen >= ?";
const char kDataVersion[] = "PRAGMA data_version";
const char kPurgeOnline[] = "DELETE FROM online WHERE seen < ?";
const char kOnline[] = "SELECT account, address, name, relay, seen FROM online WHERE seen >= ? ORDER BY account";
const char kOnlineUser[] = "SELECT account, address, name, relay, seen FROM online WHERE account = ? AND seen >= ?";
const char kAddMessage[] = "INSERT INTO messages (recipient, sender, body, left_at) VALUES (?, ?, ?, ?)";
const char kTrimMessages[] = "DELETE FROM messages WHERE recipient = ? AND id NOT IN "
                             "(SELECT id FROM messages WHERE recipient = ? ORDER BY id DESC LIMIT ?)";
const char kMessages[] = "SELECT id, recipient, sender, body, left_at FROM messages WHERE recipient = ? ORDER BY id";
const char kRemoveMessage[] = "DELETE FROM messages WHERE id = ?";

// The hash columns of a row: (salt, hash, iterations).
QVariantList hashColumns(const PasswordHash &pw)
{
    if (!pw.isLegacy())
        return {QByteArray(""), pw.encoded, 0};
    return {pw.salt, pw.hash, pw.iterations};
}

Account accountFrom(const QSqlQuery &q)
{
    Account a;
    a.account = q.value(0).toString();
    a.name = q.value(1).toString();
    const int iterations = q.value(4).toInt();
    if (iterations > 0) {
        a.password.salt = q.value(2).toByteArray();
        a.password.hash = q.value(3).toByteArray();
        a.password.iterations = iterations;
    } else {
        a.password.encoded = q.value(3).toByteArray();
    }
    return a;
}

OnlineUser onlineFrom(const QSqlQuery &q)
{
    return OnlineUser{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                      q.value(4).toLongLong()};
}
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
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!m_db.open()) {
        m_error = QStringLiteral("cannot open %1: %2").arg(path, m_db.lastError().text());
        if (error)
            *error = m_error;
        close();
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
        if (error)
            *error = m_error;
        close();
        return false;
    }
    if (have < kSchemaVersion) {
        m_db.transaction();
        bool ok = true;
        for (const char *sql : kSchema)
            ok = ok && exec(QString::fromLatin1(sql));
        ok = ok && exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion));
        if (!ok || !m_db.commit()) {
            m_db.rollback();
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
    qDeleteAll(m_statements);
    m_statements.clear();
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    if (QSqlDatabase::contains(m_connection))
        QSqlDatabase::removeDatabase(m_connection);
}

bool Store::isOpen() const
{
    return m_db.isOpen();
}

bool Store::exec(const QString &sql)
{
    QSqlQuery q(m_db);
    if (!q.exec(sql))
        return fail(q);
    return true;
}

bool Store::fail(const QSqlQuery &q)
{
    m_error = q.lastError().text();
    return false;
}

QSqlQuery *Store::statement(const char *sql, std::initializer_list<QVariant> values)
{
    QSqlQuery *q = m_statements.value(sql);
    if (!q) {
        q = new QSqlQuery(m_db);
        if (!q->prepare(QString::fromLatin1(sql))) {
            fail(*q);
            delete q;
            return nullptr;
        }
        m_statements.insert(sql, q);
    }
    int i = 0;
    for (const QVariant &v : values)
        q->bindValue(i++, v);
    if (!q->exec()) {
        fail(*q);
        q->finish();
        return nullptr;
    }
    return q;
}

int Store::change(const char *sql, std::initializer_list<QVariant> values)
{
    QSqlQuery *q = statement(sql, values);
    if (!q)
        return -1;
    const int n = q->numRowsAffected();
    q->finish();
    return n;
}

bool Store::select(const char *sql, std::initializer_list<QVariant> values,
                   const std::function<void(const QSqlQuery &)> &row)
{
    QSqlQuery *q = statement(sql, values);
    if (!q)
        return false;
    while (q->next())
        row(*q);
    // Ends the read at once, so the write-ahead log can be checkpointed.
    q->finish();
    return true;
}

// ---- Accounts ----------------------------------------------------------------

bool Store::addAccount(const QString &account, const QString &name, const PasswordHash &pw)
{
    const QVariantList h = hashColumns(pw);
    return change(kAddAccount, {account, name, h[0], h[1], h[2]}) >= 0;
}

bool Store::removeAccount(const QString &account)
{
    ++m_onlineChanges;
    m_db.transaction();
    int removed = 0;
    for (const char *sql : {kRemoveAccount, kRemoveOnline, kRemoveInbox}) {
        const int n = change(sql, {account});
        if (n < 0) {
            m_db.rollback();
            return false;
        }
        if (sql == kRemoveAccount)
            removed = n;
    }
    m_db.commit();
    if (removed < 1)
        m_error = QStringLiteral("no such account");
    return removed > 0;
}

bool Store::setPassword(const QString &account, const PasswordHash &pw)
{
    const QVariantList h = hashColumns(pw);
    const int n = change(kSetPassword, {h[0], h[1], h[2], account});
    if (n == 0)
        m_error = QStringLiteral("no such account");
    return n > 0;
}

bool Store::replacePassword(const QString &account, const PasswordHash &old, const PasswordHash &pw)
{
    const QVariantList h = hashColumns(pw);
    const QVariantList was = hashColumns(old);
    return change(kReplacePassword, {h[0], h[1], h[2], account, was[1], was[2]}) > 0;
}

std::optional<Account> Store::account(const QString &account)
{
    std::optional<Account> out;
    select(kAccount, {account}, [&](const QSqlQuery &q) {
        if (!out)
            out = accountFrom(q);
    });
    return out;
}

QList<Account> Store::accounts()
{
    QList<Account> out;
    select(kAccounts, {}, [&](const QSqlQuery &q) { out << accountFrom(q); });
    return out;
}

// ---- Stations and publishing accounts -----------------------------------------

bool Store::putStation(const Station &s)
{
    return change(kPutStation, {s.account, s.name, s.address, s.place}) >= 0;
}

bool Store::removeStation(const QString &account)
{
    const int n = change(kRemoveStation, {account});
    if (n == 0)
        m_error = QStringLiteral("no such station");
    return n > 0;
}

QList<Station> Store::stations()
{
    QList<Station> out;
    select(kStations, {}, [&](const QSqlQuery &q) {
        out << Station{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()};
    });
    return out;
}

bool Store::putCredit(const Credit &c)
{
    return change(kPutCredit, {c.account, c.name}) >= 0;
}

bool Store::removeCredit(const QString &account)
{
    const int n = change(kRemoveCredit, {account});
    if (n == 0)
        m_error = QStringLiteral("no such publishing account");
    return n > 0;
}

QList<Credit> Store::credits()
{
    QList<Credit> out;
    select(kCredits, {}, [&](const QSqlQuery &q) { out << Credit{q.value(0).toString(), q.value(1).toString()}; });
    return out;
}

// ---- Users on line ---------------------------------------------------------------

bool Store::reportOnline(const OnlineUser &u, qint64 timeoutMs)
{
    // Mostly a user still on line reporting again: only its time moves. One
    // whose entry had timed out comes back on the lists.
    if (change(kSeenAgain, {u.seenMs, u.account, u.address, u.name, u.relay, u.seenMs - timeoutMs}) > 0)
        return true;
    ++m_onlineChanges;
    return change(kReportOnline, {u.account, u.address, u.name, u.relay, u.seenMs}) >= 0;
}

bool Store::reportOffline(const QString &account)
{
    const int n = change(kRemoveOnline, {account});
    if (n != 0)
        ++m_onlineChanges;
    return n >= 0;
}

Store::OnlineStamp Store::onlineStamp()
{
    OnlineStamp s;
    s.ownChanges = m_onlineChanges;
    // data_version moves with every commit of another connection.
    select(kDataVersion, {}, [&](const QSqlQuery &q) { s.otherWrites = q.value(0).toLongLong(); });
    return s;
}

QList<OnlineUser> Store::online(qint64 nowMs, qint64 timeoutMs, bool purge)
{
    QList<OnlineUser> out;
    // A failed purge (a busy file) changes nothing: the list filters by time.
    if (purge && (nowMs - m_lastPurgeMs >= kPurgeEveryMs || nowMs < m_lastPurgeMs)) {
        const int n = change(kPurgeOnline, {nowMs - timeoutMs});
        if (n >= 0)
            m_lastPurgeMs = nowMs;
        if (n != 0)
            ++m_onlineChanges;
    }
    select(kOnline, {nowMs - timeoutMs}, [&](const QSqlQuery &q) { out << onlineFrom(q); });
    return out;
}

std::optional<OnlineUser> Store::onlineUser(const QString &account, qint64 nowMs, qint64 timeoutMs)
{
    std::optional<OnlineUser> out;
    select(kOnlineUser, {account, nowMs - timeoutMs}, [&](const QSqlQuery &q) {
        if (!out)
            out = onlineFrom(q);
    });
    return out;
}

// ---- Offline messages ------------------------------------------------------------

bool Store::addMessage(const Message &m, int maxPerRecipient)
{
    m_db.transaction();
    if (change(kAddMessage, {m.recipient, m.sender, m.lines.join(QLatin1Char('\n')), m.leftMs}) < 0
        || change(kTrimMessages, {m.recipient, m.recipient, maxPerRecipient}) < 0) {
        m_db.rollback();
        return false;
    }
    return m_db.commit() || (m_error = m_db.lastError().text(), false);
}

QList<Message> Store::messages(const QString &recipient)
{
    QList<Message> out;
    select(kMessages, {recipient}, [&](const QSqlQuery &q) {
        Message m;
        m.id = q.value(0).toLongLong();
        m.recipient = q.value(1).toString();
        m.sender = q.value(2).toString();
        m.lines = q.value(3).toString().split(QLatin1Char('\n'));
        m.leftMs = q.value(4).toLongLong();
        out << m;
    });
    return out;
}

bool Store::removeMessages(const QList<qint64> &ids)
{
    m_db.transaction();
    for (qint64 id : ids) {
        if (change(kRemoveMessage, {id}) < 0) {
            m_db.rollback();
            return false;
        }
    }
    return m_db.commit();
}

} // namespace qv::homesite
