#pragma once
// Keyed lookup on the tables of the local store, as the Jet cursors did it:
// find the first row in table order (rowid) that satisfies a "like"
// criterion, then confirm it by comparing the row's trimmed key column(s),
// exactly and case-sensitively, with the searched value(s). Only a confirmed
// row counts as found. Searched values are always bound and matched
// literally ("'", "*", "?", "#", "[" are ordinary characters); only a key
// marked wildcardTail (the ZHFP key) keeps its own trailing "*" as a
// wildcard.
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace qv {

// ---- Jet "like" ------------------------------------------------------------
// Jet pattern semantics: case-insensitive; "*" any run, "?" one character,
// "#" one digit, "[abc]" "[a-z]" "[!abc]" one character of (not of) a list.
// An unclosed "[" matches nothing.
bool jetLike(const QString &value, const QString &pattern);
// Escapes text so that it matches itself literally in a Jet pattern.
QString jetLikeEscape(const QString &text);
// Registers the SQL function jetlike(value, pattern) on an open SQLite
// connection (openDb does this already). NULL value gives 0.
bool registerJetLike(QSqlDatabase db);

// ---- Keyed lookup ----------------------------------------------------------
struct Key {
    QString column;
    QString value;
    bool wildcardTail = false; // the value's own trailing "*" is a wildcard
};
using Keys = QList<Key>;

// The rowid of the confirmed row, or nothing (not found, or not confirmed).
std::optional<qint64> findFirst(QSqlDatabase db, const QString &table, const Keys &keys, QString *error = nullptr);
// The first row in table order satisfying the criterion, confirmed or not.
std::optional<qint64> findFirstUnconfirmed(QSqlDatabase db, const QString &table, const Keys &keys,
                                           QString *error = nullptr);

// ---- Rows ------------------------------------------------------------------
// All columns of one row by rowid (empty map when there is none). Column
// names are as the schema spells them; NULL values come back as empty text
// for text columns and invalid QVariant otherwise.
QVariantMap row(QSqlDatabase db, const QString &table, qint64 rowid);
// Keyed lookup returning the confirmed row's values.
std::optional<QVariantMap> findRow(QSqlDatabase db, const QString &table, const Keys &keys, QString *error = nullptr);
// Every row in table order, with its rowid under the key "rowid".
QList<QVariantMap> rows(QSqlDatabase db, const QString &table, QString *error = nullptr);
qint64 rowCount(QSqlDatabase db, const QString &table);
// A row's value by column name compared case-insensitively ("ZH" finds
// "zh"); an invalid QVariant when the row has no such column.
QVariant field(const QVariantMap &row, const QString &column);
// Same, as text (empty for NULL or a missing column).
QString fieldText(const QVariantMap &row, const QString &column);

// Adds a row; returns its rowid.
std::optional<qint64> addRow(QSqlDatabase db, const QString &table, const QVariantMap &values, QString *error = nullptr);
// Edits a row (only the columns given).
bool editRow(QSqlDatabase db, const QString &table, qint64 rowid, const QVariantMap &values, QString *error = nullptr);
bool deleteRow(QSqlDatabase db, const QString &table, qint64 rowid, QString *error = nullptr);

// Store: keyed lookup, then edit the confirmed row or add a new one. On add,
// key columns missing from values are filled with the searched values.
// Returns the rowid written.
std::optional<qint64> upsert(QSqlDatabase db, const QString &table, const Keys &keys, const QVariantMap &values,
                             QString *error = nullptr);
// Store the DSRV_C / XINYONG way: delete the confirmed row if any, then
// always add a new one.
std::optional<qint64> deleteAndAdd(QSqlDatabase db, const QString &table, const Keys &keys,
                                   const QVariantMap &values, QString *error = nullptr);
// Keyed lookup, then delete the confirmed row. True when one was deleted.
bool deleteFound(QSqlDatabase db, const QString &table, const Keys &keys, QString *error = nullptr);

// Deletes every row.
bool deleteAll(QSqlDatabase db, const QString &table, QString *error = nullptr);
// Sets the columns to the value in every row ("" by default).
bool clearColumns(QSqlDatabase db, const QString &table, const QStringList &columns,
                  const QVariant &value = QString(), QString *error = nullptr);

// ---- ZHFP ------------------------------------------------------------------
struct ZhfpRow {
    QString zh, htm, zhftp, uftp; // as stored (not trimmed)
};
// The ZHFP key of an account: its first four characters followed by "*".
QString zhfpKey(const QString &account);
// The ZHFP lookup: the first row (table order) whose zh is like the key
// (begins with the four characters, any case) counts only if its trimmed
// zh equals the key exactly. An earlier row shadows a later right one.
std::optional<ZhfpRow> findZhfp(QSqlDatabase db, const QString &account, QString *error = nullptr);
// Same, opening zhfp.LDA of the installation folder for the one lookup.
std::optional<ZhfpRow> findZhfp(const QString &account, QString *error = nullptr);

} // namespace qv
