#pragma once
// The chat engine of the main window: its sockets, the receive handlers and
// the peer-message dispatch, the chat slots, starting a chat and sending.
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
// Windows do not live here: what the engine needs of them is in ChatHooks;
// the slot table (slots.h) is the model the main window mirrors.
#include "chat/framing.h"
#include "chat/handlers.h"
#include "chat/session.h"
#include "chat/slots.h"
#include "chat/wire.h"
#include "platform/socket.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace qv {

constexpr int kChatSockets = 25;
constexpr int kGatewayConnection = -1;

// What the engine asks of the windows and of other parts of the client.
// Every hook may be left empty.
struct ChatHooks {
    // Enables or disables the main window.
    std::function<void(bool)> setMainEnabled;
    // The main window's status line Label4.
    std::function<QString()> statusLine;
    std::function<void(const QString &)> setStatusLine;
    // The main window's user grid and the station window's user view.
    std::function<void()> refreshGrid;
    std::function<void()> refreshStationView;
    // The account lock: remove the account's local profile row. Without it
    // the row is deleted from SYSUSE here.
    std::function<void(const QString &account)> lockAccount;
    // Ends the process after a lock notice. Without it endProcess() runs.
    std::function<void()> exitProcess;

    // Gateway loss and recovery.
    // True while the status reports run (their timer's tag is "Send_I").
    std::function<bool()> statusReportsRunning;
    // The connectivity test with "网未连上，是否等待？"; false when the user
    // gave up. Without it the start-up's network wait runs.
    std::function<bool()> waitForNetwork;
    // Probe the addresses again, rewrite LDSYS.DAT and reload the login
    // window's lists (cleared first). Without it only the probe and the
    // file run.
    std::function<void()> reprobeIdentity;
    // Clear the main window's status-report mark.
    std::function<void()> clearStatusReportMark;
    // The station log-in of 登入网吧站; false when it refused.
    std::function<bool()> stationLogin;
};

// Addresses, ports and times of one engine; the defaults come from the
// settings.
struct EngineOptions {
    QString bindAddress;             // listener and outgoing binds; empty: any
    int peerPort = 8686;
    int gatewayPort = 8687;
    double receiptWaitSeconds = 11;  // a start's wait for the partner's receipt
    int textHoldMs = 150;            // an unfinished message is taken as whole after this
    QvSocket *busySocket = nullptr;  // WckBusy; nullptr: the engine's own

    static EngineOptions fromSettings();
};

// The user a chat is started with (a row of the user grid).
struct ChatPartner {
    QString ip;       // column 0
    QString name;     // column 1
    QString account;  // column 2
    QString relay;    // column 4; empty for a user reached directly
};

enum class StartResult { Opened, NoSlot, AlreadyChatting, NoLine, Failed };
enum class SendResult { Sent, PeerOffline, SelfOffline };

class ChatEngine : public QObject {
    Q_OBJECT
public:
    ChatEngine(Identity &identity, SlotData &slotData, EngineOptions options, QObject *parent = nullptr);
    ~ChatEngine() override;

    Identity &identity() { return id; }
    SlotTable &slotTable() { return m_slots; }
    SlotData &slotData() { return m_slots.data(); }
    ChatHooks &hooks() { return m_hooks; }
    // The handlers of message kinds this engine consults (handlers.h).
    DispatchTable &handlers() { return m_handlers; }
    void setHooks(ChatHooks h) { m_hooks = std::move(h); }
    const EngineOptions &options() const { return m_opt; }

    // Sockets.
    QvSocket *listener() { return m_listen; }
    QvSocketArray *chatSockets() { return m_srv; }
    QvSocket *chatSocket(int index) { return m_srv->at(index); }
    QvSocket *busySocket() { return m_busy; }
    QvSocket *gateway() { return m_gateway; }
    // The socket of a connection (index 0..24 or -1); nullptr otherwise.
    QvSocket *connectionSocket(int connection);

    // ---- Connections ------------------------------------------------------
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
    // A request on the gateway connection waits for its reply: info-page and
    // profile replies over the gateway are taken only while this is set.
    void expectGatewayReply(bool pending) { m_gatewayReplyPending = pending; }

    // ---- Sending ----------------------------------------------------------
    // Sends on a slot's connection (its chat socket, or the gateway when it
    // is -1). The state tests belong to the callers; false when nothing went.
    bool sendOnSlot(int slot, const QString &text);
    bool sendBytesOnSlot(int slot, const QByteArray &bytes);
    bool sendOn(int connection, const QString &text);
    bool sendBytesOn(int connection, const QByteArray &bytes);

    // ---- Start and send (the main window's actions) -----------------------
    // 聊天 of the action window: takes a slot, routes the greeting and waits
    // for the receipt. Shows its own messages.
    StartResult startChat(const ChatPartner &partner);
    // The connection tests before anything is sent to the current slot's
    // partner: "用户己断线!" when the slot has no connection or its chat
    // socket is down, "你已断线了!" when it goes through the gateway and the
    // gateway is not connected. Sent when sending may go ahead.
    SendResult checkCurrentSlot();
    // Enter in the input box: sends the line to the current slot's partner.
    // On Sent the caller empties the input box and resets the expression.
    SendResult sendLine(const QString &expression, const QString &text);
    // 关闭窗口 of a chat box.
    void closeChat(int box);
    // 保存谈话: returns after showing its message.
    void saveConversation();

