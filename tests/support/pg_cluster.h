#pragma once
// A throw-away PostgreSQL server for the tests: a cluster made with initdb in
// a temporary folder and run by pg_ctl on a free loopback port, as the
// unprivileged user "qvpgtest" (made with useradd when the tests run as root,
// which PostgreSQL refuses), password authentication only. One per test
// program, started at first use, stopped and removed when the program ends.
//
// Tests of both home-site back ends take their database from
// homesiteDatabase(): an SQLite file, or a fresh database of the cluster.
#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace qvtest {

// The home site's back ends, for tests that run on each (a parameter table).
struct HomesiteBackend {
    const char *name;
    bool postgres;
};
inline const HomesiteBackend kHomesiteBackends[] = {{"SQLite", false}, {"PostgreSQL", true}};
inline std::string backendName(const ::testing::TestParamInfo<HomesiteBackend> &info)
{
    return info.param.name;
}

class PgCluster {
public:
    // The program's cluster; null when it cannot run, *why saying why and
    // *missing whether that is because PostgreSQL (or Qt's driver for it) is
    // not installed (a skip) rather than a fault (a failure).
    static PgCluster *shared(QString *why, bool *missing);
    ~PgCluster();

    // A new empty database's URL (no password in it).
    QString newDatabase();
    QString passwordFile() const { return m_passwordFile; }
    // The password itself: tests check that no output ever holds it.
    QString password() const { return m_password; }
    quint16 port() const { return m_port; }
    // Stops and starts the server (a database that goes away and comes back).
    bool stop();
    bool start();

private:
    PgCluster() = default;
    bool make(QString *why);
    bool run(const QString &program, const QStringList &args, QString *output);
    QString m_bin, m_dir, m_data, m_passwordFile, m_password, m_runAs;
    quint16 m_port = 0;
    int m_databases = 0;
};

enum class BackendDb { Ready, Missing, Broken };

// A fresh database of the back end: for SQLite the file dir/name.db, for
// PostgreSQL a new database of the shared cluster. *why tells why not.
BackendDb homesiteDatabase(bool postgres, const QString &dir, const QString &name, QString *location,
                           QString *passwordFile, QString *why);

} // namespace qvtest

// In a fixture's SetUp: skips (with the reason) when PostgreSQL is not
// installed, fails when it is but does not start.
#define QV_HOMESITE_DATABASE(postgres, dir, name, location, passwordFile)                                   \
    do {                                                                                                 \
        QString qvWhy_;                                                                                  \
        const auto qvGot_ = qvtest::homesiteDatabase(postgres, dir, name, location, passwordFile, &qvWhy_); \
        if (qvGot_ == qvtest::BackendDb::Missing)                                                        \
            GTEST_SKIP() << "PostgreSQL back end not tested: " << qvWhy_.toStdString();                  \
        ASSERT_EQ(qvGot_, qvtest::BackendDb::Ready) << qvWhy_.toStdString();                             \
    } while (0)
