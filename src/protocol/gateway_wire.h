#pragma once
// The parts of the gateway protocol that only a gateway (game station) needs,
// on top of the chat wire format of wire.h: the routing reads of a relayed
// message, the friend-data store's messages, and making roster fields safe.
//
// A gateway relays messages without decoding them (chat text is GBK, FILE
// blocks are raw binary), so the routing reads work on bytes. GBK lead bytes
// are 0x81..0xFE and trail bytes 0x40..0xFE: "(", "!", ";", CR and LF (all
// below 0x40) always stand for themselves, and the five ASCII characters
// after a "(" are single-byte characters too.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace qv::gatewire {

// Exactly five characters from 0-9 and A-Z.
bool isAccountBytes(const QByteArray &bytes);

// The addressee of a message between clients: the account after the final
// "(" (the sixth byte from the end); empty when the message has no valid
// suffix.
QByteArray addresseeOf(const QByteArray &message);
// The sender's account at positions 9-13 of a "QV!01" head; empty when there
// is none (the receipt "QV!01S(" has none).
QByteArray headSenderOf(const QByteArray &message);

// True for what only a gateway may send to its members: a station roster
// ("!" at position 14 under any tag but "^\^" and "^/^") or a departure
// (tag "!/!"). A gateway does not relay such a message from a client, so that
// no client can add or remove entries of another member's station list.
bool isStationNotice(const QByteArray &message);

// A roster field must not contain "!" (it splits entries) nor ";" (it splits
// fields): they become the full-width "！" and "；"; CR and LF become blanks.
// "(" becomes the full-width "（": a peer-chosen name must not hold what a
// client would take for the end of the roster and the head of another message.
QString rosterField(const QString &value);

// A relayed message as the gateway writes it to its addressee `to`.
// A client ends a message at "(" + its own account followed by the head of
// another message; a peer's text holding that pattern would, once a read ends
// right behind it, make the rest pass for a message of its own (a lock
// notice, a roster). So in a text message every "(" + `to` before the final
// suffix goes out as the full-width "（" (GBK A3 A8). A FILE message is binary
// and cannot be rewritten: nullopt (drop it) when "(" + `to` inside it is
// followed by the head of a message a client takes.
std::optional<QByteArray> guardRelayed(const QByteArray &message, const QByteArray &to);

// --- Friend-data store ---------------------------------------------------------

// Store: "SFDAT1" + account + friend lines and page lines, each ending
// CR LF + "^^^".
struct StoreMessage {
    QByteArray account;
    QByteArray body;         // the bytes between the account and "^^^"
};
std::optional<StoreMessage> parseStoreMessage(const QByteArray &message);
QByteArray buildStoreMessage(const QByteArray &account, const QList<QByteArray> &lines);
// Read request: exactly "SFDAT2" + account.
std::optional<QByteArray> parseReadRequest(const QByteArray &message);
QByteArray buildReadRequest(const QByteArray &account);
// The lines of a stored body: split at LF, one trailing CR removed from each;
// no empty line is made from the end of the body.
QList<QByteArray> storedLines(const QByteArray &body);
// Read-back reply: a first line ("SFDAT2" + account; the client skips it),
// then every stored line followed by LF, then CR CR: the reply ends in
// LF CR CR.
QByteArray buildReadBack(const QByteArray &account, const QList<QByteArray> &lines);
// The answer when the account stored nothing: exactly "***NOFILE".
QByteArray noFileAnswer();

} // namespace qv::gatewire
