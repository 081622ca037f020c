/*
 * Gives each test program one PostgreSQL cluster of its own, made at first use. shared() runs
 * make() once: make() finds initdb and pg_ctl, checks the QPSQL driver, makes a server user when
 * run as root, writes a random password into a temporary folder, runs initdb and starts the server
 * on a free loopback port. Every server command goes through run(), which switches to runuser once
 * m_runAs is set. newDatabase() logs in as the role over TCP and creates a database per call, and
 * homesiteDatabase() turns the outcome into Ready, Missing or Broken for the fixture macro. The
 * destructor stops the server with a shell command and deletes the folder.
 */
#include "pg_cluster.h"

#include "platform/wait.h"
#include "qvtest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace qvtest {

namespace {

const char kUser[] = "qvpgtest";   // the system user that runs the server
const char kRole[] = "qelvara";    // the database role the home site logs in as

// Set only when make() succeeded. Together with gWhy and gMissing it keeps the first attempt's
// outcome, and gTried stops a failed attempt from being repeated for every later test.
std::unique_ptr<PgCluster> gCluster;
QString gWhy;
bool gMissing = false;
bool gTried = false;

// Prefers initdb from PATH, but only when pg_ctl is on PATH too. Otherwise it tries the subfolders
// of /usr/lib/postgresql in reverse name order, so "16" comes before "15", and takes the first bin
// folder that holds both programs. Returns empty when none qualifies.
QString findBinaries()
{
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    if (!onPath.isEmpty() && !QStandardPaths::findExecutable(QStringLiteral("pg_ctl")).isEmpty())
        return QFileInfo(onPath).canonicalFilePath().section(u'/', 0, -2);
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    std::reverse(found.begin(), found.end());
    for (const QString &v : found) {
        const QString bin = versions.filePath(v + QStringLiteral("/bin"));
        if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable() && QFileInfo(bin + QStringLiteral("/pg_ctl")).isExecutable())
            return bin;
    }
    return QString();
}

// Listening on port 0 lets the system pick a free port. The probe closes when it leaves scope, so
// the server can then bind that port. Returns 0 when listening fails.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
        return 0;
    return probe.serverPort();
}

} // namespace

// Only the first call does any work. Every later call gets the same pointer, or null, with the
// same reason and flag. Both out-pointers must be non-null.
PgCluster *PgCluster::shared(QString *why, bool *missing)
{
    if (!gTried) {
        gTried = true;
        auto c = std::unique_ptr<PgCluster>(new PgCluster);
        if (c->make(&gWhy))
            gCluster = std::move(c);
    }
    *why = gWhy;
    *missing = gMissing;
    return gCluster.get();
}

// stderr is merged into stdout, so *output holds both. Before make() sets m_dir the working
// directory is empty, which QProcess treats as the current one. Once m_runAs is set the command
// becomes "runuser -u USER -- program args".
bool PgCluster::run(const QString &program, const QStringList &args, QString *output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(m_dir);
    if (m_runAs.isEmpty())
        p.start(program, args);
    else
        p.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), m_runAs, QStringLiteral("--"), program} + args);
    if (!p.waitForStarted(10000)) {
        *output = program + QStringLiteral(" did not start");
        return false;
    }
    // Waits up to 120 s with events running, then reads everything the process printed. Success
    // needs a normal exit with code 0.
    qv::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 120);
    *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The order matters. A missing program or driver sets gMissing, so the tests skip instead of
// failing. The user exists before the folder is chowned to it. The password file is written before
// the chown. m_runAs is set only after the chown, so useradd and chown themselves run as the
// current user.
bool PgCluster::make(QString *why)
{
    m_bin = findBinaries();
    if (m_bin.isEmpty()) {
        gMissing = true;
        *why = QStringLiteral("no initdb/pg_ctl (Debian package postgresql)");
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        gMissing = true;
        *why = QStringLiteral("no Qt PostgreSQL driver (Debian package libqt6sql6-psql)");
        return false;
    }
    QString out;
    QString user;
    if (::geteuid() == 0) {
        // PostgreSQL refuses to run as root: a system user of its own, made once.
        user = QString::fromLatin1(kUser);
        // "id USER" exits with 0 only when the user exists.
        const auto exists = [&] {
            QProcess id;
            id.start(QStringLiteral("id"), {user});
            id.waitForFinished(10000);
            return id.exitStatus() == QProcess::NormalExit && id.exitCode() == 0;
        };
        // Another test program may be making it at the same moment.
        if (!exists()
            && !run(QStringLiteral("useradd"), {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                                                QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), user}, &out)
            && !pollUntil(exists, 10)) {
            *why = QStringLiteral("cannot make the user %1: %2").arg(user, out);
            // Reached only when the user was absent, useradd failed and the user still did not
            // appear within 10 s of polling.
            return false;
        }
    }
    // mkdtemp replaces the Xs in place, so pattern then names the folder it made.
    char pattern[] = "/tmp/qv-pg-XXXXXX";
    if (!::mkdtemp(pattern)) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    m_dir = QString::fromLocal8Bit(pattern);
    m_data = m_dir + QStringLiteral("/data");
    m_passwordFile = m_dir + QStringLiteral("/password");
    // A random 64-bit value in base 36 with "Pw" appended. initdb sets it for the role, and
    // newDatabase() logs in with it.
    m_password = QString::number(QRandomGenerator::system()->generate64(), 36) + QStringLiteral("Pw");
    {
        QFile f(m_passwordFile);
        // initdb's --pwfile reads the password from the file's first line, hence the trailing
        // newline.
        if (!f.open(QIODevice::WriteOnly) || f.write(m_password.toUtf8() + '\n') < 0) {
            *why = QStringLiteral("cannot write the password file");
            return false;
        }
    }
    QFile::setPermissions(m_passwordFile, QFile::ReadOwner | QFile::WriteOwner);
    // Needed when running as root, because initdb and the server run as that user and must read
    // the password file and write the data folder.
    if (!user.isEmpty() && !run(QStringLiteral("chown"), {QStringLiteral("-R"), user, m_dir}, &out)) {
        *why = QStringLiteral("chown: ") + out;
        return false;
    }
    m_runAs = user;   // from here on the server's commands run as that user
    // Creates the superuser role kRole with scram-sha-256 for all connections, UTF8 encoding and C
    // locale. --no-sync skips waiting for the files to reach the disk.
    if (!run(m_bin + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), m_data, QStringLiteral("-U"), QString::fromLatin1(kRole), QStringLiteral("-A"),
              QStringLiteral("scram-sha-256"), QStringLiteral("--pwfile=") + m_passwordFile, QStringLiteral("-E"),
              QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
             &out)) {
        *why = QStringLiteral("initdb failed: ") + out;
        return false;
    }
    m_port = freeLoopbackPort();
    if (!start()) {
        *why = QStringLiteral("pg_ctl start failed on port %1").arg(m_port);
        return false;
    }
    return true;
}

