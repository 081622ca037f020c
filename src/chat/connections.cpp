#include "chat/connections.h"

#include "platform/msgbox.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "start/config.h"
#include "start/eventlog.h"
#include "start/sockets.h"
#include "start/startup.h"

namespace qv {

namespace {
const QString kXinxi = QStringLiteral("XINXI");
const QString kFl = QStringLiteral("FL");
const QString kGip = QStringLiteral("GIP");
const QString kLok = QStringLiteral("LOK");
} // namespace

EngineOptions EngineOptions::fromSettings()
{
    EngineOptions o;
    o.bindAddress = settings().bindAddress;
    o.peerPort = settings().peerPort;
    o.gatewayPort = settings().gatewayPort;
    return o;
}

ChatEngine::ChatEngine(Identity &identity, SlotData &slotData, EngineOptions options, QObject *parent)
    : QObject(parent), id(identity), m_slots(slotData, this), m_opt(std::move(options))
{
    m_listen = new QvSocket(this);
    m_listen->setObjectName(QStringLiteral("WckListen"));
    m_srv = new QvSocketArray(kChatSockets, QStringLiteral("WckSrv"), this);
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
    for (int c = 0; c <= kChatSockets; ++c) {
        m_framers[c] = ReceiveFramer(c == kChatSockets ? wire::Via::Gateway : wire::Via::ChatSocket);
        auto *t = new QTimer(this);
        t->setSingleShot(true);
        const int connection = c == kChatSockets ? kGatewayConnection : c;
        connect(t, &QTimer::timeout, this, [this, connection] { flushHeld(connection); });
        m_holdTimers[c] = t;
    }

    connect(m_listen, &QvSocket::connectionRequest, this, &ChatEngine::onConnectionRequest);
    connect(m_srv, &QvSocketArray::connected, this, &ChatEngine::onChatConnected);
    connect(m_srv, &QvSocketArray::dataArrival, this, [this](int i, qint64) { onChatData(i); });
    connect(m_srv, &QvSocketArray::closed, this, &ChatEngine::onChatClosed);
    connect(m_srv, &QvSocketArray::error, this, [this](int i, int, const QString &) { onChatClosed(i); });
    connect(m_gateway, &QvSocket::connected, this, &ChatEngine::onGatewayConnected);
    connect(m_gateway, &QvSocket::dataArrival, this, [this](qint64) { onGatewayData(); });
    connect(m_gateway, &QvSocket::closed, this, &ChatEngine::onGatewayLost);
    connect(m_gateway, &QvSocket::error, this, [this](int, const QString &) { onGatewayLost(); });
}

ChatEngine::~ChatEngine()
{
    for (int i = 0; i < kChatSockets; ++i)
        closePush(i);
}

ChatEngine &chatEngine()
{
    static ChatEngine *engine = [] {
        EngineOptions o = EngineOptions::fromSettings();
        o.busySocket = wckBusy();
        return new ChatEngine(processIdentity(), processSlotData(), o);
    }();
    return *engine;
}

QvSocket *ChatEngine::connectionSocket(int connection)
{
    if (connection == kGatewayConnection)
        return m_gateway;
    if (connection >= 0 && connection < kChatSockets)
        return m_srv->at(connection);
    return nullptr;
}

void ChatEngine::setMainEnabled(bool on)
{
    if (m_hooks.setMainEnabled)
        m_hooks.setMainEnabled(on);
}

// ---------------------------------------------------------------------------
// Listening and accepting.

bool ChatEngine::startListening()
{
    m_listen->close();
    m_listen->setLocalPort(m_opt.peerPort);
    return m_listen->listen();
}

void ChatEngine::onConnectionRequest(int requestId)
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
        m_slots.detachConnection(index);
        resetReceive(index);
        closePush(index);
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

void ChatEngine::openChatSocket(int index, const QString &host, int port, const QString &purpose,
                                const QString &addressee)
{
    QvSocket *s = m_srv->at(index);
    if (!s)
        return;
    s->close();
    m_slots.detachConnection(index);
    resetReceive(index);
    closePush(index);
    s->setRemoteHost(host);
    s->setRemotePort(port);
    s->setTag(purpose);
    m_purposeTo[index] = addressee;
    s->connectTo();
}

void ChatEngine::resetChatSocket(int index)
{
    QvSocket *s = m_srv->at(index);
    if (!s)
        return;
    s->close();
    s->setRemoteHost(QString());
    s->setTag(QString());
    s->resetLocalPort();
    m_purposeTo[index].clear();
    m_slots.detachConnection(index);
    resetReceive(index);
    closePush(index);
}

QString ChatEngine::greetingForOpeningSlot() const
{
    const SlotData &d = m_slots.data();
    return wire::buildGreeting(id.myAccount, id.myIp, id.myUserName, d.peerAccount[d.opening]);
}

void ChatEngine::onChatConnected(int index)
{
    QvSocket *s = m_srv->at(index);
    const QString mark = s->tag();
    const SlotData &d = m_slots.data();
    if (mark == kXinxi) {
        s->sendText(wire::buildInfoRequest(id.myAccount, m_purposeTo[index]));
    } else if (mark == kFl) {
        s->sendText(wire::buildProfileRequest(id.myAccount, m_purposeTo[index]));
    } else if (d.relay[d.opening].isEmpty()) {
        s->sendText(greetingForOpeningSlot());
    } else {
        s->sendText(wire::buildForeignRegistration(id.myAccount, id.myIp, id.myUserName, id.gatewayIp));
    }
}

void ChatEngine::onChatClosed(int index)
{
    // The slots on this socket lose it: sending to them reports the partner
    // gone, and the index may carry another caller next.
    resetChatSocket(index);
}

// ---------------------------------------------------------------------------
// The gateway connection.

void ChatEngine::connectGateway(const QString &host)
{
    m_gateway->close();
    resetReceive(kGatewayConnection);
    m_gateway->setTag(QString());
    m_gateway->setRemoteHost(host);
    m_gateway->setRemotePort(m_opt.gatewayPort);
    m_gateway->connectTo();
}

void ChatEngine::resetGateway()
{
    m_gateway->close();
    m_gateway->setRemoteHost(QString());
    m_gateway->setTag(QString());
    m_gateway->resetLocalPort();
    resetReceive(kGatewayConnection);
}

bool ChatEngine::gatewayWelcomed() const { return m_gateway->tag() == kLok; }

void ChatEngine::onGatewayConnected()
{
    resetReceive(kGatewayConnection);
    if (!m_gateway->isConnected()) {
        msgOk(QStringLiteral("你已继线了!"));
        return;
    }
    m_gateway->sendText(wire::buildRegistration(id.myAccount, id.myIp, id.myUserName));
}

void ChatEngine::onGatewayLost()
{
    emit gatewayLost();
    // Only a running session recovers: before the status reports start
    // (still logging in) the connection is left as it is.
    if (!m_hooks.statusReportsRunning || !m_hooks.statusReportsRunning())
        return;
    if (m_recovering)
        return;
    recoverGateway();
}

void ChatEngine::recoverGateway()
{
    m_recovering = true;
    resetGateway();
    notifyOrLog(QStringLiteral("代理器断线，等10几秒后重新连接。"));
    const bool online = m_hooks.waitForNetwork ? m_hooks.waitForNetwork() : waitForNetwork();
    if (!online) {
        m_recovering = false;
        return;
    }
    if (m_hooks.reprobeIdentity)
        m_hooks.reprobeIdentity();
    else
        probeAndRecordIdentity();
    if (m_hooks.clearStatusReportMark)
        m_hooks.clearStatusReportMark();
    setMainEnabled(false);
    const bool loggingIn = m_hooks.stationLogin && m_hooks.stationLogin();
    // A refused station log-in (a long task runs) must not leave the main
    // window disabled.
    if (!loggingIn)
        setMainEnabled(true);
    m_recovering = false;
}

// ---------------------------------------------------------------------------
// Sending.

bool ChatEngine::sendOn(int connection, const QString &text)
{
    QvSocket *s = connectionSocket(connection);
    return s && s->sendText(text);
}

bool ChatEngine::sendBytesOn(int connection, const QByteArray &bytes)
{
    QvSocket *s = connectionSocket(connection);
    return s && s->sendBytes(bytes);
}

bool ChatEngine::sendOnSlot(int slot, const QString &text)
{
    if (!SlotTable::isSlot(slot))
        return false;
    return sendOn(m_slots.data().socket[slot], text);
}

bool ChatEngine::sendBytesOnSlot(int slot, const QByteArray &bytes)
{
    if (!SlotTable::isSlot(slot))
        return false;
    return sendBytesOn(m_slots.data().socket[slot], bytes);
}

} // namespace qv
