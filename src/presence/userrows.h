#pragma once
// The rows of the user lists that what arrives on a chat connection changes:
// DATA_ALL (users seen on the network) and DATA_DSRV (users on the own
// station), both in DATA.LDA. Every function does nothing when DATA.LDA
// cannot be opened.
#include "protocol/wire.h"
#include "protocol/presence_record.h"

#include <QList>
#include <QString>

namespace qv {

// DATA_ALL rows not marked as received (up_send is not 1), as presence
// records to send to a peer that asked for the list.
QList<PresenceRecord> unsentPresenceRecords();
// Adds a received record to DATA_ALL (marked received) unless its address is
// there already. True when a row was added.
bool addReceivedPresence(const PresenceRecord &record);

// Empties DATA_DSRV (a new welcome of the own gateway).
void clearStationUsers();
// Removes the account from DATA_DSRV (it left the station).
void removeStationUser(const QString &account);
// True while the account is on DATA_DSRV (on the own station); also true
// when DATA.LDA cannot be opened (nothing says it left).
bool stationUserListed(const QString &account);
// Adds or updates the entry's DATA_DSRV row; a friend of `owner` on the
// station list gets its address and relay address in DATA_F.
void storeStationUser(const wire::RosterEntry &entry, const QString &owner);

} // namespace qv
