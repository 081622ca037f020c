// The gateway's admin interface: a loopback-only listener whose one-line
// commands (the home site's lock) reach the members through the gateway.
#include "gateway/gateway_server.h"

#include "protocol/gateway_wire.h"
#include "protocol/wire.h"
#include "platform/gbk.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace qv::gateway {

namespace {
// Longest admin command line; a longer one ends the admin connection.
constexpr int kMaxAdminLine = 4096;
} // namespace
// Returns the number of notices queued, 0 or 1. routeTo tries members, then foreign clients, then
// learned senders, and skips doomed connections, so only a live route counts and logs. The notice
// goes out as non-relayed, so pump gives it a read of its own.
int GatewayServer::sendLock(const QByteArray &account, QChar reason)
{
    Connection *c = routeTo(account);
    if (!c)
        return 0;
    ++m_stats.locks;
    log(QStringLiteral("lock notice to %1 (reason %2)").arg(QString::fromLatin1(account), reason),
        true);
    enqueue(c, toGbk(wire::buildLockNotice(reason)));
    return 1;
}

void GatewayServer::onAdminConnection()
{
    while (QTcpSocket *s = m_admin->nextPendingConnection()) {
        // With the admin server as parent, stop() finds these sockets through findChildren and
        // aborts them.
        s->setParent(m_admin);
        connect(s, &QTcpSocket::readyRead, this, [this, s] {
            // The unfinished line is kept in a socket property between readyRead calls. Each
            // complete line gets exactly one reply line.
            QByteArray buf = s->property("qv_buf").toByteArray() + s->readAll();
            int nl;
            while ((nl = buf.indexOf('\n')) >= 0) {
                QByteArray line = buf.left(nl);
                buf.remove(0, nl + 1);
                if (line.endsWith('\r'))
                    line.chop(1);
                s->write(adminCommand(line) + '\n');
            }
            // Only the remainder after the last newline is measured. A stream of short lines never
            // trips it, but 5000 bytes without a newline end the connection.
            if (buf.size() > kMaxAdminLine) {
                s->write("ERR line too long\n");
                s->disconnectFromHost();
                buf.clear();
            }
            s->setProperty("qv_buf", buf);
        });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
}

QByteArray GatewayServer::adminCommand(const QByteArray &line)
{
    const QByteArray text = line.trimmed();
    const int sp = text.indexOf(' ');
    // The command is split at the first space and compared without case: "lock 12345 1" gives cmd
    // LOCK, acct "12345" and reason "1".
    const QByteArray cmd = (sp < 0 ? text : text.left(sp)).toUpper();
    const QByteArray rest = sp < 0 ? QByteArray() : text.mid(sp + 1).trimmed();
    if (cmd == "PING")
        return "OK";
    if (cmd == "LOCK") {
        const int sp2 = rest.indexOf(' ');
        const QByteArray acct = sp2 < 0 ? rest : rest.left(sp2);
        const QByteArray reason = sp2 < 0 ? QByteArray() : rest.mid(sp2 + 1).trimmed();
        if (!gatewire::isAccountBytes(acct) || reason.isEmpty())
            return "ERR usage: LOCK <account> <reason>";
        // The reason is one character ("1", "2" or another), typed as UTF-8.
        const QString reasonText = QString::fromUtf8(reason);
        // size() counts UTF-16 units, so one Chinese character typed as three UTF-8 bytes still
        // passes as one character.
        if (reasonText.size() != 1)
            return "ERR the reason is one character: 1 (account stolen), 2 (conduct), other (unstated)";
        const int n = sendLock(acct, reasonText.at(0));
        if (n == 0)
            return "ERR " + acct + " not connected";
        return "OK " + QByteArray::number(n);
    }
    if (cmd == "LIST") {
        // Accounts come in the order of m_memberOrder, where a member that registers again moves
        // to the end.
        QByteArray out = "OK " + QByteArray::number(m_memberOrder.size());
        for (const QByteArray &a : std::as_const(m_memberOrder))
            out += ' ' + a;
        return out;
    }
    if (cmd == "STATS") {
        const GatewayStats s = stats();
        return QStringLiteral("OK connections=%1 members=%2 foreign=%3 relayed=%4 user_gone=%5 "
                              "registrations=%6 departures=%7 stores=%8 reads=%9 locks=%10 "
                              "dropped_bytes=%11 malformed=%12 slow_dropped=%13")
            .arg(s.connections)
            .arg(s.members)
            .arg(s.foreign)
            .arg(s.relayed)
            .arg(s.userGone)
            .arg(s.registrations)
            .arg(s.departures)
            .arg(s.stores)
            .arg(s.reads)
            .arg(s.locks)
            .arg(s.droppedBytes)
            .arg(s.malformed)
            .arg(s.slowDropped)
            .toLatin1();
    }
    return "ERR unknown command (PING, LOCK <account> <reason>, LIST, STATS)";
}

} // namespace qv::gateway
