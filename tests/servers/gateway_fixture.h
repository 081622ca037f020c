#pragma once
// The in-process gateway over real sockets and its test clients, shared by
// the gateway test programs. Each program starts its ports at
// QV_GATEWAY_FIRST_PORT so that programs run side by side never meet.
#include "protocol/gateway_wire.h"
#include "protocol/framing.h"
#include "protocol/wire.h"
#include "gateway/gateway_server.h"
#include "platform/gbk.h"
#include "admin_line.h"
#include "platform/wait.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using qv::gateway::GatewayOptions;
using qv::gateway::GatewayServer;
using qv::toGbk;
namespace wire = qv::wire;

namespace {

const QHostAddress kServerAddr(QStringLiteral("127.0.7.1"));
const QByteArray kRelay = "127.0.7.1";
#ifndef QV_GATEWAY_FIRST_PORT
#define QV_GATEWAY_FIRST_PORT 27100
#endif
quint16 gNextPort = QV_GATEWAY_FIRST_PORT;

quint16 nextPort()
{
    return gNextPort++;
}

// A test client: a socket bound to its own loopback address that records
// every chunk it receives.
class Peer {
public:
    explicit Peer(const QString &localAddress) : m_local(localAddress)
    {
        m_socket = std::make_unique<QTcpSocket>();
        QObject::connect(m_socket.get(), &QTcpSocket::readyRead, [this] {
            if (!m_reading)
                return;   // the bytes stay unread
            const QByteArray chunk = m_socket->readAll();
            chunks.append(chunk);
            all += chunk;
        });
    }

    bool connectTo(quint16 port, const QHostAddress &addr = kServerAddr)
    {
        m_socket->bind(QHostAddress(m_local), 0);
        m_socket->connectToHost(addr, port);
        return qv::waitUntil([this] { return m_socket->state() == QAbstractSocket::ConnectedState; },
                             5);
    }

    void send(const QByteArray &bytes)
    {
        m_socket->write(bytes);
        m_socket->flush();
    }

    bool waitFor(const std::function<bool()> &pred, double seconds = 5)
    {
        return qv::waitUntil(pred, seconds);
    }

    // Waits until the received bytes contain `expected`, then forgets
    // everything received up to its end.
    bool expect(const QByteArray &expected, double seconds = 5)
    {
        const bool ok = waitFor([&] { return all.contains(expected); }, seconds);
        if (ok) {
            const qsizetype at = all.indexOf(expected) + expected.size();
            all.remove(0, at);
            chunks.clear();
        }
        return ok;
    }

    // Waits a while and tells whether anything arrived.
    bool quietFor(double seconds = 0.3)
    {
        qv::waitSeconds(seconds);
        return all.isEmpty();
    }

    bool waitClosed(double seconds = 5)
    {
        return waitFor([this] { return m_socket->state() == QAbstractSocket::UnconnectedState; },
                       seconds);
    }

    void close() { m_socket->abort(); }
    void stopReading()
    {
        m_reading = false;
        m_socket->setReadBufferSize(1);
    }
    QTcpSocket *socket() { return m_socket.get(); }
    void clear()
    {
        all.clear();
        chunks.clear();
    }

