#pragma once
// Address and port arguments of the gateway's command line.
#include <QHostAddress>
#include <QString>

namespace qv::gateway {

// "ADDR", "ADDR:PORT", ":PORT", "PORT" or "[IPv6]:PORT"; "*", "any" or an
// empty address mean every address, "localhost" the IPv4 loopback. A missing
// port is defaultPort. False for anything else.
bool parseEndpoint(const QString &text, quint16 defaultPort, QHostAddress *addr, quint16 *port);

} // namespace qv::gateway
