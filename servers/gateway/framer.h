#pragma once
// Cuts the byte stream a client sends to its gateway into whole messages.
//
// Clients send one message per send and rely on it, but TCP may split a
// message across reads or join several in one read. Every message from a
// client starts with one of a few markers and messages between clients end
// with "(" + the addressee's account, so a message ends at a "(" + account
// that is followed by the end of the received bytes or by the marker of the
// next message. A "(" + account inside a chat text is followed by more text,
// not by a marker, and does not end the message.
//
// The one case the bytes cannot settle is a candidate end that falls exactly
// at the end of what has arrived: the message may be complete, or a "(" +
// account inside it may happen to sit at a read boundary. The framer then
// asks the caller (isKnown) whether the addressee is a client the gateway can
// deliver to; if so the message is complete, otherwise it is held for a short
// grace time in case more bytes follow. FILE3 blocks prefer the full length of
// 6006 bytes (5 + 5995 + 6) when that much has arrived; a shorter block that
// ends at the end of what has arrived is always held (its data may hold
// "(" + account right at the read border, whoever the addressee is).
//
// Bytes that begin no known message are dropped up to the next marker.
#include <QByteArray>
#include <functional>
#include <optional>

namespace qv::gateway {

enum class MessageKind {
    Relay,          // "QV!01..." or "FILE0".."FILE5": relayed by the addressee suffix
    Registration,   // "GIP..."
    Store,          // "SFDAT1..." + "^^^"
    Read,           // "SFDAT2" + account
    ListRequest,    // "C_N"
};

struct FramerLimits {
    int maxTextMessage = 64 * 1024;     // "QV!01" messages
    int maxFileMessage = 8 * 1024;      // FILE0-FILE5 (FILE3 is at most 6006)
    int maxRegistration = 1024;
    int maxStoreMessage = 1024 * 1024;  // SFDAT1 with friends and the page
};

class ClientStreamFramer {
public:
    explicit ClientStreamFramer(FramerLimits limits = {});

    enum class Status {
        Message,    // a whole message is in message/kind
        NeedMore,   // wait for more bytes
        Hold,       // wait for more bytes, but at most the grace time; then
                    // call take() with flushHeld = true
    };
    struct Result {
        Status status = Status::NeedMore;
        MessageKind kind = MessageKind::Relay;
        QByteArray message;
    };

    void append(const QByteArray &bytes);
    void append(const char *data, qsizetype size) { m_buf.append(data, size); }
    // Takes the next message. isKnown(account) tells whether a message to
    // that account can be delivered at once; flushHeld accepts a held
    // message as complete (the grace time passed with no new bytes).
    Result take(const std::function<bool(const QByteArray &)> &isKnown, bool flushHeld = false);

    int buffered() const { return int(m_buf.size()); }
    qint64 droppedBytes() const { return m_dropped; }
    void clear() { m_buf.clear(); }

    // True when bytes at pos begin a message marker (or, at the end of the
    // buffer, could still become one: *partial is set then).
    static bool markerAt(const QByteArray &buf, int pos, bool *partial = nullptr);

private:
    // Each returns nullopt after dropping bytes that begin no message: the
    // caller then looks again from the new start of the buffer.
    std::optional<Result> takeSuffixed(const std::function<bool(const QByteArray &)> &isKnown,
                                       bool flushHeld, bool file);
    std::optional<Result> takeRegistration(bool flushHeld);
    std::optional<Result> takeStore(bool flushHeld);
    Result message(MessageKind kind, int length);
    void drop(int count);
    void resync();            // drops bytes up to the next (possible) marker

    FramerLimits m_limits;
    QByteArray m_buf;
    qint64 m_dropped = 0;
    // Candidate ends of the message at the start of the buffer below this
    // length have been ruled out already (so a message that arrives in many
    // small reads is scanned once, not once per read).
    int m_scanFrom = 0;
};

} // namespace qv::gateway
