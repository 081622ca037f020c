/*
 * Passes the gateway's arguments to the shared endpoint parser, allowing a bare port and the
 * any-words.
 */
#include "gateway/endpoint.h"

#include "platform/endpoint.h"

namespace qv::gateway {

bool parseEndpoint(const QString &text, quint16 defaultPort, QHostAddress *addr, quint16 *port)
{
    return qv::parseEndpoint(text, defaultPort, addr, port, EndpointBarePort | EndpointAnyWord);
}

} // namespace qv::gateway
