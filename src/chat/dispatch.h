#pragma once
// The dispatch of one chat engine: what arrives on its connections goes
// first to the handlers of its dispatch table (handlers.h), then to the
// built-in step of its kind.
//
// A message on a chat socket speaks only for the peer at the other end; on
// the gateway connection the gateway's own messages (welcome, lock, roster,
// departure) come beside the peer messages it relays. Each built-in step
// takes only what its connection may send.
#include "protocol/framing.h"
#include "chat/handlers.h"
#include "chat/pushfiles.h"
#include "protocol/wire.h"

#include <QString>

namespace qv {

class ChatEngine;

class MessageDispatch {
public:
    explicit MessageDispatch(ChatEngine &engine) : m_engine(engine) {}
    MessageDispatch(const MessageDispatch &) = delete;
    MessageDispatch &operator=(const MessageDispatch &) = delete;

    DispatchTable &table() { return m_table; }
    PushFiles &pushFiles() { return m_pushes; }

    // A whole message received on a connection (chat socket 0..24 or the
    // gateway, -1).
    void receive(int connection, const FramedMessage &m);
    // A peer message that did not come as a message of its own (the one a
    // welcome carries): dispatched with the text as its bytes.
    void dispatchPeer(int connection, const QString &message);

private:
    void onChatSocket(int index, const FramedMessage &m);
    void onGateway(const FramedMessage &m);
    void dispatchPeer(int connection, const QString &message, const FramedMessage &framed);

    // dispatch.cpp
    void refuseFile(int connection, const FramedMessage &m);
    void takeReceipt(int connection);
    // notices.cpp
    void userGone(const QString &text, int index);
    void ownWelcome(const QString &text);
    void foreignWelcome(int index, const QString &text);
    // chatline.cpp
    void chatLine(int connection, const QString &m, const FramedMessage &framed);
    void showLineContent(int slot, const wire::ChatLine &line);

    ChatEngine &m_engine;
    DispatchTable m_table;
    PushFiles m_pushes;
};

} // namespace qv
