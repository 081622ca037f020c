/*
 * Reads and writes the DATA_ALL and DATA_DSRV rows of DATA.LDA that change with what arrives on a
 * chat connection. Each function first takes dataDb() and, when it is not open, returns at once
 * with an empty list, false, true or nothing. Records received from a peer are stored with up_send
 * 1, so unsentPresenceRecords leaves them out. Station rows are keyed on the trimmed account, and
 * storing one also passes its address to the owner's friend row through setFriendAddress.
 */
#include "presence/userrows.h"

#include "platform/text.h"
#include "presence/weblist.h"
#include "store/db.h"
#include "store/keyed.h"

namespace qv {

namespace {
const QString kAll = QStringLiteral("DATA_ALL");
const QString kStation = QStringLiteral("DATA_DSRV");
} // namespace

QList<PresenceRecord> unsentPresenceRecords()
{
    QList<PresenceRecord> out;
    QSqlDatabase db = dataDb();
    if (!db.isOpen())
        return out;
    for (const QVariantMap &r : rows(db, kAll)) {
        // Rows with up_send 1 came from a peer through addReceivedPresence; only the others are
        // offered to a peer.
        if (r.value(QStringLiteral("up_send")).toInt() == 1)
            continue;
        PresenceRecord rec;
        rec.address = trimBlanks(r.value(QStringLiteral("IP_ID")).toString());
        rec.startNo = r.value(QStringLiteral("Start_No")).toInt();
        rec.playType = r.value(QStringLiteral("Play_Type")).toInt();
        rec.upTime = r.value(QStringLiteral("UP_Time")).toInt();
        rec.name = r.value(QStringLiteral("Player")).toString();
        out << rec;
    }
    return out;
}

bool addReceivedPresence(const PresenceRecord &r)
{
    QSqlDatabase db = dataDb();
    if (!db.isOpen())
        return false;
    // On a duplicate address the existing row stays as it is, and the record is dropped with
    // false.
    if (findFirst(db, kAll, {{QStringLiteral("IP_ID"), r.address}}))
        return false;
    addRow(db, kAll,
           {{QStringLiteral("IP_ID"), r.address},
            {QStringLiteral("Name"), r.name},
            {QStringLiteral("user_ID"), QString()},
            {QStringLiteral("Start_No"), r.startNo},
            {QStringLiteral("Play_Type"), r.playType},
            {QStringLiteral("UP_Time"), r.upTime},
            {QStringLiteral("up_send"), 1}});
    return true;
}

void clearStationUsers()
{
    QSqlDatabase db = dataDb();
    if (db.isOpen())
        deleteAll(db, kStation);
}

void removeStationUser(const QString &account)
{
    QSqlDatabase db = dataDb();
    if (db.isOpen())
        deleteFound(db, kStation, {{QStringLiteral("user_ID"), trimBlanks(account)}});
}

bool stationUserListed(const QString &account)
{
    QSqlDatabase db = dataDb();
    // An unopened store reports the account as still listed, so a caller does not take it as
    // having left.
    if (!db.isOpen())
        return true;
    return findFirst(db, kStation, {{QStringLiteral("user_ID"), trimBlanks(account)}}).has_value();
}

void storeStationUser(const wire::RosterEntry &e, const QString &owner)
{
    QSqlDatabase db = dataDb();
    if (!db.isOpen())
        return;
    // Keyed on the trimmed account, so a repeated entry updates its row instead of adding a
    // second; an empty relay is stored as two blanks.
    upsert(db, kStation, {{QStringLiteral("user_ID"), trimBlanks(e.account)}},
           {{QStringLiteral("IP_ID"), e.address},
            {QStringLiteral("Name"), e.name},
            {QStringLiteral("user_ID"), e.account},
            {QStringLiteral("BZ"), e.relay.isEmpty() ? QStringLiteral("  ") : e.relay}});
    // A friend on the station list is on line at this address.
    setFriendAddress(db, owner, e.account, e.address, e.relay);
}

} // namespace qv
