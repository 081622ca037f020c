#pragma once
// Sockets that several parts of the client share, created on first use and
// kept for the whole run:
//   Wskz1    the login window's socket: login, station list, status report
//            and the connectivity wait;
//   WckBusy  the main window's spare socket: exit report and busy replies.
#include "platform/socket.h"

namespace qv {

QvSocket *wskz1();
QvSocket *wckBusy();

} // namespace qv
