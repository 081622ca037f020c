#pragma once
// The record source of a grid: every row of a query over a local database,
// all of them held (a list of 5,000 users shows 5,000 rows, not the first
// batch), refreshed cheaply and in place.
//
// A refresh first asks the connection whether anything was written since
// the last read (changes made through this connection, commits of other
// connections or processes, schema changes); when nothing was, it costs one
// small query. When something was, the rows are read again and only the
// difference reaches the views: rows equal at the start and at the end stay
// as they are, changed rows are updated where they stand, and rows are
// inserted or removed only where the list grew or shrank. Views therefore
// keep their scroll position and current row over a refresh.
#include <QAbstractTableModel>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <functional>
#include <vector>

namespace qv {

class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using Connection = std::function<QSqlDatabase()>;

    explicit GridModel(QObject *parent = nullptr);

    // Points the model at a query (its "?" placeholders take params, bound)
    // on the connection that `db` gives at each read, and reads it. A new
    // text or new values replace the rows at once; the same source again
    // reads it in place, like refresh(true).
    void setSource(Connection db, const QString &sql, const QVariantList &params = {});
    // Reads the source again when the database may have changed since the
    // last read, or always when forced. Returns true when it read.
    bool refresh(bool force = false);
    // Drops the rows, the columns and the headings.
    void clear();

    QString sql() const { return m_sql; }
    // The error of the last read (none after a good one).
    QSqlError lastError() const { return m_error; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Sets a column's heading (rows' headings are their numbers); unchanged
    // headings do not repaint the views.
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;

private:
    struct Version {
        const void *handle = nullptr;
        qint64 changes = -1, dataVersion = -1, schemaVersion = -1;
        bool operator==(const Version &o) const
        {
            return handle == o.handle && changes == o.changes && dataVersion == o.dataVersion
                && schemaVersion == o.schemaVersion;
        }
    };
    Version versionOf(QSqlDatabase db);
    bool read(QSqlDatabase db, std::vector<QVariant> *cells, int *columns, QStringList *names);
    bool readByQuery(QSqlDatabase db, std::vector<QVariant> *cells, int *columns, QStringList *names);
    void replace(std::vector<QVariant> cells, int columns, const QStringList &names);
    void merge(std::vector<QVariant> cells);
    bool rowEqual(const std::vector<QVariant> &cells, int newRow, int oldRow) const;

    Connection m_db;
    QString m_sql;
    QVariantList m_params;
    Version m_version;
    // The version question, prepared once per connection: it is asked on
    // every refresh, mostly to hear that nothing changed.
    QSqlQuery m_versionQuery;
    const void *m_versionHandle = nullptr;
    std::vector<QVariant> m_cells;  // row after row, m_columns cells each
    int m_rows = 0;
    int m_columns = 0;
    QStringList m_names;            // the query's column names
    QHash<int, QVariant> m_headings;
    QSqlError m_error;
};

} // namespace qv
