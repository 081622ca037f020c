/*
 * Implements Jet-style pattern matching as a parser plus a dynamic-programming matcher, offered
 * both as a C++ call and as the SQLite function jetlike, and builds keyed lookups and row edits on
 * it. Table and column names pass through tableId and columnId, which give the schema's spelling
 * or accept plain identifiers, before being double-quoted into SQL, while every searched or stored
 * value is bound. findFirstRaw asks SQLite for the lowest-rowid row whose key columns are jetlike
 * the escaped key values, and findFirst confirms it by exact text comparison; upsert,
 * deleteAndAdd, deleteFound, findRow and findZhfp all route through that confirmed lookup. A
 * connection needs jetlike registered before any keyed lookup can prepare its query.
 */
#include "store/keyed.h"

#include "platform/text.h"
#include "store/db.h"
#include "store/schema.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <sqlite3.h>

#include <memory>
#include <vector>

namespace qv {

// ---------------------------------------------------------------------------
// Jet "like"

namespace {

// An inclusive span of UTF-16 code units inside a bracket class; a single listed character is
// stored with lo equal to hi.
struct Range {
    char16_t lo, hi;
};

// One pattern element. Only Literal uses ch, stored already folded so matching compares fold(c)
// with it; only Class uses negate and ranges.
struct Token {
    enum Kind { Literal, AnyOne, Digit, Star, Class } kind = Literal;
    char16_t ch = 0;        // Literal (case-folded)
    bool negate = false;    // Class
    std::vector<Range> ranges;
};

// valid turns false only when a "[" has no closing "]", and matchPattern then rejects every value,
// including the empty one.
struct Pattern {
    bool valid = true;
    std::vector<Token> tokens;
};

// Applied to both the pattern character and the value character, so a Literal 'a' matches 'A'.
char16_t fold(char16_t c) { return QChar(c).toCaseFolded().unicode(); }

// Scans left to right and turns each character or bracket group into one token. Example:
// "A[!0-9]*" yields a Literal 'a', a negated Class over 0..9, then a Star.
Pattern parsePattern(const QString &p)
{
    Pattern pat;
    const int n = int(p.size());
    for (int i = 0; i < n; ++i) {
        const char16_t c = p.at(i).unicode();
        Token t;
        if (c == u'*') {
            // A star directly after a star adds no new matches, so runs collapse and "a**b" costs
            // the matcher the same as "a*b".
            if (!pat.tokens.empty() && pat.tokens.back().kind == Token::Star)
                continue;
            t.kind = Token::Star;
        } else if (c == u'?') {
            t.kind = Token::AnyOne;
        } else if (c == u'#') {
            t.kind = Token::Digit;
        } else if (c == u'[') {
            int j = i + 1;
            // The class ends at the first "]" after the "[", so a "]" cannot be listed inside a
            // class; "[]]" is an empty group followed by a literal "]".
            const int close = int(p.indexOf(QLatin1Char(']'), j));
            if (close < 0) {
                pat.valid = false;
                return pat;
            }
            if (close == j) { // "[]" matches the empty string: consumes nothing
                i = close;
                continue;
            }
            t.kind = Token::Class;
            // A leading "!" negates; "[!]" therefore becomes a negated class with no ranges, which
            // matches any single character.
            if (p.at(j) == QLatin1Char('!')) {
                t.negate = true;
                ++j;
            }
            for (int k = j; k < close; ++k) {
                const char16_t a = p.at(k).unicode();
                // A hyphen forms a range only with a character on each side inside the brackets;
                // in "[a-]" or "[-a]" the hyphen is a listed character. Example: "[a-cx]" gives
                // ranges a..c and x..x.
                if (k + 2 < close && p.at(k + 1) == QLatin1Char('-')) {
                    const char16_t b = p.at(k + 2).unicode();
                    // Bounds compare raw, unfolded code units. A reversed range such as "z-a" adds
                    // nothing, but its three characters are still consumed.
                    if (a <= b)
                        t.ranges.push_back({a, b});
                    // a reversed range matches nothing
                    k += 2;
                } else {
                    t.ranges.push_back({a, a});
                }
            }
            // Resumes after the "]", since the loop's ++i steps past it.
            i = close;
        } else {
            t.kind = Token::Literal;
            t.ch = fold(c);
        }
        pat.tokens.push_back(std::move(t));
    }
    return pat;
}

// Tests the character, its lowercase and its uppercase against every range, so classes ignore case
// even though ranges keep their raw bounds: "[a-c]" accepts 'B' through 'b'. Negation is applied
// after the search, so "[!a-c]" rejects 'B' as well.
bool inClass(const Token &t, char16_t c)
{
    const char16_t variants[3] = {c, QChar(c).toLower().unicode(), QChar(c).toUpper().unicode()};
    bool hit = false;
    for (const Range &r : t.ranges) {
        for (char16_t v : variants) {
            if (v >= r.lo && v <= r.hi) {
                hit = true;
                break;
            }
        }
        if (hit)
            break;
    }
    return t.negate ? !hit : hit;
}

// One-character test for a token. Digit accepts only ASCII 0 to 9. matchPattern handles Star
// tokens itself and does not call this for them.
bool tokenMatches(const Token &t, char16_t c)
{
    switch (t.kind) {
    case Token::Literal: return fold(c) == t.ch;
    case Token::AnyOne: return true;
    case Token::Digit: return c >= u'0' && c <= u'9';
    case Token::Class: return inClass(t, c);
    case Token::Star: return true;
    }
    return false;
}

// Two-row wildcard DP: prev holds matches for the value prefix of length i-1 and cur for length i,
// indexed by tokens consumed. A star either absorbs the current character (prev[j]) or matches
// empty (cur[j-1]); other tokens need the previous diagonal and a one-character match. n counts
// UTF-16 code units, so a surrogate pair takes two "?". Example: "a*" against "AB" gives cur =
// [0,1,1] after 'A', then [0,0,1] after 'B', so the result is true.
bool matchPattern(const Pattern &pat, const char16_t *v, int n)
{
    if (!pat.valid)
        return false;
    const auto &tk = pat.tokens;
    const int m = int(tk.size());
    // dp[j]: value prefix of length i matches the first j tokens.
    std::vector<char> prev(m + 1, 0), cur(m + 1, 0);
    prev[0] = 1;
    // Row zero: the empty prefix matches only a leading run of stars, so "*" matches an empty
    // value while "?" does not.
    for (int j = 1; j <= m; ++j)
        prev[j] = prev[j - 1] && tk[j - 1].kind == Token::Star;
    for (int i = 1; i <= n; ++i) {
        cur[0] = 0;
        const char16_t c = v[i - 1];
        bool any = false;
        for (int j = 1; j <= m; ++j) {
            const Token &t = tk[j - 1];
            if (t.kind == Token::Star)
                cur[j] = cur[j - 1] || prev[j];
            else
                cur[j] = prev[j - 1] && tokenMatches(t, c);
            any = any || cur[j];
        }
        // If no token count matches this prefix, no longer prefix can match either, so the scan
        // stops early.
        if (!any)
            return false;
        std::swap(prev, cur);
    }
    return prev[m];
}

// Returns 1 or 0 to SQL, and 0 when the argument count is wrong or either argument is NULL. The
// parsed pattern is cached as SQLite auxiliary data on argument 1, so a pattern bound once per
// statement is parsed once rather than per row; SQLite runs the deleter lambda when it drops the
// cache.
void sqlJetLike(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (argc != 2 || sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    auto *pat = static_cast<Pattern *>(sqlite3_get_auxdata(ctx, 1));
    if (!pat) {
        // Read as UTF-16 to match the SQLITE_UTF16 registration; halving the byte count gives code
        // units.
        const void *p16 = sqlite3_value_text16(argv[1]);
        const int pbytes = sqlite3_value_bytes16(argv[1]);
        const QString ptext = QString::fromUtf16(static_cast<const char16_t *>(p16), pbytes / 2);
        pat = new Pattern(parsePattern(ptext));
        sqlite3_set_auxdata(ctx, 1, pat, [](void *d) { delete static_cast<Pattern *>(d); });
        // sqlite may have destroyed it already when it could not keep it
        pat = static_cast<Pattern *>(sqlite3_get_auxdata(ctx, 1));
        // Without a kept cache entry the pattern is parsed again into a local that serves this one
        // row.
        if (!pat) {
            const Pattern local = parsePattern(ptext);
            const void *v16 = sqlite3_value_text16(argv[0]);
            const int vbytes = sqlite3_value_bytes16(argv[0]);
            sqlite3_result_int(ctx, matchPattern(local, static_cast<const char16_t *>(v16), vbytes / 2) ? 1 : 0);
            return;
        }
    }
    const void *v16 = sqlite3_value_text16(argv[0]);
    const int vbytes = sqlite3_value_bytes16(argv[0]);
    sqlite3_result_int(ctx, matchPattern(*pat, static_cast<const char16_t *>(v16), vbytes / 2) ? 1 : 0);
}

} // namespace

// Parses the pattern on every call; the SQL path caches the parse instead.
bool jetLike(const QString &value, const QString &pattern)
{
    const Pattern pat = parsePattern(pattern);
    return matchPattern(pat, reinterpret_cast<const char16_t *>(value.utf16()), int(value.size()));
}

// Wraps each of the four special characters in brackets, making it a one-character class: "a*b"
// becomes "a[*]b" and "[" becomes "[[]". Characters such as "]", "!" and "-" are already literal
// outside brackets. The 8 extra reserved characters are only a starting size.
QString jetLikeEscape(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('#') || c == QLatin1Char('[')) {
            out += QLatin1Char('[');
            out += c;
            out += QLatin1Char(']');
        } else {
            out += c;
        }
    }
    return out;
}