    // ---- Dispatch (public for the parts that feed it) ----------------------
    void dispatchPeer(int connection, const QString &message);
    // Sends on a connection as an answer to a message that came on it: over
    // the gateway only while it is connected, otherwise "你已继线了!" is
    // shown and nothing is sent.
    bool replyOn(int connection, const QString &text);
    bool replyBytesOn(int connection, const QByteArray &bytes);
    // A reply this client waits for on a connection: the chat socket's
    // purpose mark is `purpose`, or a request on the gateway is pending.
    bool replyExpected(int connection, const QString &purpose) const;
    // The reply came: the chat socket's purpose mark is cleared, or the
    // gateway request ends and gInfoPageArrived becomes "OK".
    void settleReply(int connection);
    // The card queue: paths of received cards, each followed by LF.
    QString cardQueue() const { return m_cardQueue; }
    void setCardQueue(const QString &q) { m_cardQueue = q; }

    // The folder text-file pushes may write into (under the installation).
    static QString pushFolder();
    // True when a pushed file name stays inside that folder: a plain base
    // name, no separators, no "..", no drive, no control characters.
    static bool pushNameAllowed(const QString &name);

    // Lock reason texts.
    static QString lockReasonText(QChar reason);

signals:
    // A message arrived on a connection and was handled (tests, log).
    void messageHandled(int connection, const QString &text);
    void gatewayLost();
    // A card was stored and queued (阅贺卡 becomes enabled).
    void cardArrived(const QString &path);
    // An info-page reply this client asked for: the information-page window
    // gets "帐号：" + account + "用户的信息页" and the text, and is shown
    // unless `show` is false (the board's silent search).
    void infoPageReplied(const QString &account, const QString &page, bool show);
    // A profile reply this client asked for: the add-friend window is filled
    // and shown.
    void profileReplied(const qv::wire::ProfileReply &reply);

private:
    // connections.cpp
    void onConnectionRequest(int requestId);
    void onChatConnected(int index);
    void onChatClosed(int index);
    void onGatewayConnected();
    void onGatewayLost();
    void recoverGateway();
    QString greetingForOpeningSlot() const;

    // dispatch.cpp
    void onChatData(int index);
    void onGatewayData();
    void flushHeld(int connection);
    void deliver(int connection, const QList<FramedMessage> &msgs);
    void drain(int connection);
    void dispatchPeer(int connection, const QString &message, const FramedMessage &m);
    void handleChatSocketMessage(int index, const FramedMessage &m);
    void handleGatewayMessage(const FramedMessage &m);
    void handleFile(int connection, const FramedMessage &m);
    void handleLock(const QString &text, bool logged);
    void handleUserGone(const QString &text, int index);
    void handleReceipt(int connection);
    void handleOwnWelcome(const QString &text);
    void handleForeignWelcome(int index, const QString &text);
    void handlePush(int index, const QString &text);
    void closePush(int index);
    void answerListRequest(int index);
    void storePresence(const QString &text);
    void handleInfoReply(int connection, const QString &m);
    void handleInfoRequest(int connection, const QString &m);
    void handleProfileRequest(int connection, const QString &m);
    void handleProfileReply(int connection, const QString &m);
    void handleDeparture(int connection, const QString &m);
    void handleRoster(int connection, const QString &m);
    void handleChatLine(int connection, const QString &m, const FramedMessage &framed);
    void showLineContent(int slot, const wire::ChatLine &line);
    QString storeCardBuiltIn(const QString &senderName, const QString &payload);
    ReceiveFramer &framer(int connection);
    QTimer *holdTimer(int connection);
    void resetReceive(int connection);

    void setMainEnabled(bool on);

    Identity &id;
    SlotTable m_slots;
    EngineOptions m_opt;
    ChatHooks m_hooks;
    DispatchTable m_handlers;

    QvSocket *m_listen = nullptr;
    QvSocketArray *m_srv = nullptr;
    QvSocket *m_busy = nullptr;
    QvSocket *m_gateway = nullptr;
    std::array<QString, kChatSockets> m_purposeTo;  // addressee of a purpose request

    // Receive state per connection: index 0..24, 25 = gateway.
    std::array<ReceiveFramer, kChatSockets + 1> m_framers;
    std::array<QTimer *, kChatSockets + 1> m_holdTimers{};
    std::array<QList<FramedMessage>, kChatSockets + 1> m_queues;
    std::array<bool, kChatSockets + 1> m_draining{};
    std::array<quint64, kChatSockets + 1> m_generation{};
    std::array<std::unique_ptr<QFile>, kChatSockets> m_pushFiles;

    bool m_gatewayReplyPending = false;
    bool m_recovering = false;
    QString m_cardQueue;
};

// The process's engine (the main window's), on the process identity and
// slot table, with WckBusy shared with the exit report.
ChatEngine &chatEngine();

} // namespace qv
