#pragma once
// Where the home site keeps its data: an SQLite file (the default, nothing
// to set up) or a PostgreSQL database given as a URL
//   postgresql://USER@HOST:PORT/DATABASE[?host=/socket/folder]
// whose password is read from a file of its own, never from the URL: a
// command line or a settings file is read by more people than the password
// should be, and nothing that names the database ever prints a password.
#include <QString>

namespace qv::homesite {

struct DbTarget {
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    QString path;            // SQLite: the file
    QString host;            // PostgreSQL: name, address, or a socket folder
    int port = 5432;
    QString database, user;
    QString passwordFile;    // empty: no password (peer or trust authentication)

    bool isPostgres() const { return kind == Kind::Postgres; }
    // The file path, or the URL without any password: what messages show.
    QString display() const;
};

bool isPostgresUrl(const QString &location);

// Reads a file path or a postgresql:// URL. A URL holding a password is
// refused (its text is not repeated in the error).
bool parseDbTarget(const QString &location, const QString &passwordFile, DbTarget *out, QString *error);

// The password file's first line, without its line end. *error names the
// file, never its content.
bool readPasswordFile(const QString &path, QString *password, QString *error);

} // namespace qv::homesite
