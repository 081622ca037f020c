// The transfer object: options, dispatch of FILE messages, the busy mark,
// 检测, and the process's instance.
#include "transfer/peer.h"

#include "chat/engine.h"
#include "chat/handlers.h"
#include "client/mainstatus.h"
#include "platform/settings.h"

#include <QTimer>

namespace qv {

namespace {
const QString kHandlerName = QStringLiteral("transfer/file");
}

TransferOptions TransferOptions::fromSettings()
{
    const Settings &s = settings();
    TransferOptions o;
    o.offerWaitSeconds = s.transferOfferWaitSeconds;
    o.ackWaitSeconds = s.transferAckWaitSeconds;
    o.receiveIdleSeconds = s.transferReceiveIdleSeconds;
    o.receiveCheckSeconds = s.transferReceiveCheckSeconds;
    return o;
}

PeerTransfer::PeerTransfer(ChatEngine &engine, TransferOptions options, QObject *parent)
    : QObject(parent), m_engine(engine), m_opt(options)
{
    m_receiveTimer = new QTimer(this);
    m_receiveTimer->setSingleShot(true);
    connect(m_receiveTimer, &QTimer::timeout, this, &PeerTransfer::onReceiveTimer);
    // Every FILE message this engine receives comes here.
    m_engine.handlers().add(wire::MsgKind::File, kHandlerName, [this](Inbound &in) {
        handleMessage(in.connection, in.message);
        return true;
    });

    // A transfer's connection that breaks ends the transfer at once instead
    // of after the time-outs.
    auto watch = [this](QvSocket *s, int connection) {
        if (!s)
            return;
        auto lost = [this, connection] { connectionLost(connection); };
        connect(s, &QvSocket::closed, this, lost);
        connect(s, &QvSocket::error, this, lost);
    };
    for (int i = 0; i < kChatSockets; ++i)
        watch(m_engine.chatSocket(i), i);
    watch(m_engine.gateway(), kGatewayConnection);
    // A chat socket closed here (the chat closed) or taken by another
    // caller raises no socket event: the reset says so.
    connect(&m_engine.connections(), &ChatConnections::connectionReset, this,
            [this](int index) { connectionLost(index); });
}

PeerTransfer::~PeerTransfer() { m_engine.handlers().remove(kHandlerName); }

bool PeerTransfer::busy() const
{
    return m_state != State::Idle || status().contains(QLatin1Char('>'));
}

void PeerTransfer::handleMessage(int connection, const FramedMessage &m)
{
    switch (m.fileNo) {
    case 0:
    case 2:
        onOfferAnswer(connection, m);
        break;
    case 1:
        onOffer(connection, m);
        break;
    case 3:
        onBlock(connection, m);
        break;
    case 4:
        onAck(connection);
        break;
    case 5:
        onEnd(connection);
        break;
    default:
        break;
    }
}

PeerTransfer::Check PeerTransfer::check(const QString &statusLine, bool ftpExecuting)
{
    if (!MainStatus::isBusyText(statusLine))
        return Check::Idle;
    return ftpExecuting ? Check::Normal : Check::Failed;
}

QString PeerTransfer::status() const { return m_engine.mainStatus().statusLine(); }

void PeerTransfer::setStatus(const QString &text) { m_engine.mainStatus().setStatusLine(text); }

bool PeerTransfer::mainEnabled() const { return m_engine.mainStatus().enabled(); }

void PeerTransfer::call(const std::function<void(bool)> &hook, bool on)
{
    if (hook)
        hook(on);
}

void PeerTransfer::setState(State s)
{
    if (m_state == s)
        return;
    m_state = s;
    emit stateChanged(s);
}


} // namespace qv
