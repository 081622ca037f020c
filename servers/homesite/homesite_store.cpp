/*
 * Implements the Store over Qt SQL, with one named connection per instance. Every statement goes
 * through statement(), which reopens a broken PostgreSQL connection through ready() when no
 * transaction is open. It prepares each SQL constant once, caches the query under that constant's
 * pointer and binds the values by position; change() and select() are built on it. Failures go
 * through fail(), which records the error, counts it and, on PostgreSQL, marks the connection
 * broken. Writes of several statements use begin(), commit() and rollback(), and onlineStamp()
 * pairs this store's own change count with a back-end version.
 */
#include "homesite/homesite_store.h"

#include <QAtomicInt>
#include <QSqlDriver>
#include <QSqlError>

#include <algorithm>

namespace qv::homesite {

namespace {
// QSqlDatabase keeps connections in one process-wide table by name, so each Store takes the next
// number: the first is qv_homesite_0, the second qv_homesite_1.
QAtomicInt gConnectionCounter;
// online() purges expired entries at most once per 60 000 ms.
constexpr qint64 kPurgeEveryMs = 60 * 1000;

// The statements, one pointer each: the cache is keyed by these.
const char kAddAccount[] = "INSERT INTO accounts (account, name, salt, hash, iterations) VALUES (?, ?, ?, ?, ?)";
// removeAccount() runs this and the next two statements in this order, inside one transaction.
const char kRemoveAccount[] = "DELETE FROM accounts WHERE account = ?";
const char kRemoveOnline[] = "DELETE FROM online WHERE account = ?";
const char kRemoveInbox[] = "DELETE FROM messages WHERE recipient = ?";
const char kSetPassword[] = "UPDATE accounts SET salt = ?, hash = ?, iterations = ? WHERE account = ?";
// Compares only the hash and iterations columns, not the salt. For the encoded form the hash
// column holds the whole encoded value and iterations is 0.
const char kReplacePassword[] =
    "UPDATE accounts SET salt = ?, hash = ?, iterations = ? WHERE account = ? AND hash = ? AND iterations = ?";
const char kAccount[] = "SELECT account, name, salt, hash, iterations FROM accounts WHERE account = ?";
const char kAccounts[] = "SELECT account, name, salt, hash, iterations FROM accounts ORDER BY account";
// Upserts in the syntax both back ends share.
const char kPutStation[] = "INSERT INTO stations (account, name, address, place) VALUES (?, ?, ?, ?) "
                           "ON CONFLICT (account) DO UPDATE SET name = excluded.name, address = excluded.address, "
                           "place = excluded.place";
const char kRemoveStation[] = "DELETE FROM stations WHERE account = ?";
const char kStations[] = "SELECT account, name, address, place FROM stations ORDER BY account";
const char kPutCredit[] =
    "INSERT INTO credits (account, name) VALUES (?, ?) ON CONFLICT (account) DO UPDATE SET name = excluded.name";
const char kRemoveCredit[] = "DELETE FROM credits WHERE account = ?";
const char kCredits[] = "SELECT account, name FROM credits ORDER BY account";
const char kReportOnline[] = "INSERT INTO online (account, address, name, relay, seen) VALUES (?, ?, ?, ?, ?) "
                             "ON CONFLICT (account) DO UPDATE SET address = excluded.address, name = excluded.name, "
                             "relay = excluded.relay, seen = excluded.seen";
// Matches only when every field but seen is unchanged and the stored seen is at or after the
// cutoff, so an expired entry matches nothing and falls through to the upsert.
const char kSeenAgain[] =
    "UPDATE online SET seen = ? WHERE account = ? AND address = ? AND name = ? AND relay = ? AND seen >= ?";
// The same for a report that names the account's row as it stands; the account
// must still exist, as a report of one that does not is refused.
const char kRefreshOnline[] =
    "UPDATE online SET seen = ? WHERE account = ? AND address = ? AND name = ? AND relay = ? AND seen >= ? "
    "AND EXISTS (SELECT 1 FROM accounts WHERE accounts.account = online.account)";
// SQLite's value for this connection changes when another connection commits to the file.
const char kDataVersion[] = "PRAGMA data_version";
// Moved by a trigger whenever the rows of online change other than in seen.
const char kOnlineVersion[] = "SELECT n FROM online_version";
const char kPurgeOnline[] = "DELETE FROM online WHERE seen < ?";
const char kOnline[] = "SELECT account, address, name, relay, seen FROM online WHERE seen >= ? ORDER BY account";
const char kOnlineUser[] = "SELECT account, address, name, relay, seen FROM online WHERE account = ? AND seen >= ?";
const char kAddMessage[] = "INSERT INTO messages (recipient, sender, body, left_at) VALUES (?, ?, ?, ?)";
// Keeps the LIMIT highest ids of the recipient. With a limit of 200 and 201 rows, only the lowest
// id is deleted.
const char kTrimMessages[] = "DELETE FROM messages WHERE recipient = ? AND id NOT IN "
                             "(SELECT id FROM messages WHERE recipient = ? ORDER BY id DESC LIMIT ?)";
const char kMessages[] = "SELECT id, recipient, sender, body, left_at FROM messages WHERE recipient = ? ORDER BY id";
const char kRemoveMessage[] = "DELETE FROM messages WHERE id = ?";
// Reads and deletes in one statement; the statement does not fix the order of the returned rows,
// so takeMessages() sorts them.
const char kTakeMessages[] = "DELETE FROM messages WHERE recipient = ? RETURNING id, recipient, sender, body, left_at";

// The hash columns of a row: (salt, hash, iterations).
QVariantList hashColumns(const PasswordHash &pw)
{
    // The encoded form is written with an empty salt and 0 iterations, which is how accountFrom()
    // tells the two forms apart.
    if (!pw.isLegacy())
        return {QByteArray(""), pw.encoded, 0};
    return {pw.salt, pw.hash, pw.iterations};
}

Account accountFrom(const QSqlQuery &q)
{
    Account a;
    a.account = q.value(0).toString();
    a.name = q.value(1).toString();
    // Iterations above 0 mark the salted form. A 0 (or a NULL, which toInt() reads as 0) makes
    // column 3 the encoded hash.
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

Message messageFrom(const QSqlQuery &q)
{
    Message m;
    m.id = q.value(0).toLongLong();
    m.recipient = q.value(1).toString();
    m.sender = q.value(2).toString();
    // addMessage() joins the lines with '\n', and this split restores them; an empty body gives
    // one empty line.
    m.lines = q.value(3).toString().split(QLatin1Char('\n'));
    m.leftMs = q.value(4).toLongLong();
    return m;
}

OnlineUser onlineFrom(const QSqlQuery &q)
{
    // The column order matches the select lists of kOnline and kOnlineUser.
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

bool Store::open(const QString &location, QString *error, const QString &passwordFile)
{
    DbTarget target;
    QString why;
    // A location that does not parse returns before close(), so a database already open stays
    // open.
    if (!parseDbTarget(location, passwordFile, &target, &why)) {
        m_error = why;
        if (error)
            *error = why;
        return false;
    }
    return open(target, error);
}

bool Store::open(const DbTarget &target, QString *error)
{
    // Closing first drops the cached statements of any earlier connection before a new one is
    // made.
    close();
    m_target = target;
    QString why;
    const bool ok = target.isPostgres() ? openPostgres(&why) : openSqlite(&why);
    if (!ok) {
        m_error = QStringLiteral("cannot open the database %1: %2").arg(target.display(), why);
        if (error)
            *error = m_error;
        // After a failure the connection is removed, but m_target keeps the failed target, so
        // isPostgres() still answers for it.
        close();
    }
    return ok;
}

void Store::close()
{
    // The cached queries are deleted and m_db released before removeDatabase(), which expects no
    // query or handle still using the connection.
    qDeleteAll(m_statements);
    m_statements.clear();
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    if (QSqlDatabase::contains(m_connection))
        QSqlDatabase::removeDatabase(m_connection);
    m_inTransaction = false;
    m_broken = false;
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
    ++m_failures;
    // The connection may be gone (a restarted or unreachable server): it is
    // opened again before the next statement outside a transaction.
    if (isPostgres())
        m_broken = true;
    return false;
}

bool Store::ready()
{
    if (!m_broken)
        return m_db.isOpen();
    // The prepared queries belong to the dead session, so they are dropped and statement()
    // prepares them afresh.
    qDeleteAll(m_statements);
    m_statements.clear();
    m_db.close();
    if (!m_db.open()) {
        m_error = m_db.lastError().text();
        ++m_failures;
        return false;
    }
    m_broken = false;
    ++m_notified; // changes made while away were not heard
    // A new session starts with no LISTEN, so Notify mode subscribes again.
    if (m_watch == ChangeWatch::Notify)
        m_db.driver()->subscribeToNotification(QStringLiteral("qv_online"));
    return true;
}

bool Store::begin()
{
    if (!ready())
        return false;
    // A failed BEGIN on PostgreSQL marks the connection broken, so the next ready() reconnects.
    if (!m_db.transaction()) {
        m_error = m_db.lastError().text();
        ++m_failures;
        m_broken = isPostgres();
        return false;
    }
    m_inTransaction = true;
    return true;
}

bool Store::commit()
{
    // The flag is cleared whatever commit() returns, so later statements pass through ready()
    // again.
    m_inTransaction = false;
    if (m_db.commit())
        return true;
    m_error = m_db.lastError().text();
    ++m_failures;
    m_broken = isPostgres();
    // After a failed commit the rollback ends the transaction on the connection.
    m_db.rollback();
    return false;
}

void Store::rollback()
{
    m_inTransaction = false;
    m_db.rollback();
}

QSqlQuery *Store::statement(const char *sql, std::initializer_list<QVariant> values)
{
    // Inside a transaction there is no reconnect, since a new session would lose the earlier
    // statements; a statement on a broken connection fails instead, and the caller rolls back.
    if (!m_inTransaction && !ready())
        return nullptr;
    // The key is the pointer, not the text, so callers must pass one of the constants above. A
    // temporary buffer would miss the cache on each call and add a new entry each time.
    QSqlQuery *q = m_statements.value(sql);
    if (!q) {
        q = new QSqlQuery(m_db);
        // A failed prepare is not cached, so the next call tries again.
        if (!q->prepare(QString::fromLatin1(sql))) {
            fail(*q);
            delete q;
            return nullptr;
        }
        m_statements.insert(sql, q);
    }
    int i = 0;
    // Values bind to the ? marks in order, so each call must list them in the statement's order.
    for (const QVariant &v : values)
        q->bindValue(i++, v);
    if (!q->exec()) {
        fail(*q);
        // finish() releases the failed query so the cached object can run again.
        q->finish();
        return nullptr;
    }
    // The query stays owned by the cache; the caller must finish() it before the statement runs
    // again.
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
    // The counter moves before begin(), so even a failed removal marks cached user lists as stale.
    ++m_onlineChanges;
    if (!begin())
        return false;
    int removed = 0;
    for (const char *sql : {kRemoveAccount, kRemoveOnline, kRemoveInbox}) {
        const int n = change(sql, {account});
        if (n < 0) {
            rollback();
            return false;
        }
        // Comparing pointers works because sql walks through the same constants.
        if (sql == kRemoveAccount)
            removed = n;
    }
    if (!commit())
        return false;
    // A missing account still commits (all three deletes touch nothing) but returns false with its
    // own message.
    if (removed < 1)
        m_error = QStringLiteral("no such account");
    return removed > 0;
}

bool Store::setPassword(const QString &account, const PasswordHash &pw)
{
    const QVariantList h = hashColumns(pw);
    const int n = change(kSetPassword, {h[0], h[1], h[2], account});
    // Only 0 rows names the cause; -1 keeps the database error that fail() recorded.
    if (n == 0)
        m_error = QStringLiteral("no such account");
    return n > 0;
}

bool Store::replacePassword(const QString &account, const PasswordHash &old, const PasswordHash &pw)
{
    const QVariantList h = hashColumns(pw);
    const QVariantList was = hashColumns(old);
    // Zero rows, as when the password changed meanwhile, returns false and leaves m_error as it
    // was.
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
    // As in setPassword(): 0 rows names the cause, -1 keeps the database error.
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
    // Reached for a new entry, a changed address, name or relay, an expired entry, or a failed
    // refresh. For example, with a 21 600 000 ms time-out and seenMs 1 000 000 000 the cutoff is
    // 978 400 000: a stored seen of 990 000 000 matched above, one of 970 000 000 lands here.
    ++m_onlineChanges;
    return change(kReportOnline, {u.account, u.address, u.name, u.relay, u.seenMs}) >= 0;
}

bool Store::refreshOnline(const OnlineUser &u, qint64 timeoutMs)
{
    // Unlike reportOnline() there is no upsert to fall back on; a failure shows only through
    // failures() moving.
    return change(kRefreshOnline, {u.seenMs, u.account, u.address, u.name, u.relay, u.seenMs - timeoutMs}) > 0;
}

bool Store::reportOffline(const QString &account)
{
    const int n = change(kRemoveOnline, {account});
    // A failure (-1) moves the counter as a deletion does; no entry (0) changes nothing and still
    // returns true.
    if (n != 0)
        ++m_onlineChanges;
    return n >= 0;
}

Store::OnlineStamp Store::onlineStamp()
{
    OnlineStamp s;
    // ownChanges covers writes through this Store, and otherWrites covers other connections.
    s.ownChanges = m_onlineChanges;
    if (isPostgres() && m_watch == ChangeWatch::Notify) {
        // Hears the notifications that have come in (the event loop reads
        // them from the connection); a broken connection counts as a change.
        ready();
        s.otherWrites = m_notified;
        return s;
    }
    // SQLite: data_version moves with every commit of another connection.
    // PostgreSQL: the version row moves with every change of the list.
    select(isPostgres() ? kOnlineVersion : kDataVersion, {},
           [&](const QSqlQuery &q) { s.otherWrites = q.value(0).toLongLong(); });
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
        // A failed purge (-1) also counts as a change.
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
    if (!begin())
        return false;
    // The trim runs after the insert, so the new message counts toward the limit: with 200 stored
    // and a limit of 200, the insert makes 201 and the lowest id goes.
    if (change(kAddMessage, {m.recipient, m.sender, m.lines.join(QLatin1Char('\n')), m.leftMs}) < 0
        || change(kTrimMessages, {m.recipient, m.recipient, maxPerRecipient}) < 0) {
        rollback();
        return false;
    }
    return commit();
}

QList<Message> Store::messages(const QString &recipient)
{
    QList<Message> out;
    select(kMessages, {recipient}, [&](const QSqlQuery &q) { out << messageFrom(q); });
    return out;
}

std::optional<QList<Message>> Store::takeMessages(const QString &recipient)
{
    QList<Message> out;
    // A failed statement gives nullopt; a recipient with no messages gives an empty list.
    if (!select(kTakeMessages, {recipient}, [&](const QSqlQuery &q) { out << messageFrom(q); }))
        return std::nullopt;
    std::sort(out.begin(), out.end(), [](const Message &a, const Message &b) { return a.id < b.id; });
    return out;
}

bool Store::removeMessages(const QList<qint64> &ids)
{
    // Every id is removed in one transaction; an id already gone deletes nothing and is not a
    // failure.
    if (!begin())
        return false;
    for (qint64 id : ids) {
        if (change(kRemoveMessage, {id}) < 0) {
            rollback();
            return false;
        }
    }
    return commit();
}

} // namespace qv::homesite
