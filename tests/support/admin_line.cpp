/*
 * Sends one newline-ended line to an admin port and returns what arrived once a newline is seen,
 * trimmed. If no newline comes within five seconds, it returns whatever arrived by then.
 */
#include "admin_line.h"

#include "platform/wait.h"

#include <QTcpSocket>

namespace qvtest {

QByteArray adminLine(const QHostAddress &addr, quint16 port, const QByteArray &line)
{
    QTcpSocket s;
    s.connectToHost(addr, port);
    if (!qv::waitUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }, 5))
        return "no connection";
    s.write(line + '\n');
    QByteArray answer;
    qv::waitUntil([&] {
        answer += s.readAll();
        return answer.contains('\n');
    }, 5);
    return answer.trimmed();
}

} // namespace qvtest
