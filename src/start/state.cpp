/*
 * Defines the shared start-up state with its starting values.
 */
#include "start/state.h"

namespace qv {

QString gOsKind = QStringLiteral("WINNT");
QString gProbeHost;
std::array<QString, kIdentityEntries> gLocalIps;
std::array<QString, kIdentityEntries> gGateways;
int gIpCount = 1;
QString gHomeHost;
QString gHomePath;
// All 26 slots start as kNoSocket, so no slot holds a socket until one is assigned.
std::array<int, 26> gSlotSocket = [] {
    std::array<int, 26> a;
    a.fill(kNoSocket);
    return a;
}();

} // namespace qv
