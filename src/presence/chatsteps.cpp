// What changes the user lists from a chat connection: a peer's list request
// and its presence records, the gateway's roster and departures, and the
// station's list emptied at the own gateway's welcome. Handlers of the chat
// dispatch (chat/handlers.h).
#include "chat/engine.h"
#include "chat/handlers.h"
#include "client/eventlog.h"
#include "platform/socket.h"
#include "presence/userrows.h"

namespace qv {

namespace {

void refreshGrid(ChatEngine &engine)
{
    if (engine.hooks().refreshGrid)
        engine.hooks().refreshGrid();
}

// A peer's list request: the records not sent yet go out on its chat socket,
// which is then closed. The gateway sends none.
const RegisterHandler listRequest(wire::MsgKind::ListRequest, "presence/list-request", [](Inbound &in) {
    if (in.viaGateway())
        return false;
    QvSocket *s = in.engine.chatSocket(in.connection);
    for (const PresenceRecord &rec : unsentPresenceRecords()) {
        const QString text = buildPresenceRecord(rec);
        if (!text.isEmpty())
            s->sendText(text);
    }
    in.engine.resetChatSocket(in.connection);
    return true;
}, kStandardAnswer);

// A peer's presence record on a chat socket.
const RegisterHandler presenceRecord(wire::MsgKind::PresenceRecord, "presence/record", [](Inbound &in) {
    if (in.viaGateway())
        return false;
    const auto got = parsePresenceRecord(in.text);
    if (!got)
        return true;
    // A long name is reported quietly: the records come from the background.
    if (got->nameCut)
        appendEventLog(QStringLiteral("出错！  "));
    if (addReceivedPresence(got->record))
        refreshGrid(in.engine);
    return true;
}, kStandardAnswer);

// The station's user list is the gateway's to change: a departure or roster
// on a chat socket is dropped.
const RegisterHandler departure(wire::PeerKind::Departure, "presence/departure", [](Inbound &in) {
    if (!in.viaGateway())
        return true;
    const auto account = wire::parseDeparture(wire::cutSuffix(in.text));
    if (!account)
        return true;
    removeStationUser(*account);
    refreshGrid(in.engine);
    return true;
}, kStandardAnswer);

const RegisterHandler roster(wire::PeerKind::Roster, "presence/roster", [](Inbound &in) {
    if (!in.viaGateway())
        return true;
    const auto entries = wire::parseRoster(in.text);
    if (!entries)
        return true;
    const QString ownAccount = in.engine.identity().myAccount;
    const QString own = QString(ownAccount).remove(QLatin1Char(' '));
    ChatHooks &h = in.engine.hooks();
    for (const wire::RosterEntry &e : *entries) {
        if (e.account == own)
            continue;
        storeStationUser(e, ownAccount);
        if (h.refreshStationView)
            h.refreshStationView();
        refreshGrid(in.engine);
    }
    return true;
}, kStandardAnswer);

// The own gateway's welcome starts the station's list afresh; the welcome
// itself is the chat engine's (the handler does not take it).
const RegisterHandler welcome(wire::MsgKind::Welcome, "presence/welcome", [](Inbound &in) {
    if (in.viaGateway())
        clearStationUsers();
    return false;
}, kStandardAnswer);

} // namespace
} // namespace qv
