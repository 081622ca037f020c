// Notices of the gateway and of peers: the account lock, a user gone, and
// the welcomes of the own and of a foreign gateway.
#include "chat/dispatch.h"

#include "account/login.h"
#include "chat/engine.h"
#include "platform/msgbox.h"
#include "presence/userrows.h"
#include "start/eventlog.h"
#include "start/startup.h"

#include <QPointer>

namespace qv {

QString lockReasonText(QChar reason)
{
    if (reason == QLatin1Char('1'))
        return QStringLiteral("你的帐号可能被人盗用，现已被系统锁住。如你是合法用户，请立即修改您的帐号密码，并重新注册一次。");
    if (reason == QLatin1Char('2'))
        return QStringLiteral("你可能因语言不文明，或其它违规行为，现帐号已被系统锁住。可向管理员询问详细情况。");
    return QStringLiteral("因某种未知事件，现您帐号已被系统锁住。可向管理员询问详细情况。");
}

void MessageDispatch::lock(const QString &text, bool logged)
{
    const auto reason = wire::parseLockNotice(text);
    const QChar r = reason ? *reason : QChar();
    const QString account = m_engine.identity().myAccount;
    lockSys(account);
    const QString why = lockReasonText(r);
    if (logged && r == QLatin1Char('1')) {
        msgOk(why);
        m_engine.ui().logEvent(why);
    } else if (logged) {
        m_engine.ui().logEvent(why);
        msgOk(why);
    } else {
        msgOk(why);
    }
    emit m_engine.endRequested(kExitNormal);
}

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
    clearStationUsers();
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
