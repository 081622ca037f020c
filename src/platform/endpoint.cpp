/*
 * Splits endpoint text into a host and a port, then maps the host: empty, "*" or, with
 * EndpointAnyWord, "any" mean every address, "localhost" the IPv4 loopback, and anything else goes
 * through QHostAddress.
 */
#include "platform/endpoint.h"

namespace qv {

bool parseEndpoint(const QString &text, quint16 defaultPort, QHostAddress *addr, quint16 *port, unsigned syntax)
{
    QString host = (syntax & EndpointTrimmed) ? text.trimmed() : text;
    QString portText;
    // "[::1]:9000" gives host "::1" and port 9000; any text after "]" that is not ":PORT" fails.
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        portText = host.mid(close + 1);
        host = host.mid(1, close - 1);
        if (!portText.isEmpty()) {
            if (!portText.startsWith(QLatin1Char(':')))
                return false;
            portText = portText.mid(1);
        }
    } else {
        // The last colon splits, so "host:80" gives port 80 and ":9000" gives an empty host, which
        // means every address.
        const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0) {
            portText = host.mid(colon + 1);
            host = host.left(colon);
        } else if (syntax & EndpointBarePort) {
            bool isNumber = false;
            host.toUInt(&isNumber);
            // With EndpointBarePort, "9000" becomes a port, while a number with dots stays a host.
            if (isNumber && !host.contains(QLatin1Char('.'))) {
                portText = host;
                host.clear();
            }
        }
    }
    *port = defaultPort;
    // An empty port text, as in "host:", keeps defaultPort; a non-number or a value above 65535
    // fails.
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint p = portText.toUInt(&ok);
        if (!ok || p > 65535)
            return false;
        *port = quint16(p);
    }
    if (host.isEmpty() || host == QLatin1String("*")
        || ((syntax & EndpointAnyWord) && host == QLatin1String("any"))) {
        *addr = QHostAddress(QHostAddress::Any);
        return true;
    }
    if (host == QLatin1String("localhost")) {
        *addr = QHostAddress(QHostAddress::LocalHost);
        return true;
    }
    return addr->setAddress(host);
}

} // namespace qv