    QByteArray all;
    QList<QByteArray> chunks;

private:
    QString m_local;
    std::unique_ptr<QTcpSocket> m_socket;
    bool m_reading = true;
};

QByteArray registration(const char *acct, const char *ip, const char *name)
{
    return toGbk(wire::buildRegistration(QString::fromLatin1(acct), QString::fromLatin1(ip),
                                         QString::fromUtf8(name)));
}

QByteArray foreignRegistration(const char *acct, const char *ip, const char *name,
                               const char *ownGateway)
{
    return toGbk(wire::buildForeignRegistration(QString::fromLatin1(acct), QString::fromLatin1(ip),
                                                QString::fromUtf8(name),
                                                QString::fromLatin1(ownGateway)));
}

QByteArray chatLine(const char *from, const char *ip, const char *name, const char *text,
                    const char *to)
{
    return toGbk(wire::buildChatLine(QString::fromLatin1(from), QString::fromLatin1(ip),
                                     QString::fromUtf8(name), QStringLiteral("说"),
                                     QString::fromUtf8(text), QString::fromLatin1(to)));
}

QByteArray rosterEntry(const char *acct, const char *ip, const char *name)
{
    return QByteArray(acct) + '!' + ip + ';' + toGbk(QString::fromUtf8(name)) + ';' + kRelay + '-';
}

class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_opt.listenAddress = kServerAddr;
        m_opt.port = nextPort();
        m_opt.storePath = m_dir.filePath(QStringLiteral("store.sqlite"));
        m_opt.adminEnabled = true;
        m_opt.adminAddress = kServerAddr;
        m_opt.adminPort = nextPort();
        m_opt.graceMs = 100;
    }
    void TearDown() override
    {
        m_members.clear();
        m_peers.clear();
        if (m_server)
            m_server->stop();
        m_server.reset();
        qv::waitSeconds(0.05);
    }

    void startServer()
    {
        m_server = std::make_unique<GatewayServer>(m_opt);
        QString error;
        ASSERT_TRUE(m_server->start(&error)) << error.toStdString();
    }

    Peer *peer(const char *localAddress)
    {
        m_peers.push_back(std::make_unique<Peer>(QString::fromLatin1(localAddress)));
        Peer *p = m_peers.back().get();
        EXPECT_TRUE(p->connectTo(m_opt.port));
        return p;
    }

    // A station member, welcomed, with its welcome consumed. The welcome is
    // "GET" + relay + "-" alone for the first member, and otherwise carries
    // the roster of the members before it, addressed "(" + account: it is
    // complete once it ends so. The members made here before it have got
    // its roster entry by the time this returns (it is not consumed there).
    Peer *member(const char *acct, const char *ip, const char *name = "用户")
    {
        Peer *p = peer(ip);
        p->send(registration(acct, ip, name));
        const QByteArray account(acct);
        const QByteArray head = "GET" + kRelay + '-';
        const QByteArray end = '(' + account;
        EXPECT_TRUE(p->waitFor([&] {
            const qsizetype at = m_server->members().indexOf(account);
            if (at < 0 || !p->all.startsWith(head))
                return false;
            return p->all.endsWith(end) || (at == 0 && p->all == head);
        })) << acct << " got " << p->all.constData();
        p->clear();
        // (Unless the test holds notices back with a gap it never outlives.)
        const QByteArray entry = account + '!' + ip + ';';
        for (const auto &[other, q] : m_members) {
            if (m_opt.minGapMs >= 60000)
                break;
            if (other == account || !m_server->members().contains(other)
                || q->socket()->state() != QAbstractSocket::ConnectedState)
                continue;
            const auto peer = q;  // a lambda may not capture a structured binding (clang 14)
            EXPECT_TRUE(peer->waitFor([&] { return peer->all.contains(entry); }))
                << other.constData() << " got no roster entry of " << acct;
        }
        m_members.emplace_back(account, p);
        return p;
    }

    // The gateway's end of a peer's connection (the server runs in this
    // process), once it has taken the connection.
    qv::gateway::ClientLink *serverSide(Peer *p)
    {
        qv::gateway::ClientLink *found = nullptr;
        qv::waitUntil([&] {
            for (qv::gateway::ClientLink *s : m_server->findChildren<qv::gateway::ClientLink *>())
                if (s->peerPort() == p->socket()->localPort() && s->peerAddress() == p->socket()->localAddress())
                    found = s;
            return found != nullptr;
        }, 5);
        return found;
    }

    // Sends the pieces so that the gateway reads each one on its own: the
    // next goes out only once the gateway's socket has read the one before.
    // False when a piece was not read apart.
    bool sendApart(Peer *p, const QList<QByteArray> &pieces)
    {
        qv::gateway::ClientLink *s = serverSide(p);
        if (!s)
            return false;
        int reads = 0;
        const auto counter = QObject::connect(s, &qv::gateway::ClientLink::bytesRead, [&reads] { ++reads; });
        bool apart = true;
        for (const QByteArray &piece : pieces) {
            const int before = reads;
            p->send(piece);
            apart = apart && qv::waitUntil([&] { return reads > before; }, 5);
        }
        QObject::disconnect(counter);
        return apart;
    }

    QByteArray admin(const QByteArray &line) { return qvtest::adminLine(kServerAddr, m_server->adminPort(), line); }

    QTemporaryDir m_dir;
    GatewayOptions m_opt;
    std::unique_ptr<GatewayServer> m_server;
    std::vector<std::unique_ptr<Peer>> m_peers;
    std::vector<std::pair<QByteArray, Peer *>> m_members;   // made by member(), in order
};

} // namespace
