#pragma once
// Local network identity: which IPv4 addresses this machine has on its
// networks and which default gateway each network uses.
//
// The probe lists the interfaces natively, writes their configuration into
// the file "Myipfile" in the layout of the Windows 2000 interface listing,
// and reads that file back with the same item parser the client has always
// used, so either listing layout (Windows 98 or Windows 2000) is understood.
// A settings override (own address and gateway) makes the probe report just
// that pair; loopback test installations use it.
#include "client/state.h"

#include <QList>
#include <QString>
#include <array>

namespace qv {

struct ClientSession;

extern const char *const kIpFileName;   // "Myipfile"
QString identityWarningText();          // "网络配置不正确或TCP/IP协议未安装好！"

// One adapter as the probe lists it.
struct InterfaceEntry {
    QString address;
    QString netmask;
    QString gateway;   // "" when none
};

// The identity tables a probe works on (the module state is one instance).
struct IdentityTables {
    std::array<QString, kIdentityEntries> ips;
    std::array<QString, kIdentityEntries> gateways;
    int count = 1;
    QString layout;
    // Indices that the latest parse wrote with an accepted adapter. Entry 0 is
    // chosen only among these, so an entry left over from an earlier probe can
    // never become the own address.
    std::array<bool, kIdentityEntries> written{};
};

// The adapters of this machine: IPv4 addresses of interfaces that are up,
// loopback left out, each with the default gateway of its interface.
QList<InterfaceEntry> systemInterfaces();
// Default gateways per interface name, read from a /proc/net/route text.
QList<QPair<QString, QString>> defaultGateways(const QString &routeText);

// The interface listing in the Windows 2000 layout (banner "Windows 2000",
// "IP Address. . . : x", "Subnet Mask . . . : m", "Default Gateway . . . : y").
QString win2000Listing(const QList<InterfaceEntry> &adapters);

// Parses a listing into the tables (steps: item reader, layout flag, address
// lines and their gateways, count up to 9). Starts by setting entry 0 to
// "0.0.0.0" and the count to 1; other entries keep older values.
void parseIdentityListing(const QString &text, IdentityTables &t);
// Chooses entry 0 among the written adapters: the first whose gateway equals
// its own address; else the first with a gateway; else adapter 1.
void chooseEntryZero(IdentityTables &t);
// False when entry 0 is "0.0.0.0", "127.0.0.1" or empty.
bool identityUsable(const IdentityTables &t);

// The whole probe on the session (localIps, gateways, ipCount, ipLayout): writes Myipfile, parses it, chooses entry 0 and shows the
// warning when no usable address was found.
void probeIdentity(ClientSession &session);

} // namespace qv
