/*
 * Owns the listener, the 25 chat sockets, the busy socket and the gateway socket, and turns their
 * bytes into whole messages for the engine's receiver. An incoming call takes a closed chat
 * socket; when none is free, the busy socket answers with the busy reply. Each connection has its
 * own framer, hold timer and queue. Chat sockets use indexes 0..24 and the gateway uses 25, and a
 * connection's parts are cleared together when its socket is accepted, opened or reset. Bytes go
 * from onData through the framer into deliver and drain, and reach the receiver one message at a
 * time per connection.
 */
#include "chat/connections.h"

#include "platform/msgbox.h"
#include "platform/settings.h"

#include <QPointer>

namespace qv {

namespace {

// The gateway's connection number is -1, so its receive state sits one past the chat sockets, at
// index 25. This is why the receive arrays hold kChatSockets + 1 entries.
constexpr int kGatewayState = kChatSockets;  // receive state index of the gateway

// 0..24 map to themselves and every negative number maps to 25.
int stateIndex(int connection) { return connection < 0 ? kGatewayState : connection; }

const QString kLok = QStringLiteral("LOK");
const QString kOk = QStringLiteral("OK");
const QString kOffline = QStringLiteral("你已继线了!");

} // namespace

// Only the bind address, the ports and the receipt wait come from the settings. The hold time, the
// busy socket and the ui hooks keep the struct's defaults.
EngineOptions EngineOptions::fromSettings()
{
    EngineOptions o;
    o.bindAddress = settings().bindAddress;
    o.peerPort = settings().peerPort;
    o.gatewayPort = settings().gatewayPort;
    o.receiptWaitSeconds = settings().chatReceiptSeconds;
    return o;
}

ChatConnections::ChatConnections(Identity &identity, const EngineOptions &options, QObject *parent)
    : QObject(parent), id(identity), m_opt(options)
{
    m_listen = new QvSocket(this);
    m_listen->setObjectName(QStringLiteral("WckListen"));
    m_srv = new QvSocketArray(kChatSockets, QStringLiteral("WckSrv"), this);
    // A busy socket passed in the options is used as it is. The engine creates its own only when
    // none is given.
    m_busy = m_opt.busySocket;
    if (!m_busy) {
        m_busy = new QvSocket(this);
        m_busy->setObjectName(QStringLiteral("WckBusy"));
    }
    m_gateway = new QvSocket(this);
    m_gateway->setObjectName(QStringLiteral("WsckGAT1"));
    m_gateway->setRemotePort(m_opt.gatewayPort);

    m_listen->setBindAddress(m_opt.bindAddress);
    m_gateway->setBindAddress(m_opt.bindAddress);
    for (int i = 0; i < kChatSockets; ++i) {
        m_srv->at(i)->setBindAddress(m_opt.bindAddress);
        m_srv->at(i)->setRemotePort(m_opt.peerPort);
    }
    // The loop runs to kChatSockets inclusive. At c == 25 it builds the gateway's framer and a
    // timer whose timeout flushes connection -1, not 25.
    for (int c = 0; c <= kChatSockets; ++c) {
        m_framers[c] = ReceiveFramer(c == kGatewayState ? wire::Via::Gateway : wire::Via::ChatSocket);
        auto *t = new QTimer(this);
        t->setSingleShot(true);
        const int connection = c == kGatewayState ? kGatewayConnection : c;
        connect(t, &QTimer::timeout, this, [this, connection] { flushHeld(connection); });
        m_holdTimers[c] = t;
    }

    connect(m_listen, &QvSocket::connectionRequest, this, &ChatConnections::onConnectionRequest);
    connect(m_srv, &QvSocketArray::connected, this, &ChatConnections::chatConnected);
    connect(m_srv, &QvSocketArray::dataArrival, this, [this](int i, qint64) { onData(i, m_srv->at(i)->getBytes()); });
    // The slots on a closed socket lose it: sending to them reports the
    // partner gone, and the index may carry another caller next.
    connect(m_srv, &QvSocketArray::closed, this, &ChatConnections::resetChatSocket);
    // A chat socket error is handled exactly like a close.
    connect(m_srv, &QvSocketArray::error, this, [this](int i, int, const QString &) { resetChatSocket(i); });
    connect(m_gateway, &QvSocket::connected, this, &ChatConnections::onGatewayConnected);
    connect(m_gateway, &QvSocket::dataArrival, this,
            [this](qint64) { onData(kGatewayConnection, m_gateway->getBytes()); });
    connect(m_gateway, &QvSocket::closed, this, &ChatConnections::gatewayLost);
    // A gateway error raises the same gatewayLost signal as a close, and the gateway socket is not
    // reset here.
    connect(m_gateway, &QvSocket::error, this, [this](int, const QString &) { emit gatewayLost(); });
}

QvSocket *ChatConnections::socket(int connection)
{
    if (connection == kGatewayConnection)
        return m_gateway;
    if (connection >= 0 && connection < kChatSockets)
        return m_srv->at(connection);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Listening and accepting.

bool ChatConnections::startListening()
{
    m_listen->close();
    m_listen->setLocalPort(m_opt.peerPort);
    return m_listen->listen();
}

void ChatConnections::onConnectionRequest(int requestId)
{
    // The first closed chat socket among 0..23, else 24; a search that finds
    // nothing is made five times in all.
    int index = -1;
    for (int attempt = 0; attempt < 5 && index < 0; ++attempt) {
        index = m_srv->firstClosed(0, 23);
        if (index < 0 && m_srv->at(24)->state() == QvSocket::Closed)
            index = 24;
    }
    if (index >= 0) {
        QvSocket *s = m_srv->at(index);
        // The receive state is cleared and connectionReset is emitted before accepting. This keeps
        // queued data and bindings of the index's previous caller away from the new one. The tag
        // and addressee are emptied because an accepted call has no purpose mark.
        resetReceive(index);
        emit connectionReset(index);
        s->setTag(QString());
        m_purposeTo[index].clear();
        s->accept(requestId);
        return;
    }
    // Every chat socket is in use: the caller is turned away.
    m_busy->close();
    if (m_busy->accept(requestId))
        m_busy->sendText(wire::kBusyReply);
}

// ---------------------------------------------------------------------------
// Chat sockets.

void ChatConnections::openChatSocket(int index, const QString &host, int port, const QString &purpose,
                                     const QString &addressee)
{
    QvSocket *s = m_srv->at(index);
    if (!s)
        return;
    // The old connection is closed and its receive state cleared before the new host, port and
    // purpose are set. The purpose becomes the tag that replyExpected compares against.
    s->close();
    resetReceive(index);
    emit connectionReset(index);
    s->setRemoteHost(host);
    s->setRemotePort(port);
    s->setTag(purpose);
    m_purposeTo[index] = addressee;
    s->connectTo();
}

void ChatConnections::resetChatSocket(int index)
{
    QvSocket *s = m_srv->at(index);
    if (!s)
        return;
    s->close();
    s->setRemoteHost(QString());
    s->setTag(QString());
    s->resetLocalPort();
    m_purposeTo[index].clear();
    resetReceive(index);
    emit connectionReset(index);
}

// ---------------------------------------------------------------------------
// The gateway connection.

void ChatConnections::connectGateway(const QString &host)
{
    m_gateway->close();
    // The gateway's receive state is cleared but, unlike a chat socket's, no connectionReset is
    // emitted. Emptying the tag drops "LOK", so gatewayWelcomed stays false until
    // markGatewayWelcomed runs again.
    resetReceive(kGatewayConnection);
    m_gateway->setTag(QString());
    m_gateway->setRemoteHost(host);
    m_gateway->setRemotePort(m_opt.gatewayPort);
    m_gateway->connectTo();
}

void ChatConnections::resetGateway()
{
    m_gateway->close();
    m_gateway->setRemoteHost(QString());
    m_gateway->setTag(QString());
    m_gateway->resetLocalPort();
    resetReceive(kGatewayConnection);
}

bool ChatConnections::gatewayWelcomed() const { return m_gateway->tag() == kLok; }

void ChatConnections::markGatewayWelcomed() { m_gateway->setTag(kLok); }

void ChatConnections::onGatewayConnected()
{
    // The receive state is cleared again on connect. If the socket still reports that it is not
    // connected, the offline message is shown and no registration is sent.
    resetReceive(kGatewayConnection);
    if (!m_gateway->isConnected()) {
        msgOk(kOffline);
        return;
    }
    m_gateway->sendText(wire::buildRegistration(id.myAccount, id.myIp, id.myUserName));
}

// ---------------------------------------------------------------------------
// Expected replies.

bool ChatConnections::replyExpected(int connection, const QString &purpose) const
{
    // For the gateway only the pending flag counts and `purpose` is ignored. Numbers outside 0..24
    // never expect a reply.
    if (connection == kGatewayConnection)
        return m_gatewayReplyPending;
    if (connection < 0 || connection >= kChatSockets)
        return false;
    return m_srv->at(connection)->tag() == purpose;
}

void ChatConnections::settleReply(int connection)
{
    if (connection == kGatewayConnection) {
        id.infoPageArrived = kOk;
        m_gatewayReplyPending = false;
    } else if (connection >= 0 && connection < kChatSockets) {
        m_srv->at(connection)->setTag(QString());
    }
}

// ---------------------------------------------------------------------------
// Sending.

bool ChatConnections::sendOn(int connection, const QString &text)
{
    // socket() returns nullptr for anything other than 0..24 and -1, so such a connection sends
    // nothing and returns false.
    QvSocket *s = socket(connection);
    return s && s->sendText(text);
}

bool ChatConnections::sendBytesOn(int connection, const QByteArray &bytes)
{
    QvSocket *s = socket(connection);
    return s && s->sendBytes(bytes);
}

bool ChatConnections::replyOn(int connection, const QString &text)
{
    // Only the gateway is checked for being connected; a reply on a chat socket goes straight to
    // sendOn.
    if (connection == kGatewayConnection && !m_gateway->isConnected()) {
        msgOk(kOffline);
        return false;
    }
    return sendOn(connection, text);
}

bool ChatConnections::replyBytesOn(int connection, const QByteArray &bytes)
{
    if (connection == kGatewayConnection && !m_gateway->isConnected()) {
        msgOk(kOffline);
        return false;
    }
    return sendBytesOn(connection, bytes);
}

// ---------------------------------------------------------------------------
// Receiving.

ReceiveFramer &ChatConnections::framer(int connection)
{
    ReceiveFramer &f = m_framers[stateIndex(connection)];
    // Every message this client receives is addressed to the own account.
    if (f.ownAccount() != id.myAccount)
        f.setOwnAccount(id.myAccount);
    return f;
}

void ChatConnections::resetReceive(int connection)
{
    const int i = stateIndex(connection);
    m_framers[i].reset();
    // Stopping the hold timer keeps a pending flush from delivering the old connection's held tail
    // after the reset.
    m_holdTimers[i]->stop();
    m_queues[i].clear();
    m_queuedBytes[i] = 0;
}

void ChatConnections::onData(int connection, const QByteArray &bytes)
{
    ReceiveFramer &f = framer(connection);
    const QList<FramedMessage> msgs = f.feed(bytes);
    // The timer is restarted on every arrival while something is held. A held tail is flushed only
    // after textHoldMs (150 by default) passes with no new bytes.
    QTimer *hold = m_holdTimers[stateIndex(connection)];
    // A held text tail or block is taken as it is when nothing follows soon.
    if (f.holdsText() || f.holdsBlock())
        hold->start(m_opt.textHoldMs);
    else
        hold->stop();
    deliver(connection, msgs);
}

// On timeout the framer releases what it holds as messages. These go through the same queue as
// ordinary ones.
void ChatConnections::flushHeld(int connection) { deliver(connection, framer(connection).flush()); }

// Messages of one connection are handled one after the other in arrival
// order, also when a handler lets events run (a message box): what arrives
// meanwhile waits its turn, up to kQueueCap bytes; what comes beyond that
// while the handler still runs is dropped (a peer cannot fill the memory
// while a question of its offer is open).
void ChatConnections::deliver(int connection, const QList<FramedMessage> &msgs)
{
    const int i = stateIndex(connection);
    for (const FramedMessage &m : msgs) {
        // Dropping happens only while a handler is running; otherwise everything is queued and
        // drained at once, whatever its size. Example: with the queue 10 bytes short of the cap, a
        // 20-byte message is dropped and counted, while a later 5-byte one still fits.
        if (m_draining[i] && m_queuedBytes[i] + m.raw.size() > kQueueCap) {
            m_droppedBytes[i] += m.raw.size();
            continue;
        }
        m_queuedBytes[i] += m.raw.size();
        m_queues[i].append(m);
    }
    // When this runs from inside a handler, the drain loop already running picks up the new
    // messages. A second loop would break arrival order.
    if (!m_draining[i])
        drain(connection);
}

qsizetype ChatConnections::queuedBytes(int connection) const { return m_queuedBytes[stateIndex(connection)]; }

qsizetype ChatConnections::droppedQueuedBytes(int connection) const
{
    return m_droppedBytes[stateIndex(connection)];
}

void ChatConnections::drain(int connection)
{
    const int i = stateIndex(connection);
    // The receiver may destroy this object. The guard then ends the loop without touching any
    // member.
    QPointer<ChatConnections> self(this);
    m_draining[i] = true;
    while (!m_queues[i].isEmpty()) {
        // A message leaves the queue and its bytes are subtracted before the handler runs.
        // Messages that arrive during the handler are measured only against what is still waiting.
        const FramedMessage m = m_queues[i].takeFirst();
        m_queuedBytes[i] -= m.raw.size();
        if (m_receiver)
            m_receiver(connection, m);
        if (!self)
            return;
        // messageHandled follows the receiver's return and is emitted only while this object still
        // exists.
        emit messageHandled(connection, m.text);
    }
    m_draining[i] = false;
}

} // namespace qv
