#pragma once
// Sending home-site requests on a socket: one send per line, each line in
// GBK followed by CR LF, the body line too. The caller has connected the
// socket to the site's host on the home port; nothing is sent otherwise.
#include "protocol/homesite_request.h"
#include "platform/socket.h"

#include <QString>

namespace qv {

// Sends the lines, one send each. false when the socket is not connected.
bool sendRequestLines(QvSocket *socket, const QStringList &lines);

// A request of any shape for host + prefix + page.
bool postShape(QvSocket *socket, RequestShape shape, const QString &host, const QString &prefix,
               const QString &page, const QString &arg = QString());
// The fixed form for "http://" + host + prefix + page.
bool postFixedForm(QvSocket *socket, const QString &host, const QString &prefix, const QString &page);
// The computed form with the payload (sent untrimmed, not URL-encoded).
bool postForm(QvSocket *socket, const QString &host, const QString &prefix, const QString &page,
              const QString &payload);

} // namespace qv
