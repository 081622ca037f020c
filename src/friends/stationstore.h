#pragma once
// The friends list kept at a game station: 存入游戏站 sends the own friend
// lines and the own information page on the data channel WsckGAT2 (tag
// "SAVE_F_DAT0", "SFDAT1" message, the station closes when it has stored
// them); 从站点读出 asks for them back (tag "SAVE_F_DAT1", "SFDAT2"), and
// the data channel's read-back reader stores what comes.
//
// Both run inside the button's event and wait with events running, each wait
// bounded by a setting. Messages are shown as boxes.
#include "friends/frienddata.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace qv {

// "SFDAT1" + account + friend lines (each CR LF) + page lines (each CR LF) +
// "^^^". A "^" inside a page line goes out as the full-width "＾", so that no
// page line comes back as a friend nor ends the message early.
QByteArray friendStoreMessage(const QString &account, const QList<FriendFields> &friends,
                              const QStringList &pageLines);
// The lines of the own information page file ("XINXIDAT\" + account); empty
// when there is none.
QStringList ownPageLines(const QString &account);

// What the station flows ask of the window that runs them.
struct StationFlowHooks {
    std::function<void(bool)> setWindowEnabled;  // Form10
};

class DataChannel;

// 存入游戏站 to the station at host (the tag of Text5), for the channel's
// own account.
void storeAtStation(DataChannel &channel, const QString &host, const StationFlowHooks &hooks);
// 从站点读出 from the station at host.
void readFromStation(DataChannel &channel, const QString &host, const StationFlowHooks &hooks);

} // namespace qv
