#pragma once
// Listening addresses given as text: "ADDR", "ADDR:PORT", ":PORT" or
// "[IPv6]:PORT".
#include <QHostAddress>
#include <QString>

namespace qv {

// What a caller accepts beyond the forms above.
enum EndpointSyntax : unsigned {
    EndpointPlain = 0,
    EndpointTrimmed = 0x1,  // blanks around the text are ignored
    EndpointBarePort = 0x2, // a lone number without dots is a port ("9000")
    EndpointAnyWord = 0x4,  // "any" means every address, like "*"
};

// "*" or an empty address mean every address, "localhost" the IPv4
// loopback. A missing port is defaultPort. False for anything else; addr
// and port are then unspecified.
bool parseEndpoint(const QString &text, quint16 defaultPort, QHostAddress *addr, quint16 *port,
                   unsigned syntax = EndpointPlain);

} // namespace qv
