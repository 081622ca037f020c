// What changes the user lists from a chat connection: a peer's list request
// and its presence records, the gateway's roster and departures.
#include "chat/dispatch.h"

#include "chat/engine.h"
#include "platform/text.h"
#include "presence/userrows.h"
#include "start/eventlog.h"

namespace qv {

void MessageDispatch::answerListRequest(int index)
{
    QvSocket *s = m_engine.chatSocket(index);
    for (const PresenceRecord &rec : unsentPresenceRecords()) {
        const QString text = buildPresenceRecord(rec);
        if (!text.isEmpty())
            s->sendText(text);
    }
    m_engine.resetChatSocket(index);
}

void MessageDispatch::storePresence(const QString &text)
{
    const auto got = parsePresenceRecord(text);
    if (!got)
        return;
    // A long name is reported quietly: the records come from the background.
    if (got->nameCut)
        appendEventLog(QStringLiteral("出错！  "));
    if (addReceivedPresence(got->record))
        refreshGrid();
}

void MessageDispatch::departure(int connection, const QString &m)
{
    // The station's user list is the gateway's to change.
    if (connection != kGatewayConnection)
        return;
    const auto account = wire::parseDeparture(wire::cutSuffix(m));
    if (!account)
        return;
    removeStationUser(*account);
    refreshGrid();
}

void MessageDispatch::roster(int connection, const QString &m)
{
    if (connection != kGatewayConnection)
        return;
    const auto entries = wire::parseRoster(m);
    if (!entries)
        return;
    const QString ownAccount = m_engine.identity().myAccount;
    const QString own = QString(ownAccount).remove(QLatin1Char(' '));
    ChatHooks &h = m_engine.hooks();
    for (const wire::RosterEntry &e : *entries) {
        if (e.account == own)
            continue;
        storeStationUser(e, ownAccount);
        if (h.refreshStationView)
            h.refreshStationView();
        refreshGrid();
    }
}

} // namespace qv
