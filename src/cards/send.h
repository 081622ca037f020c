#pragma once
// Sending a card or an icon to the partner of the current chat slot, on the
// slot's connection (its chat socket or the gateway), after the connection
// tests of every send ("用户己断线!" / "你已断线了!"). On success the own
// line is added to the slot's chat box and the success message shown.
#include "cards/card.h"
#include "chat/engine.h"

#include <optional>

namespace qv::cards {

// The longest card text the workshop sends, in GBK bytes (a Chinese
// character counts 2). With the rest of the card message it stays within
// what every receiver takes whole (a client's receive framing and the
// gateway hold a message of up to 64 KiB); a longer message would arrive
// cut.
inline constexpr int kCardTextMaxBytes = 60000;
// The text's length as it is counted against the bound.
int cardTextBytes(const QString &text);
// "贺卡文字太长，最多..." : shown when a card is refused for its length.
QString cardTooLongText();
// True when the card's message fits what every receiver takes.
bool cardFits(const Identity &id, const Card &card);

// The card message; the line name + ":贺卡已送出！"; "贺卡已发出!". A card
// that does not fit is refused with cardTooLongText() and nothing is sent
// (nullopt).
std::optional<SendResult> sendCard(ChatEngine &engine, const Card &card);
// The icon message; the line name + ":图标送出！"; the slot icon becomes the
// sent icon; "图标已发出!".
SendResult sendIcon(ChatEngine &engine, const QString &picture, const QString &saying);

} // namespace qv::cards
