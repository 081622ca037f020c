#pragma once
// Schema of the local store: every database file, table and column. The
// installer creates them; the program never creates a table or a column at
// run time. checkStore() tells which file, table or column is missing.
#include <QList>
#include <QString>
#include <QStringList>

namespace qv {

struct ColumnDef {
    const char *name;
    bool integer; // INTEGER column; otherwise TEXT
};
struct TableDef {
    const char *file;  // the system's name, e.g. "DATA.LDA", "pic\\D_ka.LAd"
    const char *table;
    QList<ColumnDef> columns;
};

// Every table of every database file, in schema order.
const QList<TableDef> &storeSchema();
// The database files, in schema order ("DATA.LDA", "STRSYS.LDA", ...).
QStringList storeDbFiles();
// The definition of a table (name compared case-insensitively), or nullptr.
const TableDef *tableDef(const QString &table);
// The schema's spelling of a column of a table (case-insensitive), or empty.
QString columnName(const QString &table, const QString &column);

// Raw data file of the site access code.
inline constexpr char kSiteCodeFile[] = "zhfpp.lda";

// Creates (or completes) the tables of one database file at an absolute
// path. The file is created with permissions 0600. For the installer only.
bool createDbFile(const QString &path, const QString &file, QString *error = nullptr);

struct StoreCheck {
    bool ok = true;
    QString file;    // the missing or damaged file
    QString table;   // the missing table (empty: the file itself)
    QString column;  // the missing column (empty: the table itself)
    QString detail;  // technical detail for the event log
    // Chinese text for the user, e.g. "安装不完整: 找不到数据库文件 DATA.LDA".
    QString message() const;
};
// Checks the installation folder (installFolder() when empty): every
// database file exists and opens, every table and column is there, and
// zhfpp.lda exists. Opens read-only; changes nothing.
StoreCheck checkStore(const QString &folder = QString());

} // namespace qv
