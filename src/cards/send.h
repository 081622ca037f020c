#pragma once
// Sending a card or an icon to the partner of the current chat slot, on the
// slot's connection (its chat socket or the gateway), after the connection
// tests of every send ("用户己断线!" / "你已断线了!"). On success the own
// line is added to the slot's chat box and the success message shown.
#include "cards/card.h"
#include "chat/engine.h"

namespace qv::cards {

// The card message; the line name + ":贺卡已送出！"; "贺卡已发出!".
SendResult sendCard(ChatEngine &engine, const Card &card);
// The icon message; the line name + ":图标送出！"; the slot icon becomes the
// sent icon; "图标已发出!".
SendResult sendIcon(ChatEngine &engine, const QString &picture, const QString &saying);

} // namespace qv::cards
