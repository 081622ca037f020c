#include "account/locknotice.h"

#include "account/login.h"
#include "chat/engine.h"
#include "chat/handlers.h"
#include "client/exitcodes.h"
#include "platform/msgbox.h"
#include "platform/socket.h"
#include "platform/text.h"

namespace qv {

QString lockReasonText(QChar reason)
{
    if (reason == QLatin1Char('1'))
        return QStringLiteral("你的帐号可能被人盗用，现已被系统锁住。如你是合法用户，请立即修改您的帐号密码，并重新注册一次。");
    if (reason == QLatin1Char('2'))
        return QStringLiteral("你可能因语言不文明，或其它违规行为，现帐号已被系统锁住。可向管理员询问详细情况。");
    return QStringLiteral("因某种未知事件，现您帐号已被系统锁住。可向管理员询问详细情况。");
}

namespace {

// The engine never ends the process: it asks the program to (endRequested).
void lock(ChatEngine &engine, const QString &text, bool logged)
{
    const auto reason = wire::parseLockNotice(text);
    const QChar r = reason ? *reason : QChar();
    const QString account = engine.identity().myAccount;
    lockSys(account);
    const QString why = lockReasonText(r);
    if (logged && r == QLatin1Char('1')) {
        msgOk(why);
        engine.ui().logEvent(why);
    } else if (logged) {
        engine.ui().logEvent(why);
        msgOk(why);
    } else {
        msgOk(why);
    }
    emit engine.endRequested(kExitNormal);
}

// On a chat socket only the own station's tools may lock the account; a
// notice from anyone else is dropped. On the gateway connection the notice
// is the gateway's own.
const RegisterHandler lockNotice(wire::MsgKind::LockNotice, "account/lock", [](Inbound &in) {
    if (!in.viaGateway()) {
        const QString station = trimBlanks(in.identity().gatewayIp);
        if (station.isEmpty() || in.socket()->remoteAddress() != station)
            return true;
    }
    lock(in.engine, in.text, !in.viaGateway());
    return true;
}, kStandardAnswer);

} // namespace
} // namespace qv
