#pragma once
// Who this client is while it is logged in: the own account, display name and
// address, the own gateway (game station) and the relay address the gateway
// gave in its welcome. Log-in fills them; the chat engine reads them for
// every message it builds.
//
// A client's identity is part of its session (client/session.h). A chat
// engine works on one Identity; tests run two engines with two identities in
// one process.
#include <QString>

namespace qv {

struct Identity {
    QString myAccount;        // five characters 0-9, A-Z
    QString myUserName;       // display name
    QString myIp;             // own IPv4 address, dotted
    QString gatewayIp;        // the own gateway's address (the station chosen)
    QString gatewayMark;      // relay address of the last welcome, "" when none
    QString infoPageArrived;  // "OK" when an info-page or profile reply came over the gateway
};

} // namespace qv
