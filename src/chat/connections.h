#pragma once
// The chat engine's connections: its sockets, the gateway connection and the
// receive framing of each connection.
//
// Sockets:
//   WckListen      listens for direct chats (bind address : peer port 8686)
//   WckSrv(0..24)  chat sockets, one connection each
//   WckBusy        takes a caller when no chat socket is free and answers "88"
//   WsckGAT1       the gateway connection (gateway port 8687)
//
// A connection is named by a chat socket index 0..24, or -1 for the gateway
// connection. A chat socket's tag is its purpose mark ("XINXI", "FL"); the
// gateway connection's tag is its mark ("LOK" once welcomed).
//
// Received bytes are cut into whole messages (framing.h) and handed, one
// connection's messages in arrival order, to the receiver the engine sets.
#include "protocol/framing.h"
#include "client/identity.h"
#include "platform/socket.h"

#include <QObject>
#include <QTimer>
#include <array>
#include <functional>

namespace qv {

struct ClientUi;

constexpr int kChatSockets = 25;
constexpr int kGatewayConnection = -1;

// Addresses, ports and times of one engine; the defaults come from the
// settings.
struct EngineOptions {
    QString bindAddress;             // listener and outgoing binds; empty: any
    int peerPort = 8686;
    int gatewayPort = 8687;
    double receiptWaitSeconds = 11;  // a start's wait for the partner's receipt
    int textHoldMs = 150;            // an unfinished message or a held block is taken as whole after this
    QvSocket *busySocket = nullptr;  // WckBusy; nullptr: the engine's own
    const ClientUi *ui = nullptr;    // the screen's hooks (connecting, reports); nullptr: none

    static EngineOptions fromSettings();
};

class ChatConnections : public QObject {
    Q_OBJECT
public:
    // Handles one received message of a connection.
    using Receiver = std::function<void(int connection, const FramedMessage &)>;

    ChatConnections(Identity &identity, const EngineOptions &options, QObject *parent = nullptr);

    void setReceiver(Receiver r) { m_receiver = std::move(r); }

    QvSocket *listener() { return m_listen; }
    QvSocketArray *chatSockets() { return m_srv; }
    QvSocket *chatSocket(int index) { return m_srv->at(index); }
    QvSocket *busySocket() { return m_busy; }
    QvSocket *gateway() { return m_gateway; }
    // The socket of a connection (index 0..24 or -1); nullptr otherwise.
    QvSocket *socket(int connection);
    // The account a chat socket's purpose request goes to.
    QString purposeAddressee(int index) const { return m_purposeTo[index]; }

    // Starts listening for direct chats. false when the port cannot be bound.
    bool startListening();
    // Opens chat socket `index` to host:port with an optional purpose mark
    // ("XINXI", "FL") and the account the request goes to.
    void openChatSocket(int index, const QString &host, int port, const QString &purpose = QString(),
                        const QString &addressee = QString());
    // Closes and resets a chat socket (host, mark, local port, receive state).
    void resetChatSocket(int index);
    // Opens the gateway connection to host (gateway port); it registers on
    // connect. The mark is cleared.
    void connectGateway(const QString &host);
    void resetGateway();
    bool gatewayWelcomed() const;
    void markGatewayWelcomed();

    // A request on the gateway connection waits for its reply: info-page and
    // profile replies over the gateway are taken only while this is set.
    void expectGatewayReply(bool pending) { m_gatewayReplyPending = pending; }
    // A reply this client waits for on a connection: the chat socket's
    // purpose mark is `purpose`, or a request on the gateway is pending.
    bool replyExpected(int connection, const QString &purpose) const;
    // The reply came: the chat socket's purpose mark is cleared, or the
    // gateway request ends and infoPageArrived becomes "OK".
    void settleReply(int connection);

    // Sends on a connection; false when nothing went.
    bool sendOn(int connection, const QString &text);
    bool sendBytesOn(int connection, const QByteArray &bytes);
    // Sends as an answer to a message that came on the connection: over the
    // gateway only while it is connected, otherwise "你已继线了!" is shown
    // and nothing is sent.
    bool replyOn(int connection, const QString &text);
    bool replyBytesOn(int connection, const QByteArray &bytes);

    // Bytes of a connection's messages waiting while a handler of it runs
    // (at most kQueueCap), and bytes dropped at that bound since the start.
    static constexpr qsizetype kQueueCap = 16 * ReceiveFramer::kTextHoldCap;
    qsizetype queuedBytes(int connection) const;
    qsizetype droppedQueuedBytes(int connection) const;

signals:
    // A chat socket index starts over (accepted, opened or reset): whatever
    // was bound to its last connection lets go of it.
    void connectionReset(int index);
    void chatConnected(int index);
    void gatewayLost();
    // A message arrived on a connection and was handled.
    void messageHandled(int connection, const QString &text);

private:
    void onConnectionRequest(int requestId);
    void onGatewayConnected();
    void onData(int connection, const QByteArray &bytes);
    void flushHeld(int connection);
    void deliver(int connection, const QList<FramedMessage> &msgs);
    void drain(int connection);
    ReceiveFramer &framer(int connection);
    void resetReceive(int connection);

    Identity &id;
    EngineOptions m_opt;
    Receiver m_receiver;

    QvSocket *m_listen = nullptr;
    QvSocketArray *m_srv = nullptr;
    QvSocket *m_busy = nullptr;
    QvSocket *m_gateway = nullptr;
    std::array<QString, kChatSockets> m_purposeTo;  // addressee of a purpose request
    bool m_gatewayReplyPending = false;

    // Receive state per connection: index 0..24, 25 = gateway.
    std::array<ReceiveFramer, kChatSockets + 1> m_framers;
    std::array<QTimer *, kChatSockets + 1> m_holdTimers{};
    std::array<QList<FramedMessage>, kChatSockets + 1> m_queues;
    std::array<qsizetype, kChatSockets + 1> m_queuedBytes{};
    std::array<qsizetype, kChatSockets + 1> m_droppedBytes{};
    std::array<bool, kChatSockets + 1> m_draining{};
};

} // namespace qv
