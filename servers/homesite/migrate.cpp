/*
 * Copies every table of one home-site store into another and runs that copy from the migrate
 * command line. runMigrate accepts exactly one --from and one --to, checks that the source file
 * exists unless it is a PostgreSQL URL, and opens both stores from copies of the config that
 * differ only in dbPath. It refuses to copy a database onto itself, then hands over to copyStore.
 * copyStore goes table by table in Store::tableNames() order: it reads all rows, inserts them,
 * reads them back to compare counts, and stops at the first failure.
 */
#include "homesite/migrate.h"

#include "homesite/homesite_store.h"

#include <QFileInfo>

namespace qv::homesite {

bool copyStore(Store &from, Store &to, QString *error, QTextStream *progress)
{
    // Refusing a target that already has data keeps the copied ids from clashing with existing
    // rows, so two databases are never mixed.
    if (!to.isEmpty()) {
        *error = QStringLiteral("the target %1 already holds data (or cannot be read): copy only into an empty one")
                     .arg(to.target().display());
        return false;
    }
    for (const QString &table : Store::tableNames()) {
        const auto rows = from.tableRows(table);
        if (!rows) {
            *error = QStringLiteral("cannot read %1 from %2: %3").arg(table, from.target().display(), from.lastError());
            return false;
        }
        if (!to.insertRows(table, *rows)) {
            *error = QStringLiteral("cannot write %1 to %2: %3").arg(table, to.target().display(), to.lastError());
            return false;
        }
        // The read-back compares only the row count, which catches a write that dropped rows. It
        // does not compare the contents of the rows.
        const auto written = to.tableRows(table);
        if (!written || written->size() != rows->size()) {
            *error = QStringLiteral("%1 in %2 does not hold what was copied").arg(table, to.target().display());
            return false;
        }
        // progress is optional, and a null stream makes the copy silent.
        if (progress)
            *progress << "copied " << rows->size() << " row(s) of " << table << "\n";
    }
    return true;
}

int runMigrate(const Config &cfg, const QStringList &args, QTextStream &out, QTextStream &err)
{
    QString fromLocation, toLocation;
    // Arguments are read in pairs, so "--to x --from y" works as well as the reverse. An unknown
    // flag clears fromLocation so the usage check below fails: "--from a --bad b" ends with no
    // source.
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--from"))
            fromLocation = args.at(i + 1);
        else if (args.at(i) == QLatin1String("--to"))
            toLocation = args.at(i + 1);
        else
            fromLocation.clear();
    }
    // Exactly four arguments are required, so a repeated or extra flag gives the usage text and
    // exit code 2.
    if (args.size() != 4 || fromLocation.isEmpty() || toLocation.isEmpty()) {
        err << "usage: migrate --from FILE|URL --to FILE|URL\n";
        return 2;
    }
    if (!isPostgresUrl(fromLocation) && !QFileInfo::exists(fromLocation)) {
        err << "migrate: no such database file " << fromLocation << "\n";
        return 1;
    }
    Config fromCfg = cfg, toCfg = cfg;
    fromCfg.dbPath = fromLocation;
    toCfg.dbPath = toLocation;
    Store from, to;
    QString error;
    if (!openStore(from, fromCfg, &error) || !openStore(to, toCfg, &error)) {
        err << "migrate: " << error << "\n";
        return 1;
    }
    // The check compares the display text of the two targets after both are opened.
    if (from.target().display() == to.target().display()) {
        err << "migrate: the source and the target are the same database\n";
        return 1;
    }
    if (!copyStore(from, to, &error, &out)) {
        err << "migrate: " << error << "\n";
        return 1;
    }
    out << "copied " << from.target().display() << " to " << to.target().display() << "\n";
    return 0;
}

} // namespace qv::homesite
