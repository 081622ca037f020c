#pragma once
// Receive framing of one chat connection (a chat socket or the gateway
// connection): turns the chunks that successive reads deliver into whole
// messages.
//
// - FILE messages are found and put together on the raw bytes; a FILE3 block
//   is binary and is never decoded. A FILE message is whole when it ends with
//   "(" + the own account; until then its bytes wait in the pending buffer,
//   which holds at most one largest FILE message (plus a small margin) and is
//   dropped when it grows beyond that without becoming whole.
// - A FILE3 block shorter than a full one whose bytes end, at the end of a
//   read, in "(" + the own account may be whole, or may be a longer block
//   whose data holds that run cut right behind it. It is held (holdsBlock())
//   and completed by the next read; the owner calls flush() when nothing
//   more came shortly after (a sender waits for the acknowledgement, so a
//   whole block is followed by silence). A next read that begins with a
//   peer's head, or is a notice ("C_U" + account, the lock notice) alone or
//   followed by another message, ends the block where it was held.
// - A chunk that holds exactly one message is delivered as it is. Several
//   messages joined by the network are split where a message ending in
//   "(" + the own account is followed by the head of another message.
// - Authority. Such a cut may also lie inside a peer's text (an older client
//   writes "(" + account + "C_U..." as it was typed) or inside a peer-chosen
//   name in a roster, so a message found behind it is a tail: it acts with no
//   more authority than the peer whose bytes it was cut from. A tail is only
//   cut off when it begins a message a peer may send ("QV!01", "FILE0" to
//   "FILE5"); any other head (a welcome, "C_U", a lock notice, ...), and a
//   roster's or departure's head, stays part of the text it stands in. The
//   first message of a read has the authority of the connection; so has a
//   message that follows a cut fixed by length (a notice of fixed length, a
//   full data block) behind a message of that authority, and, on the
//   gateway connection, one that follows a roster or a departure (or a
//   welcome carrying one) of that authority: those hold no peer's text a
//   "(" + account could stand in ("!" ends every roster field a name could
//   fill), so a burst of the station's own messages in one read all act. A
//   read that continues an unfinished message, or follows one delivered
//   unfinished by flush(), begins with a tail as well. Message kinds only a
//   gateway sends (welcome, roster, departure, "C_U", lock notice) are acted
//   on only when they are not tails (FramedMessage::tail).
// - A message that normally ends with the addressee suffix ("QV!01...", or a
//   welcome carrying a peer message) and does not yet end with "(" and five
//   account characters is held as an unfinished tail and completed by the
//   next read. It is delivered as it is when the next read begins with a
//   "QV!01", "FILE" or lock-notice head, when it grows beyond a bound, or
//   when flush() is called:
//   the owner calls flush() when no further data came shortly after a read
//   that left a tail (holdsText()).
//   A read that ends inside a message head, or inside a notice of fixed
//   length ("C_U" + account, "C_N", the lock notice, "88"), is held the same
//   way.
// - Every other message (a whole notice, a presence record, a welcome
//   without peer message, a text-file push, ...) is delivered at once.
//
// The framer is a plain value object; the owner resets it when its
// connection closes, fails, is accepted anew or reconnects.
#include "protocol/wire.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace qv {

struct FramedMessage {
    QByteArray raw;          // the message's bytes exactly as received
    QString text;            // decoded from GBK; empty for FILE3 (binary data)
    wire::MsgKind kind = wire::MsgKind::Ignored;  // by the connection's test order
    int fileNo = -1;         // 0 to 5 for a FILE message
    // Cut off behind a peer's message, or continuing one: no gateway-only
    // message (welcome, roster, departure, "C_U", lock notice) is taken from it.
    bool tail = false;
};

class ReceiveFramer {
public:
    // Bytes a pending FILE message may reach before it is dropped.
    static constexpr qsizetype kFilePendingCap = wire::kFileMessageMax + 64;
    // Bytes an unfinished text tail may reach before it is delivered as is.
    static constexpr qsizetype kTextHoldCap = 64 * 1024;

    explicit ReceiveFramer(wire::Via via = wire::Via::ChatSocket,
                           const QString &ownAccount = QString());

    // The addressee of every message this connection receives. While it is
    // empty, any "(" followed by five characters from 0-9 and A-Z ends a
    // FILE message, and text chunks are not split.
    void setOwnAccount(const QString &account);
    QString ownAccount() const;

    // The whole messages that this chunk completes, in order.
    QList<FramedMessage> feed(const QByteArray &chunk);
    // Delivers a held text tail or held block as it is (a pending FILE
    // message stays).
    QList<FramedMessage> flush();
    // Forgets the pending FILE message and any held tail.
    void reset();

    bool holdsText() const { return m_mode == Mode::Text; }
    bool holdsFile() const { return m_mode == Mode::File; }
    bool holdsBlock() const { return m_mode == Mode::Block; }
    qsizetype pendingSize() const { return m_buf.size(); }
    // Bytes of unfinished FILE messages dropped at the cap since the last
    // reset (for the event log).
    qsizetype droppedBytes() const { return m_dropped; }

private:
    enum class Mode { None, Text, File, Block };
    enum class HeadMatch { None, Partial, Full };
    enum class Maybe { No, Yes, Unknown };
    struct Frame {
        // Hold: a FILE3 block that may be whole (Mode::Block).
        enum class State { Whole, Wait, Drop, Hold } state;
        qsizetype end;
        // The cut cannot lie inside a peer's text (fixed by a length, or
        // behind a station message): what follows keeps the authority.
        bool certain = false;
    };

    HeadMatch headAt(const QByteArray &buf, qsizetype pos) const;
    // True when a peer's message may be followed by a message beginning at pos.
    bool peerHeadAt(qsizetype pos) const;
    bool addresseeAt(qsizetype end) const;  // bytes end-6 .. end are "(" + addressee
    Frame frameFile(qsizetype pos) const;
    Frame frameText(qsizetype pos, bool tail) const;
    // Whether the message at pos is a roster or departure (positions 6-14).
    Maybe stationHeadAt(qsizetype pos) const;
    // A roster or departure, or a welcome carrying one, begins at pos.
    bool stationMessageAt(qsizetype pos) const;
    // The chunk is a notice a station writes on its own ("C_U" + account,
    // the lock notice), alone or followed by another message.
    bool noticeBegins(const QByteArray &chunk) const;
    bool expectsSuffix(qsizetype pos) const;
    FramedMessage message(const QByteArray &raw, bool tail) const;
    void process(QList<FramedMessage> &out);

    wire::Via m_via;
    QByteArray m_own;
    QByteArray m_buf;
    Mode m_mode = Mode::None;
    bool m_bufTail = false;     // the message at the start of m_buf is a tail
    bool m_afterFlush = false;  // the next read may continue a flushed message
    qsizetype m_dropped = 0;
};

} // namespace qv
