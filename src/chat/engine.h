#pragma once
// The chat engine of the main window: its connections (connections.h), the
// dispatch of what arrives on them (dispatch.h) and the chat slots
// (slots.h), with starting a chat and sending a line.
//
// Windows do not live here: what the engine needs of them is in ChatHooks;
// the slot table is the model the main window mirrors.
#include "chat/connections.h"
#include "chat/dispatch.h"
#include "chat/handlers.h"
#include "client/identity.h"
#include "client/slots.h"
#include "protocol/wire.h"
#include "client/clientui.h"

#include <QObject>
#include <functional>

namespace qv {

// What the engine asks of the windows and of other parts of the client.
// Every hook may be left empty.
struct ChatHooks {
    // The main window's user grid and the station window's user view.
    std::function<void()> refreshGrid;
    std::function<void()> refreshStationView;

    // Gateway loss and recovery.
    // True while the status reports run (their timer's tag is "Send_I").
    std::function<bool()> statusReportsRunning;
    // The connectivity test with "网未连上，是否等待？"; false when the user
    // gave up. The client's services set it to the start-up's network wait.
    std::function<bool()> waitForNetwork;
    // Probe the addresses again, rewrite LDSYS.DAT and reload the login
    // window's lists (cleared first). The client's services set it to the
    // probe and the file; the login window's list fill follows.
    std::function<void()> reprobeIdentity;
    // Clear the main window's status-report mark.
    std::function<void()> clearStatusReportMark;
    // The station log-in of 登入网吧站; false when it refused.
    std::function<bool()> stationLogin;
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
    ChatConnections &connections() { return *m_conn; }
    MessageDispatch &dispatch() { return m_dispatch; }
    ChatHooks &hooks() { return m_hooks; }
    // The handlers of message kinds this engine consults (handlers.h).
    DispatchTable &handlers() { return m_dispatch.table(); }
    void setHooks(ChatHooks h) { m_hooks = std::move(h); }
    const EngineOptions &options() const { return m_opt; }
    // What the engine asks of the screen besides boxes (an empty set of its
    // own when not given).
    const ClientUi &ui() const { return m_opt.ui ? *m_opt.ui : m_ownUi; }
    // The main window's status line and enabled state.
    MainStatus &mainStatus() const { return ui().mainStatus; }

    // Sockets.
    QvSocket *listener() { return m_conn->listener(); }
    QvSocketArray *chatSockets() { return m_conn->chatSockets(); }
    QvSocket *chatSocket(int index) { return m_conn->chatSocket(index); }
    QvSocket *busySocket() { return m_conn->busySocket(); }
    QvSocket *gateway() { return m_conn->gateway(); }
    QvSocket *connectionSocket(int connection) { return m_conn->socket(connection); }

    // ---- Connections (connections.h) --------------------------------------
    bool startListening() { return m_conn->startListening(); }
    void openChatSocket(int index, const QString &host, int port, const QString &purpose = QString(),
                        const QString &addressee = QString())
    {
        m_conn->openChatSocket(index, host, port, purpose, addressee);
    }
    void resetChatSocket(int index) { m_conn->resetChatSocket(index); }
    void connectGateway(const QString &host) { m_conn->connectGateway(host); }
    void resetGateway() { m_conn->resetGateway(); }
    bool gatewayWelcomed() const { return m_conn->gatewayWelcomed(); }
    void expectGatewayReply(bool pending) { m_conn->expectGatewayReply(pending); }

    // ---- Sending ----------------------------------------------------------
    // Sends on a slot's connection (its chat socket, or the gateway when it
    // is -1). The state tests belong to the callers; false when nothing went.
    bool sendOnSlot(int slot, const QString &text);
    bool sendBytesOnSlot(int slot, const QByteArray &bytes);
    bool sendOn(int connection, const QString &text) { return m_conn->sendOn(connection, text); }
    bool sendBytesOn(int connection, const QByteArray &bytes) { return m_conn->sendBytesOn(connection, bytes); }

    // ---- Start and send (the main window's actions, start.cpp) ------------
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

    // ---- Replies (connections.h) ------------------------------------------
    bool replyOn(int connection, const QString &text) { return m_conn->replyOn(connection, text); }
    bool replyBytesOn(int connection, const QByteArray &bytes) { return m_conn->replyBytesOn(connection, bytes); }
    bool replyExpected(int connection, const QString &purpose) const
    {
        return m_conn->replyExpected(connection, purpose);
    }
    void settleReply(int connection) { m_conn->settleReply(connection); }
    // The card queue: paths of received cards, each followed by LF.
    QString cardQueue() const { return m_cardQueue; }
    void setCardQueue(const QString &q) { m_cardQueue = q; }

    void setMainEnabled(bool on);
    // The greeting of the start that runs (to the opening slot's partner).
    QString greetingForOpeningSlot() const;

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
    // The account was locked and its notice shown: the client ends with the
    // exit code. The program ends the process; the engine never does.
    void endRequested(int code);

private:
    void onChatConnected(int index);
    void onGatewayLost();
    void recoverGateway();

    Identity &id;
    SlotTable m_slots;
    EngineOptions m_opt;
    ClientUi m_ownUi;
    ChatHooks m_hooks;
    ChatConnections *m_conn;
    MessageDispatch m_dispatch;
    bool m_recovering = false;
    QString m_cardQueue;
};

} // namespace qv