bool PgCluster::start()
{
    QString out;
    const QString options = QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off -c max_connections=60")
                                .arg(m_port)
                                .arg(m_dir);
    const bool ok = run(m_bin + QStringLiteral("/pg_ctl"),
                        {QStringLiteral("-D"), m_data, QStringLiteral("-l"), m_dir + QStringLiteral("/server.log"),
                         QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"), options,
                         QStringLiteral("start")},
                        &out);
    // make() reports only the port, so pg_ctl's own words are logged here.
    if (!ok)
        qWarning("pg_ctl start: %s", qPrintable(out));
    return ok;
}

// Fast shutdown, waiting until the server is down. The data stays, so start() can resume it.
bool PgCluster::stop()
{
    QString out;
    return run(m_bin + QStringLiteral("/pg_ctl"),
               {QStringLiteral("-D"), m_data, QStringLiteral("-w"), QStringLiteral("-m"), QStringLiteral("fast"),
                QStringLiteral("stop")},
               &out);
}

PgCluster::~PgCluster()
{
    // At the program's end, with or without an event loop: plain commands.
    if (!m_dir.isEmpty()) {
        // With m_runAs "qvpgtest" the command begins "runuser -u qvpgtest -- '<bin>/pg_ctl' -D
        // '<data>'". Immediate mode does not wait for clients to disconnect. The exit code is
        // ignored and the folder is removed either way.
        const QString stopCommand = QStringLiteral("%1'%2/pg_ctl' -D '%3' -m immediate -w stop >/dev/null 2>&1")
                                        .arg(m_runAs.isEmpty() ? QString() : QStringLiteral("runuser -u %1 -- ").arg(m_runAs),
                                             m_bin, m_data);
        [[maybe_unused]] const int rc = std::system(stopCommand.toLocal8Bit().constData());
        QDir(m_dir).removeRecursively();
    }
}

QString PgCluster::newDatabase()
{
    // Names are "t<pid>_<n>", e.g. "t4242_3" for the third call in process 4242. All are lowercase
    // letters, digits and underscores, so they need no quoting in CREATE DATABASE.
    const QString name = QStringLiteral("t%1_%2").arg(::getpid()).arg(++m_databases);
    {
        // Every QSqlDatabase and QSqlQuery copy lives in this block, so none is left when
        // removeDatabase() drops the named connection below.
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("qv_pg_cluster_admin"));
        admin.setHostName(QStringLiteral("127.0.0.1"));
        admin.setPort(m_port);
        admin.setDatabaseName(QStringLiteral("postgres"));
        admin.setUserName(QString::fromLatin1(kRole));
        admin.setPassword(m_password);
        bool ok = admin.open();
        if (ok) {
            QSqlQuery q(admin);
            ok = q.exec(QStringLiteral("CREATE DATABASE %1").arg(name));
            if (!ok)
                qWarning("CREATE DATABASE: %s", qPrintable(q.lastError().text()));
        } else {
            qWarning("cannot reach the test cluster: %s", qPrintable(admin.lastError().text()));
        }
        admin.close();
        if (!ok)
            return QString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("qv_pg_cluster_admin"));
    // The URL carries the role, host, port and database but no password, which callers read from
    // passwordFile().
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(QLatin1String(kRole)).arg(m_port).arg(name);
}

// SQLite always gives Ready, with dir/name.db and no password file. For PostgreSQL a null cluster
// maps to Missing or Broken according to shared()'s flag, with *why already set by shared(). A
// failed CREATE DATABASE gives Broken.
BackendDb homesiteDatabase(bool postgres, const QString &dir, const QString &name, QString *location,
                           QString *passwordFile, QString *why)
{
    if (!postgres) {
        *location = QDir(dir).filePath(name + QStringLiteral(".db"));
        passwordFile->clear();
        return BackendDb::Ready;
    }
    bool missing = false;
    PgCluster *c = PgCluster::shared(why, &missing);
    if (!c)
        return missing ? BackendDb::Missing : BackendDb::Broken;
    *location = c->newDatabase();
    *passwordFile = c->passwordFile();
    if (location->isEmpty()) {
        *why = QStringLiteral("cannot make a database in the test cluster");
        return BackendDb::Broken;
    }
    return BackendDb::Ready;
}

} // namespace qvtest
