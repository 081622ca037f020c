/*
 * Keeps every account's history lines in one SQLite file, encrypted. history_keys holds one
 * wrapped data key per owner tag; history_lines holds rows of owner tag, partner tag, time and
 * sealed body. unlock must succeed before any read or write: it sets m_key, m_account and m_owner,
 * which lock clears together with the plaintext cache. Queries for one partner go straight to SQL
 * while nothing is cached; otherwise reads use m_lines, a decrypted copy of all rows built in
 * pieces by readMore and loadLines. append keeps that copy current once it is loaded, and prune
 * makes it be rebuilt.
 */
#include "history/store.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>
#include <algorithm>
#include <sqlite3.h>

namespace qv::history {

namespace {

constexpr int kBodyVersion = 1;

// One prepared statement, finalised when it goes.
class Stmt {
public:
    // A failed prepare leaves m_s null; finalising a null statement does nothing in SQLite, and
    // stepping it fails, so step and done report false.
    Stmt(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &m_s, nullptr); }
    ~Stmt() { sqlite3_finalize(m_s); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    bool ok() const { return m_s != nullptr; }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporary arrays can be bound.
    void bind(int i, const QByteArray &b) { sqlite3_bind_blob(m_s, i, b.constData(), int(b.size()), SQLITE_TRANSIENT); }
    void bind(int i, qint64 v) { sqlite3_bind_int64(m_s, i, v); }
    // True for each result row of a query.
    bool step() { return sqlite3_step(m_s) == SQLITE_ROW; }
    // True once a statement without results (INSERT, UPDATE, DELETE) has run to the end.
    bool done() { return sqlite3_step(m_s) == SQLITE_DONE; }
    QByteArray blob(int c) const
    {
        // A NULL column gives a null pointer and 0 bytes, so an empty array.
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(m_s, c)), sqlite3_column_bytes(m_s, c));
    }
    qint64 i64(int c) const { return sqlite3_column_int64(m_s, c); }

private:
    sqlite3_stmt *m_s = nullptr;
};

QByteArray encode(const Line &l)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    // The version comes first; decode must read the fields in exactly this order and with these
    // types.
    s << qint32(kBodyVersion) << l.atMs << l.ownAccount << l.partnerAccount << l.partnerName
      << quint8(l.direction) << l.route << l.text;
    return out;
}

std::optional<Line> decode(const QByteArray &b)
{
    QDataStream s(b);
    qint32 version = 0;
    quint8 dir = 0;
    Line l;
    s >> version >> l.atMs >> l.ownAccount >> l.partnerAccount >> l.partnerName >> dir >> l.route >> l.text;
    // Refuses a short stream, another body version, or a direction byte other than 0 or 1.
    if (s.status() != QDataStream::Ok || version != kBodyVersion || dir > 1)
        return std::nullopt;
    l.direction = Direction(dir);
    return l;
}

} // namespace

