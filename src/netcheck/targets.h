#pragma once
// The targets of the network check for a logged-in client: its identity,
// the settings (ports, mail server), the account's home site and FTP
// record in the installation's tables, the machine's interfaces and the
// scanner's last cycle.
#include "netcheck/check.h"

namespace qv {
struct Identity;
class Scanner;
}

namespace qv::netcheck {

// scanner: null when the client has none (no scan figures then).
Targets targetsFor(const Identity &identity, const Scanner *scanner);

} // namespace qv::netcheck
