// The receive steps of the chat sockets and of the gateway connection, and
// the peer-message dispatch.
#include "chat/dispatch.h"

#include "chat/engine.h"
#include "platform/gbk.h"

namespace qv {

namespace {
// A tail (FramedMessage::tail) carries no more authority than the peer whose
// bytes it was cut from: only what a peer may send acts.
bool peerMaySend(wire::MsgKind kind)
{
    return kind == wire::MsgKind::File || kind == wire::MsgKind::Receipt || kind == wire::MsgKind::Peer;
}
} // namespace

void MessageDispatch::receive(int connection, const FramedMessage &m)
{
    if (m.tail && !peerMaySend(m.kind))
        return;
    Inbound in{m_engine, connection, m, m.text};
    if (m_table.run(m.kind, in))
        return;
    if (connection == kGatewayConnection)
        onGateway(m);
    else
        onChatSocket(connection, m);
}

void MessageDispatch::onChatSocket(int index, const FramedMessage &m)
{
    const QString &t = m.text;
    switch (m.kind) {
    case wire::MsgKind::File:
        refuseFile(index, m);
        break;
    case wire::MsgKind::Welcome:
        foreignWelcome(index, t);
        break;
    case wire::MsgKind::TextFilePush:
        m_pushes.handle(index, t);
        break;
    case wire::MsgKind::UserGone:
        userGone(t, index);
        break;
    case wire::MsgKind::Receipt:
        takeReceipt(index);
        break;
    case wire::MsgKind::Peer:
        dispatchPeer(index, t, m);
        break;
    // The account lock (account/locknotice.cpp), the list request and the
    // presence records (presence/chatsteps.cpp) are their areas' handlers.
    case wire::MsgKind::LockNotice:
    case wire::MsgKind::ListRequest:
    case wire::MsgKind::PresenceRecord:
    case wire::MsgKind::Ignored:
        break;
    }
}

void MessageDispatch::onGateway(const FramedMessage &m)
{
    const QString &t = m.text;
    switch (m.kind) {
    case wire::MsgKind::UserGone:
        userGone(t, kGatewayConnection);
        break;
    case wire::MsgKind::File:
        refuseFile(kGatewayConnection, m);
        break;
    case wire::MsgKind::Receipt:
        takeReceipt(kGatewayConnection);
        break;
    case wire::MsgKind::Welcome:
        ownWelcome(t);
        break;
    case wire::MsgKind::Peer:
        dispatchPeer(kGatewayConnection, t, m);
        break;
    default:
        break;
    }
}

// A handler registered for FILE messages (the transfer layer) takes them
// before this; without one an offer is refused at once.
void MessageDispatch::refuseFile(int connection, const FramedMessage &m)
{
    if (m.fileNo != 1)
        return;
    const auto offer = wire::parseFileOffer(m.raw);
    if (!offer)
        return;
    if (connection == kGatewayConnection && !m_engine.gateway()->isConnected())
        return;
    m_engine.sendBytesOn(connection, wire::buildFileRefusal(offer->sender));
}

void MessageDispatch::takeReceipt(int connection)
{
    SlotData &d = m_engine.slotData();
    // A receipt completes only the start that is waiting for it, and only when
    // it comes on the connection that start's greeting went out on.
    if (!d.starting || !SlotTable::isSlot(d.opening))
        return;
    if (d.socket[d.opening] != connection)
        return;
    d.receipted = true;
}

// ---------------------------------------------------------------------------
// Peer messages.

void MessageDispatch::dispatchPeer(int connection, const QString &message)
{
    FramedMessage m;
    m.raw = toGbk(message);
    m.text = message;
    m.kind = wire::MsgKind::Peer;
    dispatchPeer(connection, message, m);
}

void MessageDispatch::dispatchPeer(int connection, const QString &message, const FramedMessage &framed)
{
    const wire::PeerKind kind = wire::classifyPeer(message);
    // The station's user list is the gateway's to change: a roster or
    // departure cut off behind a relayed message is a peer's text.
    if (framed.tail && (kind == wire::PeerKind::Roster || kind == wire::PeerKind::Departure))
        return;
    Inbound in{m_engine, connection, framed, message};
    if (m_table.run(kind, in))
        return;
    switch (kind) {
    case wire::PeerKind::ChatLine:
        chatLine(connection, message, framed);
        break;
    // Info-page and profile messages, departures and rosters are the
    // answers of their areas (registered handlers); a tag nothing takes is
    // dropped.
    case wire::PeerKind::Departure:
    case wire::PeerKind::Roster:
    case wire::PeerKind::InfoReply:
    case wire::PeerKind::InfoRequest:
    case wire::PeerKind::ProfileRequest:
    case wire::PeerKind::ProfileReply:
    case wire::PeerKind::Ignored:
        break;
    }
}

} // namespace qv