// Reaches the raw sqlite3 handle through the Qt driver; the QVariant type-name check confirms the
// connection uses the SQLite driver before the pointer is read. Returns false for a closed
// connection, another driver, a null handle or a failed registration.
bool registerJetLike(QSqlDatabase db)
{
    if (!db.isOpen())
        return false;
    const QVariant v = db.driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return false;
    sqlite3 *h = *static_cast<sqlite3 *const *>(v.constData());
    if (!h)
        return false;
    return sqlite3_create_function_v2(h, "jetlike", 2, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr, &sqlJetLike,
                                      nullptr, nullptr, nullptr) == SQLITE_OK;
}

// ---------------------------------------------------------------------------
// Names

namespace {

// ASCII letters and underscore anywhere, digits only after the first character; empty text is
// refused. Such names contain no quote, so q can wrap them directly.
bool isIdentifier(const QString &s)
{
    if (s.isEmpty())
        return false;
    for (int i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        const bool ok = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                        || c == QLatin1Char('_') || (i > 0 && c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (!ok)
            return false;
    }
    return true;
}

// The schema's spelling of a table, or the name itself when it is a plain
// identifier not in the schema; empty when unusable.
QString tableId(const QString &table)
{
    if (const TableDef *t = tableDef(table))
        return QString::fromLatin1(t->table);
    return isIdentifier(table) ? table : QString();
}

// Example: ("DATA_F", "myzh") gives "MYZH", while ("DATA_F", "foo") gives empty because the schema
// knows that table.
QString columnId(const QString &table, const QString &column)
{
    const QString c = columnName(table, column);
    if (!c.isEmpty())
        return c;
    if (tableDef(table))
        return QString(); // a column the table does not have
    return isIdentifier(column) ? column : QString();
}

// Inputs come only from tableId or columnId, which yield schema names or plain identifiers.
QString q(const QString &id) { return QLatin1Char('"') + id + QLatin1Char('"'); }

// Returns false so failing paths can end with return setErr(...).
bool setErr(QString *error, const QString &e)
{
    if (error)
        *error = e;
    return false;
}

// Escapes the value so it matches literally; with wildcardTail a final "*" stays a live star.
// Example: "AB#1*" gives "AB[#]1*" with wildcardTail and "AB[#]1[*]" without.
QString likePattern(const Key &k)
{
    if (k.wildcardTail && k.value.endsWith(QLatin1Char('*')))
        return jetLikeEscape(k.value.chopped(1)) + QLatin1Char('*');
    return jetLikeEscape(k.value);
}

// Unknown tables and unlisted columns count as text; only a schema column flagged integer does
// not.
bool isTextColumn(const QString &table, const QString &column)
{
    const TableDef *t = tableDef(table);
    if (!t)
        return true;
    for (const ColumnDef &c : t->columns)
        if (column.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0)
            return !c.integer;
    return true;
}

// NULL in a text column becomes an empty QString so callers read "" rather than an invalid
// variant; rowid and integer columns keep the NULL.
QVariantMap recordToMap(const QString &table, const QSqlRecord &rec)
{
    QVariantMap m;
    for (int i = 0; i < rec.count(); ++i) {
        const QString name = rec.fieldName(i);
        QVariant v = rec.value(i);
        if (v.isNull() && name != QLatin1String("rowid") && isTextColumn(table, name))
            v = QString();
        m.insert(name, v);
    }
    return m;
}

// Prepares "SELECT rowid, key columns FROM t WHERE jetlike(...) AND ... ORDER BY rowid LIMIT 1".
std::optional<std::pair<qint64, QStringList>> findFirstRaw(QSqlDatabase db, const QString &table, const Keys &keys,
                                                           QString *error)
{
    // An unusable table and an empty key list are both reported, so every query built below has at
    // least one condition.
    const QString t = tableId(table);
    if (t.isEmpty() || keys.isEmpty()) {
        setErr(error, QStringLiteral("bad table or keys: ") + table);
        return std::nullopt;
    }
    QStringList cols, conds;
    for (const Key &k : keys) {
        const QString c = columnId(t, k.column);
        if (c.isEmpty()) {
            setErr(error, QStringLiteral("bad column: ") + table + QLatin1Char('.') + k.column);
            return std::nullopt;
        }
        cols << q(c);
        conds << QStringLiteral("jetlike(%1, ?)").arg(q(c));
    }
    QSqlQuery qu(db);
    qu.setForwardOnly(true);
    // ORDER BY rowid with LIMIT 1 yields only the first like-match; a later row is never tried
    // even if this one then fails confirmation.
    if (!qu.prepare(QStringLiteral("SELECT rowid, %1 FROM %2 WHERE %3 ORDER BY rowid LIMIT 1")
                        .arg(cols.join(QStringLiteral(", ")), q(t), conds.join(QStringLiteral(" AND "))))) {
        setErr(error, qu.lastError().text());
        return std::nullopt;
    }
    // One bound pattern per key, in the same order as conds.
    for (const Key &k : keys)
        qu.addBindValue(likePattern(k));
    if (!qu.exec()) {
        setErr(error, qu.lastError().text());
        return std::nullopt;
    }
    // No candidate returns nothing without touching error, which lets callers tell not-found from
    // failure.
    if (!qu.next())
        return std::nullopt;
    // Key columns start at index 1 because index 0 is rowid.
    QStringList vals;
    for (int i = 0; i < keys.size(); ++i)
        vals << qu.value(i + 1).toString();
    return std::make_pair(qu.value(0).toLongLong(), vals);
}

} // namespace

// ---------------------------------------------------------------------------
// Keyed lookup

std::optional<qint64> findFirstUnconfirmed(QSqlDatabase db, const QString &table, const Keys &keys, QString *error)
{
    // Returns the candidate rowid as SQLite found it, without the exact comparison findFirst adds.
    auto r = findFirstRaw(db, table, keys, error);
    if (!r)
        return std::nullopt;
    return r->first;
}

std::optional<qint64> findFirst(QSqlDatabase db, const QString &table, const Keys &keys, QString *error)
{
    auto r = findFirstRaw(db, table, keys, error);
    if (!r)
        return std::nullopt;
    // Passes only the stored text through trimBlanks and compares it case-sensitively with the key
    // value. Example: stored "ABCD" against key "abcd" is like but not confirmed, so nothing
    // returns and no error is set. With wildcardTail the key still ends in "*", so only a stored
    // value ending in "*" confirms.
    for (int i = 0; i < keys.size(); ++i)
        if (trimBlanks(r->second.at(i)) != keys.at(i).value)
            return std::nullopt;
    return r->first;
}

// ---------------------------------------------------------------------------
// Rows

QVariantMap row(QSqlDatabase db, const QString &table, qint64 rowid)
{
    const QString t = tableId(table);
    if (t.isEmpty())
        return {};
    QSqlQuery qu(db);
    qu.setForwardOnly(true);
    // rowid is selected ahead of * so the map carries it under "rowid"; an unknown table, a failed
    // query or a missing row all give an empty map.
    qu.prepare(QStringLiteral("SELECT rowid, * FROM %1 WHERE rowid = ?").arg(q(t)));
    qu.addBindValue(rowid);
    if (!qu.exec() || !qu.next())
        return {};
    return recordToMap(t, qu.record());
}

// Not found and not confirmed both return nothing; error is set only when the lookup itself fails.
std::optional<QVariantMap> findRow(QSqlDatabase db, const QString &table, const Keys &keys, QString *error)
{
    auto id = findFirst(db, table, keys, error);
    if (!id)
        return std::nullopt;
    return row(db, table, *id);
}

QList<QVariantMap> rows(QSqlDatabase db, const QString &table, QString *error)
{
    QList<QVariantMap> out;
    const QString t = tableId(table);
    if (t.isEmpty()) {
        setErr(error, QStringLiteral("bad table: ") + table);
        return out;
    }
    QSqlQuery qu(db);
    qu.setForwardOnly(true);
    // Ordered by rowid, the same order keyed lookups use.
    if (!qu.exec(QStringLiteral("SELECT rowid, * FROM %1 ORDER BY rowid").arg(q(t)))) {
        setErr(error, qu.lastError().text());
        return out;
    }
    while (qu.next())
        out << recordToMap(t, qu.record());
    return out;
}

// Returns 0 for an unknown table or a failed query as well as for an empty table.
qint64 rowCount(QSqlDatabase db, const QString &table)
{
    const QString t = tableId(table);
    if (t.isEmpty())
        return 0;
    QSqlQuery qu(db);
    if (!qu.exec(QStringLiteral("SELECT count(*) FROM %1").arg(q(t))) || !qu.next())
        return 0;
    return qu.value(0).toLongLong();
}

// An exact key is tried first; otherwise the first key equal ignoring case wins, in the map's
// sorted key order.
QVariant field(const QVariantMap &r, const QString &column)
{
    const auto exact = r.constFind(column);
    if (exact != r.cend())
        return exact.value();
    for (auto it = r.cbegin(); it != r.cend(); ++it)
        if (it.key().compare(column, Qt::CaseInsensitive) == 0)
            return it.value();
    return QVariant();
}

QString fieldText(const QVariantMap &r, const QString &column) { return field(r, column).toString(); }

// Every key of values must resolve through columnId or nothing is inserted. An empty map inserts a
// row of column defaults. The returned id is lastInsertId, which SQLite reports as the new rowid.
std::optional<qint64> addRow(QSqlDatabase db, const QString &table, const QVariantMap &values, QString *error)
{
    const QString t = tableId(table);
    if (t.isEmpty()) {
        setErr(error, QStringLiteral("bad table: ") + table);
        return std::nullopt;
    }
    QStringList cols, marks;
    QVariantList binds;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QString c = columnId(t, it.key());
        if (c.isEmpty()) {
            setErr(error, QStringLiteral("bad column: ") + table + QLatin1Char('.') + it.key());
            return std::nullopt;
        }
        cols << q(c);
        marks << QStringLiteral("?");
        binds << it.value();
    }
    QSqlQuery qu(db);
    const QString sql = cols.isEmpty()
                            ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(q(t))
                            : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                  .arg(q(t), cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    if (!qu.prepare(sql)) {
        setErr(error, qu.lastError().text());
        return std::nullopt;
    }
    for (const QVariant &b : binds)
        qu.addBindValue(b);
    if (!qu.exec()) {
        setErr(error, qu.lastError().text());
        return std::nullopt;
    }
    return qu.lastInsertId().toLongLong();
}

// An empty values map returns true without a query; an update whose rowid has no row also returns
// true, since matching nothing is not an SQL error.
bool editRow(QSqlDatabase db, const QString &table, qint64 rowid, const QVariantMap &values, QString *error)
{
    const QString t = tableId(table);
    if (t.isEmpty())
        return setErr(error, QStringLiteral("bad table: ") + table);
    if (values.isEmpty())
        return true;
    QStringList sets;
    QVariantList binds;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QString c = columnId(t, it.key());
        if (c.isEmpty())
            return setErr(error, QStringLiteral("bad column: ") + table + QLatin1Char('.') + it.key());
        sets << q(c) + QStringLiteral(" = ?");
        binds << it.value();
    }
    QSqlQuery qu(db);
    if (!qu.prepare(QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?").arg(q(t), sets.join(QStringLiteral(", ")))))
        return setErr(error, qu.lastError().text());
    for (const QVariant &b : binds)
        qu.addBindValue(b);
    // Bound after the SET values, matching the placeholder in WHERE.
    qu.addBindValue(rowid);
    if (!qu.exec())
        return setErr(error, qu.lastError().text());
    return true;
}

// Deleting a rowid that has no row still returns true.
bool deleteRow(QSqlDatabase db, const QString &table, qint64 rowid, QString *error)
{
    const QString t = tableId(table);
    if (t.isEmpty())
        return setErr(error, QStringLiteral("bad table: ") + table);
    QSqlQuery qu(db);
    qu.prepare(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(q(t)));
    qu.addBindValue(rowid);
    if (!qu.exec())
        return setErr(error, qu.lastError().text());
    return true;
}

// Adds each key column absent from values, comparing names ignoring case, so a caller's own value
// for a key column wins. The key value goes in as written, so with wildcardTail it keeps its
// trailing "*".
static QVariantMap withKeys(const QString &table, const Keys &keys, const QVariantMap &values)
{
    QVariantMap v = values;
    for (const Key &k : keys) {
        bool present = false;
        for (auto it = v.cbegin(); it != v.cend(); ++it)
            if (it.key().compare(k.column, Qt::CaseInsensitive) == 0)
                present = true;
        if (!present)
            v.insert(k.column, k.value);
    }
    Q_UNUSED(table);
    return v;
}

// The local error string separates a failed lookup from plain not-found, since findFirst returns
// nothing in both cases. A confirmed row is edited with values only; otherwise a new row gets
// values plus the keys.
std::optional<qint64> upsert(QSqlDatabase db, const QString &table, const Keys &keys, const QVariantMap &values,
                             QString *error)
{
    QString err;
    auto id = findFirst(db, table, keys, &err);
    if (!err.isEmpty()) {
        setErr(error, err);
        return std::nullopt;
    }
    if (id) {
        if (!editRow(db, table, *id, values, error))
            return std::nullopt;
        return id;
    }
    return addRow(db, table, withKeys(table, keys, values), error);
}

// Same lookup, but a confirmed row is deleted and a fresh row added, so the rowid changes on every
// store. The delete and the add run as separate statements; no transaction is opened here.
std::optional<qint64> deleteAndAdd(QSqlDatabase db, const QString &table, const Keys &keys, const QVariantMap &values,
                                   QString *error)
{
    QString err;
    auto id = findFirst(db, table, keys, &err);
    if (!err.isEmpty()) {
        setErr(error, err);
        return std::nullopt;
    }
    if (id && !deleteRow(db, table, *id, error))
        return std::nullopt;
    return addRow(db, table, withKeys(table, keys, values), error);
}

// Returns false both when nothing was confirmed and when the delete failed; error is set only for
// a failed lookup or delete.
bool deleteFound(QSqlDatabase db, const QString &table, const Keys &keys, QString *error)
{
    auto id = findFirst(db, table, keys, error);
    if (!id)
        return false;
    return deleteRow(db, table, *id, error);
}

bool deleteAll(QSqlDatabase db, const QString &table, QString *error)
{
    const QString t = tableId(table);
    if (t.isEmpty())
        return setErr(error, QStringLiteral("bad table: ") + table);
    QSqlQuery qu(db);
    if (!qu.exec(QStringLiteral("DELETE FROM %1").arg(q(t))))
        return setErr(error, qu.lastError().text());
    return true;
}

// Every listed column gets the same value in all rows, bound once per placeholder. An empty column
// list returns true without a query.
bool clearColumns(QSqlDatabase db, const QString &table, const QStringList &columns, const QVariant &value,
                  QString *error)
{
    const QString t = tableId(table);
    if (t.isEmpty())
        return setErr(error, QStringLiteral("bad table: ") + table);
    QStringList sets;
    for (const QString &col : columns) {
        const QString c = columnId(t, col);
        if (c.isEmpty())
            return setErr(error, QStringLiteral("bad column: ") + table + QLatin1Char('.') + col);
        sets << q(c) + QStringLiteral(" = ?");
    }
    if (sets.isEmpty())
        return true;
    QSqlQuery qu(db);
    if (!qu.prepare(QStringLiteral("UPDATE %1 SET %2").arg(q(t), sets.join(QStringLiteral(", ")))))
        return setErr(error, qu.lastError().text());
    for (int i = 0; i < sets.size(); ++i)
        qu.addBindValue(value);
    if (!qu.exec())
        return setErr(error, qu.lastError().text());
    return true;
}

// ---------------------------------------------------------------------------
// ZHFP

QString zhfpKey(const QString &account) { return leftOf(account, 4) + QLatin1Char('*'); }

// Searches ZHFP with the key from zhfpKey, whose trailing star stays live, then copies four fields
// from the confirmed row. Since findFirst compares the trimmed zh with that key exactly, the
// stored zh must itself end in "*" to be found.
std::optional<ZhfpRow> findZhfp(QSqlDatabase db, const QString &account, QString *error)
{
    const Keys keys{{QStringLiteral("zh"), zhfpKey(account), true}};
    auto id = findFirst(db, QStringLiteral("ZHFP"), keys, error);
    if (!id)
        return std::nullopt;
    const QVariantMap r = row(db, QStringLiteral("ZHFP"), *id);
    ZhfpRow z;
    z.zh = r.value(QStringLiteral("zh")).toString();
    z.htm = r.value(QStringLiteral("htm")).toString();
    z.zhftp = r.value(QStringLiteral("zhftp")).toString();
    z.uftp = r.value(QStringLiteral("uftp")).toString();
    return z;
}

// The DbSession exists only for this call; an unopened session returns nothing.
std::optional<ZhfpRow> findZhfp(const QString &account, QString *error)
{
    DbSession s(DbFile::Zhfp, error);
    if (!s.isOpen())
        return std::nullopt;
    return findZhfp(s.db(), account, error);
}

} // namespace qv
