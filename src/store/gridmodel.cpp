/*
 * Holds the result of one SQL query as a flat row-major cell list behind a read-only table model,
 * and keeps it in step with the database. setSource sets the query and its connection provider and
 * loads the rows. Each refresh first asks versionOf for a cheap fingerprint: the connection
 * handle, total_changes, data_version and schema_version. It rereads only when that fingerprint
 * moved. read pulls the rows through SQLite directly, or through QSqlQuery when the driver handle
 * is not SQLite. merge then reports only the rows that changed, appeared or vanished, while a
 * change of columns resets the whole model.
 */
#include "store/gridmodel.h"

#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>

#include <algorithm>

#include <sqlite3.h>

namespace qv {

GridModel::GridModel(QObject *parent) : QAbstractTableModel(parent) {}

GridModel::Version GridModel::versionOf(QSqlDatabase db)
{
    Version v;
    if (!db.isOpen())
        return v;
    const QVariant h = db.driver()->handle();
    // The driver exposes its connection as a QVariant whose type name is "sqlite3*". Any other
    // driver leaves the handle null.
    if (h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0)
        v.handle = *static_cast<void *const *>(h.constData());
    // Writes through this connection count in total_changes(); commits of
    // other connections move data_version; table changes move schema_version.
    // The statement is the driver's (it goes when the connection closes);
    // it is stepped here directly, as this question is asked every 900 ms
    // and mostly hears that nothing changed.
    qint64 values[3] = {};
    auto ask = [&](bool prepareAgain) {
        // The statement is prepared again when asked to, when the connection handle differs from
        // the one it was prepared on, or when there is no handle at all.
        if (prepareAgain || v.handle != m_versionHandle || !v.handle) {
            m_versionQuery = QSqlQuery(db);
            m_versionQuery.setForwardOnly(true);
            m_versionHandle = v.handle;
            if (!m_versionQuery.prepare(
                    QStringLiteral("select total_changes(), (select data_version from pragma_data_version), "
                                   "(select schema_version from pragma_schema_version)")))
                return false;
        }
        const QSqlResult *r = m_versionQuery.result();
        const QVariant sh = r ? r->handle() : QVariant();
        // The statement handle is taken from the prepared query's result; anything that is not a
        // "sqlite3_stmt*" counts as a failed question.
        if (!sh.isValid() || qstrcmp(sh.typeName(), "sqlite3_stmt*") != 0)
            return false;
        sqlite3_stmt *st = *static_cast<sqlite3_stmt *const *>(sh.constData());
        if (!st)
            return false;
        const bool row = sqlite3_step(st) == SQLITE_ROW;
        for (int i = 0; row && i < 3; ++i)
            values[i] = sqlite3_column_int64(st, i);
        // Ends the statement, so that no read transaction stays open
        // between refreshes.
        sqlite3_reset(st);
        return row;
    };
    // A statement of a connection that was closed and opened again under
    // the same handle no longer runs: it is prepared again once.
    if (!ask(false) && !ask(true)) {
        m_versionQuery = QSqlQuery();
        m_versionHandle = nullptr;
        v.handle = nullptr;  // unknown: the next refresh reads
        return v;
    }
    v.changes = values[0];
    v.dataVersion = values[1];
    v.schemaVersion = values[2];
    return v;
}

namespace {

sqlite3 *sqliteOf(const QSqlDatabase &db)
{
    const QVariant h = db.driver()->handle();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(h.constData());
}

// Binds as the SQL driver does.
int bindValue(sqlite3_stmt *st, int i, const QVariant &v)
{
    // A null QVariant binds as SQL NULL whatever its type.
    if (v.isNull())
        return sqlite3_bind_null(st, i);
    switch (v.typeId()) {
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        return sqlite3_bind_blob(st, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    }
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return sqlite3_bind_int64(st, i, v.toLongLong());
    case QMetaType::Double:
        return sqlite3_bind_double(st, i, v.toDouble());
    default: {
        const QString t = v.toString();
        // Text is bound as UTF-16, with its length in bytes. SQLITE_TRANSIENT makes SQLite take
        // its own copy, because the temporary QString dies when this function returns.
        return sqlite3_bind_text16(st, i, t.utf16(), int(t.size() * sizeof(QChar)), SQLITE_TRANSIENT);
    }
    }
}

// A cell as the SQL driver gives it, or `old` itself when it holds the same
// value: an unchanged row then costs no new strings.
QVariant cellValue(sqlite3_stmt *st, int c, const QVariant &old)
{
    switch (sqlite3_column_type(st, c)) {
    case SQLITE_INTEGER: {
        const qlonglong n = sqlite3_column_int64(st, c);
        return old.typeId() == QMetaType::LongLong && old.toLongLong() == n ? old : QVariant(n);
    }
    case SQLITE_FLOAT: {
        const double d = sqlite3_column_double(st, c);
        return old.typeId() == QMetaType::Double && old.toDouble() == d ? old : QVariant(d);
    }
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_BLOB: {
        const QByteArray b(static_cast<const char *>(sqlite3_column_blob(st, c)), sqlite3_column_bytes(st, c));
        return old.typeId() == QMetaType::QByteArray && old.toByteArray() == b ? old : QVariant(b);
    }
    default: {
        // The text pointer is fetched before the byte count, the order SQLite documents for
        // getting a correct length. The byte count divided by two gives the number of UTF-16
        // units.
        const auto *text = static_cast<const char16_t *>(sqlite3_column_text16(st, c));
        const QStringView view(text, sqlite3_column_bytes16(st, c) / qsizetype(sizeof(char16_t)));
        if (old.typeId() == QMetaType::QString && old.toString() == view)
            return old;
        return QVariant(view.toString());
    }
    }
}

} // namespace

bool GridModel::read(QSqlDatabase db, std::vector<QVariant> *cells, int *columns, QStringList *names)
{
    sqlite3 *h = sqliteOf(db);
    // Without an SQLite handle the slower QSqlQuery path is used; it cannot reuse held cells.
    if (!h)
        return readByQuery(db, cells, columns, names);
    // Straight from the library: thousands of rows are read at every change,
    // and most cells are the ones already held.
    sqlite3_stmt *st = nullptr;
    const QByteArray sql = m_sql.toUtf8();
    int rc = sqlite3_prepare_v2(h, sql.constData(), int(sql.size()), &st, nullptr);
    // SQLite parameters are numbered from 1. A failed prepare or bind stops the loop and leads to
    // the error branch.
    for (int i = 0; rc == SQLITE_OK && i < m_params.size(); ++i)
        rc = bindValue(st, i + 1, m_params.at(i));
    if (rc == SQLITE_OK && st) {
        *columns = sqlite3_column_count(st);
        for (int c = 0; c < *columns; ++c)
            names->append(QString::fromUtf8(sqlite3_column_name(st, c)));
        // Held cells can be compared only when the column count and names are unchanged. Rows
        // beyond the held rows are compared against an empty value and always become new variants.
        const bool sameShape = *columns == m_columns && *names == m_names;
        cells->reserve(m_cells.size());
        const QVariant none;
        for (qsizetype row = 0; (rc = sqlite3_step(st)) == SQLITE_ROW; ++row) {
            const bool held = sameShape && row < m_rows;
            for (int c = 0; c < *columns; ++c)
                cells->push_back(cellValue(st, c, held ? m_cells[size_t(row * m_columns + c)] : none));
        }
        if (rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    // Covers a failed prepare, bind or step, and also SQL that prepared to no statement (st null).
    // All outputs are emptied, so callers see zero columns.
    if (rc != SQLITE_OK || !st) {
        m_error = QSqlError(QStringLiteral("Unable to execute statement"), QString::fromUtf8(sqlite3_errmsg(h)),
                            QSqlError::StatementError, QString::number(rc));
        sqlite3_finalize(st);
        cells->clear();
        names->clear();
        *columns = 0;
        return false;
    }
    sqlite3_finalize(st);
    m_error = QSqlError();
    return true;
}

bool GridModel::readByQuery(QSqlDatabase db, std::vector<QVariant> *cells, int *columns, QStringList *names)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Parameters are bound positionally, in the order of m_params.
    bool ok = q.prepare(m_sql);
    for (const QVariant &p : m_params)
        q.addBindValue(p);
    ok = ok && q.exec();
    m_error = ok ? QSqlError() : q.lastError();
    if (!ok)
        return false;
    const QSqlRecord record = q.record();
    *columns = record.count();
    for (int c = 0; c < *columns; ++c)
        names->append(record.fieldName(c));
    while (q.next())
        for (int c = 0; c < *columns; ++c)
            cells->push_back(q.value(c));
    return true;
}

void GridModel::setSource(Connection db, const QString &sql, const QVariantList &params)
{
    // The same query on a model that already has a connection is refreshed with force, so
    // unchanged rows stay in place instead of resetting the view.
    const bool same = m_db && sql == m_sql && params == m_params;
    m_db = std::move(db);
    m_sql = sql;
    m_params = params;
    if (same) {
        refresh(true);
        return;
    }
    std::vector<QVariant> cells;
    int columns = 0;
    QStringList names;
    QSqlDatabase d = m_db ? m_db() : QSqlDatabase();
    // The version is taken before the rows are read. A change landing between the two then only
    // causes one extra reread on the next refresh; it is never missed.
    m_version = versionOf(d);
    if (d.isOpen())
        read(d, &cells, &columns, &names);
    replace(std::move(cells), columns, names);
}

// Returns true when the rows were reread or emptied, and false when there is no connection or
// nothing changed.
bool GridModel::refresh(bool force)
{
    if (!m_db)
        return false;
    QSqlDatabase d = m_db();
    // A closed connection empties the rows but keeps the columns. Resetting the version makes the
    // next open connection reread.
    if (!d.isOpen()) {
        m_version = Version();
        merge({});
        return true;
    }
    const Version now = versionOf(d);
    // Skips the read only when a known handle reports exactly the stored counters.
    if (!force && now.handle && now == m_version)
        return false;
    m_version = now;
    std::vector<QVariant> cells;
    int columns = 0;
    QStringList names;
    // A failed read also empties the rows; the error stays in m_error.
    if (!read(d, &cells, &columns, &names)) {
        merge({});
        return true;
    }
    // A different column count or set of names needs a full model reset; otherwise rows are
    // diffed.
    if (columns != m_columns || names != m_names)
        replace(std::move(cells), columns, names);
    else
        merge(std::move(cells));
    return true;
}

void GridModel::clear()
{
    beginResetModel();
    m_cells.clear();
    m_rows = m_columns = 0;
    m_names.clear();
    m_headings.clear();
    m_sql.clear();
    m_params.clear();
    // Dropping the connection provider makes refresh return false until setSource is called again.
    m_db = nullptr;
    m_version = Version();
    m_versionQuery = QSqlQuery();
    m_versionHandle = nullptr;
    m_error = QSqlError();
    endResetModel();
}

void GridModel::replace(std::vector<QVariant> cells, int columns, const QStringList &names)
{
    beginResetModel();
    m_cells = std::move(cells);
    m_columns = columns;
    // With zero columns there are zero rows, which avoids dividing by zero. Headings set through
    // setHeaderData are kept.
    m_rows = columns > 0 ? int(m_cells.size()) / columns : 0;
    m_names = names;
    endResetModel();
}

bool GridModel::rowEqual(const std::vector<QVariant> &cells, int newRow, int oldRow) const
{
    const auto a = cells.begin() + qsizetype(newRow) * m_columns;
    const auto b = m_cells.begin() + qsizetype(oldRow) * m_columns;
    return std::equal(a, a + m_columns, b);
}

void GridModel::merge(std::vector<QVariant> cells)
{
    // With no columns there are no rows to diff. The new cells are dropped and the model stays
    // empty.
    if (m_columns == 0)
        return;
    const int newRows = int(cells.size()) / m_columns;
    const int both = std::min(newRows, m_rows);
    int head = 0;
    // head counts the equal leading rows. tail counts the equal trailing rows and stops at both -
    // head, so the two never overlap within the shorter list.
    while (head < both && rowEqual(cells, head, head))
        ++head;
    int tail = 0;
    while (tail < both - head && rowEqual(cells, newRows - 1 - tail, m_rows - 1 - tail))
        ++tail;
    // Rows [head, end - tail) differ: those present in both lists change in
    // place, the rest are inserted or removed behind them.
    const int oldMiddle = m_rows - head - tail;
    const int newMiddle = newRows - head - tail;
    const int changed = std::min(oldMiddle, newMiddle);
    const qsizetype w = m_columns;
    if (changed > 0) {
        std::copy(cells.begin() + head * w, cells.begin() + (head + changed) * w, m_cells.begin() + head * w);
        emit dataChanged(index(head, 0), index(head + changed - 1, m_columns - 1));
    }
    const int at = head + changed;
    if (newMiddle > oldMiddle) {
        const int count = newMiddle - oldMiddle;
        // Insert and remove are announced before the cell vector changes, so views see rows and
        // cells in step. The new rows come from the same offsets in the new list.
        beginInsertRows(QModelIndex(), at, at + count - 1);
        m_cells.insert(m_cells.begin() + at * w, cells.begin() + at * w, cells.begin() + (at + count) * w);
        m_rows += count;
        endInsertRows();
    } else if (oldMiddle > newMiddle) {
        const int count = oldMiddle - newMiddle;
        beginRemoveRows(QModelIndex(), at, at + count - 1);
        m_cells.erase(m_cells.begin() + at * w, m_cells.begin() + (at + count) * w);
        m_rows -= count;
        endRemoveRows();
    }
}

int GridModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_rows; }

int GridModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_columns; }

QVariant GridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows || index.column() >= m_columns
        || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    // Cells are row-major: row r, column c is at r * m_columns + c.
    return m_cells[size_t(index.row()) * size_t(m_columns) + size_t(index.column())];
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return section + 1;
    const auto it = m_headings.constFind(section);
    if (it != m_headings.constEnd())
        return *it;
    // Without a set heading, the column name from the query is used. A section past the end gives
    // an empty string.
    return m_names.value(section);
}

bool GridModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int role)
{
    // Only horizontal headings in the display or edit role can be set. They are kept in m_headings
    // and survive later reloads.
    if (orientation != Qt::Horizontal || section < 0 || (role != Qt::DisplayRole && role != Qt::EditRole))
        return false;
    const auto it = m_headings.constFind(section);
    // Setting the same value again succeeds without emitting headerDataChanged.
    if (it != m_headings.constEnd() && *it == value)
        return true;
    m_headings.insert(section, value);
    emit headerDataChanged(orientation, section, section);
    return true;
}

} // namespace qv
