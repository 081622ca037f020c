#pragma once
// The dispatch table: handlers of message kinds that live in the folder of
// the area they belong to (friends, cards, transfer, infoboard, ...) and plug
// into the chat dispatch without a central list.
//
// A handler is registered under one of three keys:
//   wire::MsgKind   a received message as the receive handler of its
//                   connection classified it (FILE0..FILE5 -> MsgKind::File);
//   wire::PeerKind  a "QV!01" peer message at its step of the peer-message
//                   dispatch (InfoReply, ProfileRequest, ..., Ignored for
//                   tags nothing else takes);
//   wire::LineKind  the content of a chat line (Icon, Card) once its slot
//                   was found or taken; the handler shows it in that slot.
// Handlers of a key run in order (lower `order` first, then by name); the
// first that returns true takes the message. When none does, the built-in
// behaviour runs. An area's standard answer to a kind (the profile and
// info-page answers) is registered at kStandardAnswer, after the handlers
// that take a message in a special case (the board's silent search, a
// window, a test).
//
// Registration at load time, in the area's own .cpp (core or ui):
//
//   namespace {
//   const qv::RegisterHandler profileReply(wire::PeerKind::ProfileReply, "friends/profile-reply",
//       [](qv::Inbound &in) { ...; return true; });
//   }
//
// Every engine of the process gets these. A running engine also takes
// handlers of its own (ChatEngine::handlers().add), e.g. from a window that
// attaches to it, or in a test.
#include "protocol/framing.h"
#include "protocol/wire.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace qv {

class ChatEngine;
class QvSocket;
class SlotTable;
struct Identity;

// One message as a handler sees it.
struct Inbound {
    ChatEngine &engine;
    // The connection it arrived on: a chat socket 0..24, or -1 for the
    // gateway connection (kGatewayConnection). A message on a chat socket
    // speaks only for the peer at the other end; on the gateway connection
    // a "QV!01" message is a peer's message the gateway relayed.
    int connection;
    // The message as framed: raw bytes (FILE3 data is binary), GBK-decoded
    // text, kind, FILE number.
    const FramedMessage &message;
    // The text this step works on: the whole message, or for a peer
    // message carried in a welcome, that peer message.
    QString text;
    // Chat line content: the slot the line went to and the parsed line.
    int slot = 0;
    const wire::ChatLine *line = nullptr;

    bool viaGateway() const { return connection < 0; }
    // The socket of the connection (a WckSrv element or WsckGAT1).
    QvSocket *socket() const;
    Identity &identity() const;
    SlotTable &slotTable() const;

    // Answers on the same connection. Over the gateway only while it is
    // connected; otherwise "你已继线了!" is shown and nothing is sent.
    bool reply(const QString &text) const;
    bool replyBytes(const QByteArray &bytes) const;
    // Adds one line to the chat box of the handler's slot (chat line
    // content only).
    void showLine(const QString &lineText) const;
    // A reply this client asked for: on a chat socket its purpose mark is
    // `purpose` ("XINXI", "FL"), on the gateway a request is pending. Does
    // not change anything.
    bool replyExpected(const QString &purpose) const;
    // Settles an expected reply: clears the chat socket's purpose mark, or
    // over the gateway ends the pending request and sets gInfoPageArrived
    // to "OK".
    void settleReply() const;
};

using Handler = std::function<bool(Inbound &)>;

// The order of an area's standard answer to a kind.
inline constexpr int kStandardAnswer = 100;
using HandlerKey = std::variant<wire::MsgKind, wire::PeerKind, wire::LineKind>;

struct HandlerEntry {
    HandlerKey key;
    QString name;   // "area/what", for the log and for a stable order
    Handler handler;
    int order = 0;
};

// The handlers one engine consults.
class DispatchTable {
public:
    // Filled from the handlers registered at load time.
    DispatchTable();

    void add(HandlerKey key, const QString &name, Handler handler, int order = 0);
    // Removes every handler of that name (a window that goes away).
    void remove(const QString &name);
    // Runs the handlers of the key in order; true when one took the message.
    bool run(const HandlerKey &key, Inbound &in) const;
    bool has(const HandlerKey &key) const;

private:
    // Replaced as a whole on add() and remove(), never changed in place: a
    // run holds the list it began with, however its handlers change the
    // table (or let events run that do), without copying it per message.
    std::shared_ptr<const std::vector<HandlerEntry>> m_entries;
};

// A handler registered at load time for every engine of the process. Keep
// the object at namespace scope in the area's .cpp.
struct RegisterHandler {
    RegisterHandler(HandlerKey key, const char *name, Handler handler, int order = 0);
};

} // namespace qv
