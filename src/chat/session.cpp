/*
 * Holds one process-wide Identity in a function-local static, built on first call, so the global
 * references below bind to its fields even during static initialization.
 */
#include "chat/session.h"

namespace qv {

Identity &processIdentity()
{
    static Identity id;
    return id;
}

QString &gMyAccount = processIdentity().myAccount;
QString &gMyUserName = processIdentity().myUserName;
QString &gMyIp = processIdentity().myIp;
QString &gGatewayIp = processIdentity().gatewayIp;
QString &gGatewayMark = processIdentity().gatewayMark;
QString &gInfoPageArrived = processIdentity().infoPageArrived;

} // namespace qv
