// Whole tables as rows of plain values: what a copy from one back end to
// the other reads and writes. Every column, in the schema's order, rows in
// key order, so that two stores with the same content give the same rows.
#include "homesite/homesite_store.h"

#include <QSqlError>

namespace qv::homesite {

namespace {

struct Table {
    const char *name;
    const char *columns;
    const char *key;
    int count;
};

const Table kTables[] = {
    {"accounts", "account, name, salt, hash, iterations", "account", 5},
    {"stations", "account, name, address, place", "account", 4},
    {"credits", "account, name", "account", 2},
    {"online", "account, address, name, relay, seen", "account", 5},
    {"messages", "id, recipient, sender, body, left_at", "id", 5},
};

const Table *tableNamed(const QString &name)
{
    for (const Table &t : kTables)
        if (name == QLatin1String(t.name))
            return &t;
    return nullptr;
}

} // namespace

QStringList Store::tableNames()
{
    QStringList out;
    for (const Table &t : kTables)
        out << QString::fromLatin1(t.name);
    return out;
}

std::optional<QList<QVariantList>> Store::tableRows(const QString &table)
{
    const Table *t = tableNamed(table);
    if (!t || !ready())
        return std::nullopt;
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                    .arg(QLatin1String(t->columns), QLatin1String(t->name), QLatin1String(t->key)))) {
        fail(q);
        return std::nullopt;
    }
    QList<QVariantList> rows;
    while (q.next()) {
        QVariantList row;
        for (int i = 0; i < t->count; ++i)
            row << q.value(i);
        rows << row;
    }
    return rows;
}

bool Store::isEmpty()
{
    for (const Table &t : kTables) {
        const auto rows = tableRows(QString::fromLatin1(t.name));
        if (!rows || !rows->isEmpty())
            return false;
    }
    return true;
}

bool Store::insertRows(const QString &table, const QList<QVariantList> &rows)
{
    const Table *t = tableNamed(table);
    if (!t)
        return false;
    if (!begin())
        return false;
    QStringList marks;
    for (int i = 0; i < t->count; ++i)
        marks << QStringLiteral("?");
    QSqlQuery q(m_db);
    if (!q.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                       .arg(QLatin1String(t->name), QLatin1String(t->columns), marks.join(u',')))) {
        fail(q);
        rollback();
        return false;
    }
    for (const QVariantList &row : rows) {
        for (int i = 0; i < t->count; ++i) {
            QVariant v = row.value(i);
            // An empty blob read back as a null array would be stored as NULL.
            if (v.typeId() == QMetaType::QByteArray && v.toByteArray().isNull())
                v = QByteArray("");
            q.bindValue(i, v);
        }
        if (!q.exec()) {
            fail(q);
            rollback();
            return false;
        }
    }
    // PostgreSQL's id sequence does not follow ids given explicitly.
    if (isPostgres() && table == QLatin1String("messages")
        && !exec(QStringLiteral("SELECT setval(pg_get_serial_sequence('messages', 'id'), "
                                "(SELECT COALESCE(MAX(id), 0) + 1 FROM messages), false)"))) {
        rollback();
        return false;
    }
    return commit();
}

} // namespace qv::homesite
