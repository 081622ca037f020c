#pragma once
// Module state set up by the start-up sequence and shared by the whole
// client: the kind of system, the connectivity host, the local identity
// tables, the current account's home site and the chat-slot socket table.
#include <QString>
#include <array>

namespace qv {

// "WINNT" or "C:\WINDOWS"; decides the interface-probe layout.
extern QString gOsKind;
// Host of the connectivity wait: third line of useDL.DAT, trimmed.
extern QString gProbeHost;

// Local addresses and their default gateways; entry 0 is the chosen pair.
constexpr int kIdentityEntries = 10;
extern std::array<QString, kIdentityEntries> gLocalIps;
extern std::array<QString, kIdentityEntries> gGateways;
// One more than the index of the last adapter entry written, 1..9.
extern int gIpCount;

// The current account's home site (host and path prefix).
extern QString gHomeHost;
extern QString gHomePath;

// Chat-slot socket table: a chat socket index 0..24, -1 for the gateway
// connection, -100 for none. Slots 1..24 are used; 0 and 25 are spare.
constexpr int kNoSocket = -100;
extern std::array<int, 26> gSlotSocket;

} // namespace qv
