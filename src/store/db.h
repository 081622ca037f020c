#pragma once
// Connections to the local database files. Every file is opened by its bare
// name relative to the installation folder (resolved case-insensitively);
// a missing file is never created here. Each file has one default named
// connection; a second, independent connection to the same file can be
// opened under another name (the background window keeps its own).
#include <QSqlDatabase>
#include <QString>

namespace qv {

enum class DbFile {
    Data,     // "DATA.LDA": DATA_F, DATA_ALL, DATA_ALL1, DATA_DSRV, DSRV_C, XINYONG
    StrSys,   // "STRSYS.LDA": START
    StrSysU,  // "STRSYSU.LDA": SYSUSE
    Zhfp,     // "zhfp.LDA": ZHFP
    Pic,      // "pic\D_pic.LAd": picdata
    Ka,       // "pic\D_ka.LAd": kadata
};

// The system's name of the file ("DATA.LDA", "pic\\D_pic.LAd", ...).
QString dbFileName(DbFile f);
// Absolute path of the file in the installation folder (installPath()).
QString dbFilePath(DbFile f);
// The default connection name of a file; the DATA.LDA one is "gDataDb",
// the shared connection of the whole program.
QString defaultConnectionName(DbFile f);

// Opens the file on the named connection (the default one when empty), or
// returns that connection when it is already open on the same file (a
// connection of that name on another file is closed and replaced). The connection waits on
// a busy database (busy timeout) instead of failing, and knows the SQL
// function jetlike(value, pattern). Returns an invalid/closed QSqlDatabase
// (isOpen() false) when the file is missing or cannot be opened; *error
// then names the file.
QSqlDatabase openDb(DbFile f, const QString &connectionName = QString(), QString *error = nullptr);

// Opens a database file by absolute path on the named connection (used by
// the installer and the checks). create=false refuses a missing file.
QSqlDatabase openDbPath(const QString &path, const QString &connectionName, bool create = false,
                        QString *error = nullptr);

// The shared connection to DATA.LDA (gDataDb); opened on first use.
QSqlDatabase dataDb();

// Closes and removes the named connection (the default one of the file when
// the name is empty). Queries on it must be gone.
void closeDb(DbFile f, const QString &connectionName = QString());
void closeConnection(const QString &connectionName);
// Closes every connection opened through this module.
void closeAllDbs();

// RAII: opens a file for one operation and closes it afterwards, as the
// system does for STRSYSU.LDA, zhfp.LDA and the catalogues.
class DbSession {
public:
    explicit DbSession(DbFile f, QString *error = nullptr);
    ~DbSession();
    DbSession(const DbSession &) = delete;
    DbSession &operator=(const DbSession &) = delete;
    bool isOpen() const;
    QSqlDatabase db() const;
private:
    QString m_name;
    bool m_ownsConnection = false;
};

} // namespace qv
