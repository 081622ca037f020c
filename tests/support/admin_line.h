#pragma once
// Talks to a server's line-based admin port: one line out, one line back.
#include <QByteArray>
#include <QHostAddress>

namespace qvtest {

// The answer line without its end, or "no connection" when the port does
// not take the connection within five seconds.
QByteArray adminLine(const QHostAddress &addr, quint16 port, const QByteArray &line);

} // namespace qvtest
