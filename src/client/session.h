#pragma once
// The client session: everything the system keeps as module state, in one
// object. Names follow the system's module variables without their "g"
// prefix (gHomeHost -> homeHost, gMyAccount -> identity.myAccount, the
// gSlot... tables -> slotData).
//
// The program owns one session (next to its ClientServices); engines, scanners and flows
// work on the parts they are given (ChatEngine(Identity&, SlotData&),
// Scanner(Identity&), ...), so a test can run two complete clients, each on
// a session of its own, in one process.
#include "client/identity.h"
#include "client/slots.h"
#include "client/state.h"

#include <QString>
#include <array>

namespace qv {

struct ClientUi;

struct ClientSession {
    // Who is logged in: gMyAccount, gMyUserName, gMyIp, gGatewayIp,
    // gGatewayMark, gInfoPageArrived.
    Identity identity;

    // Start-up.
    QString osKind = QStringLiteral("WINNT");  // gOsKind: "WINNT" or "C:\WINDOWS"
    QString probeHost;                         // gProbeHost: host of the connectivity wait

    // Local network identity (gLocalIps, gGateways, gIpCount, gIpLayout).
    std::array<QString, kIdentityEntries> localIps;
    std::array<QString, kIdentityEntries> gateways;
    int ipCount = 1;        // one more than the index of the last adapter entry written
    QString ipLayout;       // "win2000" once a probe has seen that banner; never cleared

    // The current account's home site (gHomeHost, gHomePath) and the site
    // access code (gSiteCode; also the FTP password: never logged, never shown).
    QString homeHost;
    QString homePath;
    QString siteCode;       // six bytes of zhfpp.lda, rebuilt at every lookup

    // Web user lists (gWebListState): "ON" while the scan cycle waits for
    // the web list connection, "OK" once WckL has connected.
    QString webListState;

    // The chat slots of the main window (gSlotBox, gSlotSocket, gSlotPeerIp,
    // gSlotPeerAccount, gSlotPeerName, gSlotRelay, gShownSlot, gCurrentSlot,
    // gOpeningSlot).
    SlotData slotData;

    // A station switch is running (its own log-in must not count as a loss).
    bool switching = false;
    // The profile wait after log-in (gProfileWait): "NO" while the profile
    // window opened by the log-in is shown, "OK" once it was closed.
    QString profileWait;
    // The marked row of the user grid, heading row 0; 0 for none (gSelectedRow).
    int selectedRow = 0;

    // What the core asks of the screen: the services' (ClientServices::ui),
    // null for a session without services.
    ClientUi *ui = nullptr;
};

} // namespace qv