Store::Store(const QString &path)
{
    // SQLITE_OPEN_FULLMUTEX serialises use of the one connection; on failure SQLite may still
    // return a handle, which is closed.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    // Only the owner may read or write the file.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    // Waits up to 2000 ms for a lock held by another connection before an operation fails.
    sqlite3_busy_timeout(m_db, 2000);
    // Every line is its own transaction, on disk before append returns.
    const bool ok = exec("PRAGMA journal_mode=WAL") && exec("PRAGMA synchronous=FULL")
        && exec("CREATE TABLE IF NOT EXISTS history_keys(owner BLOB PRIMARY KEY, salt BLOB NOT NULL,"
                " ops INTEGER NOT NULL, mem INTEGER NOT NULL, wrapped BLOB NOT NULL)")
        && exec("CREATE TABLE IF NOT EXISTS history_lines(id INTEGER PRIMARY KEY, owner BLOB NOT NULL,"
                " partner BLOB NOT NULL, at INTEGER NOT NULL, body BLOB NOT NULL)")
        && exec("CREATE INDEX IF NOT EXISTS history_lines_owner ON history_lines(owner, partner, at)");
    // With m_db null, unlock returns Unavailable, so nothing is read or written.
    if (!ok) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

Store::~Store()
{
    // The key is wiped before the connection closes.
    lock();
    sqlite3_close(m_db);
}

bool Store::exec(const char *sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

Unlock Store::unlock(const QString &account, const QString &password, KdfCost cost)
{
    lock();
    if (!m_db || !cryptoReady())
        return Unlock::Unavailable;
    const QByteArray owner = ownerTag(account);
    Stmt q(m_db, "SELECT salt, ops, mem, wrapped FROM history_keys WHERE owner = ?");
    q.bind(1, owner);
    if (q.step()) {
        // The cost comes from the stored row; the cost argument only applies when a key is first
        // made.
        WrappedKey w{q.blob(0), KdfCost{quint64(q.i64(1)), quint64(q.i64(2))}, q.blob(3)};
        m_key = unwrapKey(w, account, password);
        // A wrong password leaves the store locked, since lock() ran above.
        if (!m_key)
            return Unlock::Refused;
        m_account = account;
        m_owner = owner;
        return Unlock::Opened;
    }
    // No row for this owner: the first log-in of this account in this file makes and wraps a new
    // data key.
    auto key = SecretKey::random();
    const auto w = wrapKey(*key, account, password, cost);
    if (!w)
        return Unlock::Unavailable;
    Stmt ins(m_db, "INSERT INTO history_keys(owner, salt, ops, mem, wrapped) VALUES(?, ?, ?, ?, ?)");
    ins.bind(1, owner);
    ins.bind(2, w->salt);
    ins.bind(3, qint64(w->cost.ops));
    ins.bind(4, qint64(w->cost.mem));
    ins.bind(5, w->sealed);
    // If the insert fails, the new key is dropped and the store stays locked.
    if (!ins.done())
        return Unlock::Unavailable;
    m_key = std::move(key);
    m_account = account;
    m_owner = owner;
    return Unlock::Created;
}

void Store::lock()
{
    // Resetting destroys the SecretKey, which wipes its bytes.
    m_key.reset();
    m_account.clear();
    m_owner.clear();
    // The plain lines kept for search go with the key.
    m_lines.clear();
    // Also cancels any piecewise read, so the next read starts over.
    m_loaded = false;
    m_reading = false;
    m_unreadable = 0;
}

bool Store::changePassword(const QString &newPassword, KdfCost cost)
{
    if (!m_key)
        return false;
    // The same data key is wrapped again under the new password with a new salt; the rows are not
    // touched.
    const auto w = wrapKey(*m_key, m_account, newPassword, cost);
    if (!w)
        return false;
    Stmt up(m_db, "UPDATE history_keys SET salt = ?, ops = ?, mem = ?, wrapped = ? WHERE owner = ?");
    up.bind(1, w->salt);
    up.bind(2, qint64(w->cost.ops));
    up.bind(3, qint64(w->cost.mem));
    up.bind(4, w->sealed);
    up.bind(5, m_owner);
    return up.done();
}

QByteArray Store::partnerTag(const QString &partnerAccount) const
{
    // Needs an open key; each caller checks m_key first.
    return tag(*m_key, partnerAccount.toUtf8());
}

QByteArray Store::rowAd(const QByteArray &partner, qint64 atMs) const
{
    // The owner tag (16 bytes) and partner tag (16 bytes) followed by atMs in decimal: at 42 the
    // data is 34 bytes.
    QByteArray ad = m_owner + partner;
    ad.append(QByteArray::number(atMs));
    return ad;
}

bool Store::append(const Line &line)
{
    if (!m_key || !m_db)
        return false;
    // The partner column holds only the keyed tag, not the account.
    const QByteArray partner = partnerTag(line.partnerAccount);
    Stmt ins(m_db, "INSERT INTO history_lines(owner, partner, at, body) VALUES(?, ?, ?, ?)");
    ins.bind(1, m_owner);
    ins.bind(2, partner);
    ins.bind(3, line.atMs);
    ins.bind(4, seal(*m_key, encode(line), rowAd(partner, line.atMs)));
    if (!ins.done())
        return false;
    // While a piecewise read is under way the cache is not updated here; the new row's id is above
    // m_readId, so a later piece reads it.
    if (m_loaded)
        m_lines.append(line);
    return true;
}

bool Store::append(const QList<Line> &lines)
{
    // All inserts join one transaction; appending each line before the && means every line is
    // tried even after a failure.
    if (!m_key || !exec("BEGIN"))
        return false;
    bool ok = true;
    for (const Line &l : lines)
        ok = append(l) && ok;
    return exec("COMMIT") && ok;
}

void Store::loadLines()
{
    if (m_loaded || !m_key)
        return;
    // Reads pieces of 5000 rows until readMore reports the cache loaded.
    while (!readMore(5000)) {
    }
}

bool Store::readMore(int rows)
{
    // True means there is nothing more to read, including when locked.
    if (m_loaded || !m_key)
        return true;
    // The first piece of a pass empties the cache and starts the cursor at id 0.
    if (!m_reading) {
        m_lines.clear();
        m_unreadable = 0;
        m_readId = 0;
        m_reading = true;
    }
    // In row order (the primary key: no sorting of the whole history per
    // piece: the owner index would sort every row of the account each
    // time); rows appended meanwhile come in later pieces.
    Stmt q(m_db, "SELECT id, partner, at, body FROM history_lines NOT INDEXED WHERE owner = ? AND id > ? ORDER BY id LIMIT ?");
    q.bind(1, m_owner);
    q.bind(2, m_readId);
    // A request for fewer than 1 row reads 1.
    q.bind(3, qint64(std::max(rows, 1)));
    int n = 0;
    while (q.step()) {
        ++n;
        // The cursor moves past rows that do not open as well, so each is counted once in
        // m_unreadable.
        m_readId = q.i64(0);
        if (const auto line = openRow(q.blob(1), q.i64(2), q.blob(3)))
            m_lines.append(*line);
        else
            ++m_unreadable;
    }
    // A short piece ends the pass: with 12000 rows, pieces of 5000 return 5000, 5000 and 2000, and
    // the third finishes; with exactly 10000, a third empty piece finishes.
    if (n < std::max(rows, 1)) {
        // Oldest first; rows of the same time in the order they were written.
        std::stable_sort(m_lines.begin(), m_lines.end(), [](const Line &a, const Line &b) { return a.atMs < b.atMs; });
        m_loaded = true;
        m_reading = false;
    }
    return m_loaded;
}

std::optional<Line> Store::openRow(const QByteArray &partner, qint64 at, const QByteArray &body) const
{
    // The associated data is rebuilt from the row's columns, then the decoded line must agree with
    // its time, with the logged-in account and with its partner tag.
    const auto plain = open(*m_key, body, rowAd(partner, at));
    const auto line = plain ? decode(*plain) : std::nullopt;
    if (line && line->atMs == at && line->ownAccount == m_account && partnerTag(line->partnerAccount) == partner)
        return line;
    return std::nullopt;
}

const QList<Line> &Store::lines()
{
    loadLines();
    return m_lines;
}

QList<Partner> Store::partners()
{
    QList<Partner> out;
    // Without the cache, one grouped query finds the partners, then each partner's rows are tried
    // newest first until one opens; the count includes rows that do not open, and a partner with
    // no row that opens is left out.
    if (m_key && !m_loaded) {
        // Each partner digest's newest row that opens names the partner.
        Stmt q(m_db, "SELECT partner, COUNT(*) FROM history_lines WHERE owner = ? GROUP BY partner");
        q.bind(1, m_owner);
        while (q.step()) {
            const QByteArray partner = q.blob(0);
            Stmt newest(m_db, "SELECT at, body FROM history_lines WHERE owner = ? AND partner = ? ORDER BY at DESC, id DESC");
            newest.bind(1, m_owner);
            newest.bind(2, partner);
            while (newest.step())
                if (const auto l = openRow(partner, newest.i64(0), newest.blob(1))) {
                    out.append(Partner{l->partnerAccount, l->partnerName, l->atMs, int(q.i64(1))});
                    break;
                }
        }
        // Most recent partner first.
        std::stable_sort(out.begin(), out.end(), [](const Partner &a, const Partner &b) { return a.lastMs > b.lastMs; });
        return out;
    }
    // The cache is oldest first, so each partner keeps the name of its newest line.
    for (const Line &l : lines()) {
        auto it = std::find_if(out.begin(), out.end(), [&](const Partner &p) { return p.account == l.partnerAccount; });
        if (it == out.end()) {
            out.append(Partner{l.partnerAccount, l.partnerName, l.atMs, 1});
            continue;
        }
        it->name = l.partnerName;
        it->lastMs = std::max(it->lastMs, l.atMs);
        ++it->lines;
    }
    std::stable_sort(out.begin(), out.end(), [](const Partner &a, const Partner &b) { return a.lastMs > b.lastMs; });
    return out;
}

QList<Line> Store::conversation(const QString &partnerAccount)
{
    QList<Line> out;
    // Loads the whole cache when it is not loaded yet.
    for (const Line &l : lines())
        if (l.partnerAccount == partnerAccount)
            out.append(l);
    return out;
}

int Store::conversationSize(const QString &partnerAccount)
{
    if (!m_key)
        return 0;
    if (m_loaded)
        return int(std::count_if(m_lines.cbegin(), m_lines.cend(),
                                 [&](const Line &l) { return l.partnerAccount == partnerAccount; }));
    // Without the cache the count includes rows that may not open.
    Stmt q(m_db, "SELECT COUNT(*) FROM history_lines WHERE owner = ? AND partner = ?");
    q.bind(1, m_owner);
    q.bind(2, partnerTag(partnerAccount));
    return q.step() ? int(q.i64(0)) : 0;
}

QList<Line> Store::conversationPage(const QString &partnerAccount, int offset, int count)
{
    if (!m_key || offset < 0 || count <= 0)
        return {};
    if (m_loaded)
        return conversation(partnerAccount).mid(offset, count);
    QList<Line> out;
    const QByteArray partner = partnerTag(partnerAccount);
    // LIMIT and OFFSET count rows before decryption, so rows that do not open make a page shorter
    // than count.
    Stmt q(m_db, "SELECT at, body FROM history_lines WHERE owner = ? AND partner = ? ORDER BY at, id LIMIT ? OFFSET ?");
    q.bind(1, m_owner);
    q.bind(2, partner);
    q.bind(3, qint64(count));
    q.bind(4, qint64(offset));
    while (q.step())
        if (const auto l = openRow(partner, q.i64(0), q.blob(1)))
            out.append(*l);
    return out;
}

// Builds the whole cache, then scans newest first and stops after max matches; an empty needle or
// max of 0 or less gives nothing.
QList<Line> Store::search(const QString &needle, int max)
{
    QList<Line> out;
    if (needle.isEmpty())
        return out;
    const QList<Line> &all = lines();
    for (auto it = all.crbegin(); it != all.crend() && out.size() < max; ++it)
        if (it->text.contains(needle, Qt::CaseInsensitive) || it->partnerName.contains(needle, Qt::CaseInsensitive))
            out.append(*it);
    return out;
}

int Store::removeConversation(const QString &partnerAccount)
{
    if (!m_key)
        return 0;
    Stmt del(m_db, "DELETE FROM history_lines WHERE owner = ? AND partner = ?");
    del.bind(1, m_owner);
    del.bind(2, partnerTag(partnerAccount));
    if (!del.done())
        return 0;
    // The cache drops the same partner's lines, loaded or not.
    m_lines.removeIf([&](const Line &l) { return l.partnerAccount == partnerAccount; });
    // The number of rows the DELETE removed.
    return sqlite3_changes(m_db);
}

int Store::removeAll()
{
    if (!m_key)
        return 0;
    Stmt del(m_db, "DELETE FROM history_lines WHERE owner = ?");
    del.bind(1, m_owner);
    if (!del.done())
        return 0;
    const int n = sqlite3_changes(m_db);
    m_lines.clear();
    // Folds the write-ahead log back into the database and truncates it, then VACUUM rebuilds the
    // file without the freed pages.
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    exec("VACUUM");
    return n;
}

int Store::prune(int keepDays, qint64 maxBytes, qint64 nowMs)
{
    if (!m_key)
        return 0;
    int gone = 0;
    if (keepDays > 0) {
        Stmt del(m_db, "DELETE FROM history_lines WHERE owner = ? AND at < ?");
        del.bind(1, m_owner);
        // The cutoff is now less keepDays × 86400000 ms: 90 days is 7776000000 ms earlier; a
        // keepDays of 0 or less skips the age limit.
        del.bind(2, nowMs - qint64(keepDays) * 86400 * 1000);
        if (del.done())
            gone += sqlite3_changes(m_db);
    }
    if (maxBytes > 0) {
        // Counts only this owner's sealed bodies; other accounts in the same file do not count,
        // and no rows give 0.
        Stmt sum(m_db, "SELECT coalesce(sum(length(body)), 0) FROM history_lines WHERE owner = ?");
        sum.bind(1, m_owner);
        qint64 total = sum.step() ? sum.i64(0) : 0;
        if (total > maxBytes) {
            // Oldest first until the rest fits.
            QList<qint64> ids;
            {
                Stmt q(m_db, "SELECT id, length(body) FROM history_lines WHERE owner = ? ORDER BY at, id");
                q.bind(1, m_owner);
                // Takes the oldest rows until the rest fits: limit 100 with bodies of 40, 40 and
                // 40 (120) removes the first and leaves 80.
                while (total > maxBytes && q.step()) {
                    ids.append(q.i64(0));
                    total -= q.i64(1);
                }
            }
            // All deletions share one transaction.
            exec("BEGIN");
            for (qint64 id : ids) {
                Stmt del(m_db, "DELETE FROM history_lines WHERE id = ?");
                del.bind(1, id);
                if (del.done())
                    ++gone;
            }
            exec("COMMIT");
        }
    }
    if (gone > 0)
        m_loaded = m_reading = false;
    return gone;
}

} // namespace qv::history
