#include "store/prepare.h"

#include "store/db.h"
#include "store/keyed.h"

#include <QSqlQuery>

namespace qv {

bool prepareDatabasesForRun(QString *error)
{
    QSqlDatabase db = dataDb();
    if (!db.isOpen()) {
        if (error)
            *error = QStringLiteral("cannot open DATA.LDA");
        return false;
    }
    // No friend is known to be on line yet; the station list is fetched
    // again at login.
    if (!clearColumns(db, QStringLiteral("DATA_F"), {QStringLiteral("IP"), QStringLiteral("BZ")}, QString(), error))
        return false;
    if (!deleteAll(db, QStringLiteral("DSRV_C"), error))
        return false;

    DbSession s(DbFile::StrSys, error);
    if (!s.isOpen())
        return false;
    std::optional<qint64> first;
    {
        QSqlQuery q(s.db());
        if (q.exec(QStringLiteral("SELECT rowid FROM \"START\" ORDER BY rowid LIMIT 1")) && q.next())
            first = q.value(0).toLongLong();
    }
    if (first)
        return editRow(s.db(), QStringLiteral("START"), *first, {{QStringLiteral("start"), QStringLiteral("NN")}}, error);
    return true; // nothing else depends on START
}

} // namespace qv
