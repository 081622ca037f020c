#pragma once
// The start-up sequence (the load of the login window), the connectivity
// wait, the exit sequence and the end of the process.
#include "client/exitcodes.h"
#include "client/services.h"

#include <QString>
#include <functional>

namespace qv {

class ClientServices;
struct ClientSession;

// Runs the whole sequence in the installation folder: single instance,
// RZ.DAT, version probe, welcome page and splash, useDL.DAT, databases,
// connectivity wait, identity probe and LDSYS.DAT, background window,
// read-back and lists. Returns -1 when the login window may show, otherwise
// the exit code (the message has been shown).
int runStartupSequence(ClientServices &services, const StartupHooks &hooks);

// The connectivity wait: the services' Wskz1 connects to the session's probeHost on the home port and
// gets settings networkWaitSeconds (11); then "网未连上，是否等待？" asks: Yes waits again (a failed
// attempt connects afresh), No gives false. Wskz1 is closed at the end.
bool waitForNetwork(ClientServices &services);

// The identity probe followed by writing LDSYS.DAT, reading it back and
// filling the login window's lists (the session's ClientUi::fillIdentityLists:
// the reconnect after a lost gateway). Returns the number of entries read
// back (-1 when the file is unreadable).
int probeAndRecordIdentity(ClientSession &session);

// The exit sequence (退出 of the main window), on the services' ClientUi:
// the exit report goes out on WckBusy's connect. Returns false when WckBusy was still in use: it has been closed and the
// user presses again. Otherwise reports the exit, waits up to 11 seconds and
// ends the client (ClientUi::end; returns true only when a test replaced the
// end).
bool exitSequence(ClientServices &services);

} // namespace qv
