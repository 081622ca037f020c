#pragma once
// The friends table DATA_F of DATA.LDA: each owner account keeps its own
// rows, identified by (zh, MYZH) with the keyed lookup of the store.
#include "friends/frienddata.h"

#include <QList>
#include <QString>

namespace qv {

// The owner's friends in table order (rows whose trimmed MYZH is the owner).
QList<FriendFields> ownFriends(const QString &owner);

// 加为好友 of the add-friend window: upsert by (zh, MYZH); every field
// trimmed except the address DZ and the form of address XCW, stored as
// shown; IP and BZ are not touched. false when the store failed.
bool storeFriend(const QString &owner, const FriendFields &shown);

// 删除好友: deletes the owner's row of the account, if there is one.
// true when a row was deleted.
bool deleteFriend(const QString &owner, const QString &account);

// Import: upserts every friend in one transaction (all or nothing), with the
// friend's address and relay address taken from DATA_ALL (user_ID = the
// account trimmed), empty when the friend is not listed there. Returns the
// number stored, -1 when nothing was stored because of an error.
int importFriends(const QString &owner, const QList<FriendFields> &friends);

// The relay address (BZ) of the owner's friend; empty when unknown.
QString friendRelay(const QString &owner, const QString &account);

} // namespace qv
