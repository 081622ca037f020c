// Notices of the gateway and of peers: a user gone, and the welcomes of the
// own and of a foreign gateway. (The account lock is the account's handler,
// account/locknotice.cpp.)
#include "chat/dispatch.h"

#include "chat/engine.h"
#include "client/eventlog.h"

#include <QPointer>

namespace qv {

void MessageDispatch::userGone(const QString &text, int index)
{
    const QString account = wire::parseUserGone(text).value_or(QString());
    QPointer<QvSocket> s = index >= 0 ? m_engine.chatSocket(index) : nullptr;
    m_engine.ui().notifyOrLog(QStringLiteral("帐号为") + account + QStringLiteral("用户已断线!"));
    if (index >= 0 && s) {
        s->sendText(wire::kListRequest);
        m_engine.resetChatSocket(index);
    }
}

void MessageDispatch::ownWelcome(const QString &text)
{
    m_engine.connections().markGatewayWelcomed();
    const auto w = wire::parseOwnWelcome(text);
    if (!w)
        return;
    m_engine.identity().gatewayMark = w->relay;
    if (w->peerMessage.startsWith(wire::kMarker))
        dispatchPeer(kGatewayConnection, w->peerMessage);
}

void MessageDispatch::foreignWelcome(int index, const QString &text)
{
    if (text.size() > 3)
        dispatchPeer(index, text.mid(3));
    QvSocket *s = m_engine.chatSocket(index);
    if (s->isConnected())
        s->sendText(m_engine.greetingForOpeningSlot());
}

} // namespace qv
