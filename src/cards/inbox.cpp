// Cards and icons arriving in a chat slot, as the chat dispatch hands them
// over (registered for the Card and Icon contents of a chat line):
//  - a card is stored as the next free card file in kdat1, its line added
//    to the slot's chat box, and its path queued on the engine's card queue;
//    a card that arrived cut, or that could not be written, is announced as
//    lost instead, and nothing is queued;
//  - an icon's line is added and the slot icon (the chat box's tag) becomes
//    the message's text from its ":(".
// The windows learn of a queued card from the engine's cardArrived signal.
#include "cards/cardstore.h"
#include "chat/engine.h"
#include "chat/handlers.h"
#include "platform/text.h"

namespace qv::cards {

namespace {

// After handlers an engine adds for itself (order 0), which may take over.
constexpr int kOrder = 100;

const RegisterHandler cardLine(wire::LineKind::Card, "cards/card-line", [](Inbound &in) {
    // A card that does not end with the own account's suffix arrived cut
    // (the first part of a message longer than the receive framing holds):
    // it is not stored, and the chat box says so.
    if (trimBlanks(in.line->addressee) != trimBlanks(in.identity().myAccount)) {
        in.showLine(in.line->name + QStringLiteral(":有贺卡送来,但贺卡太长,到达时已被截断,无法查看!"));
        return true;
    }
    const QString path = storeArrivingCard(in.line->name, in.line->payload);
    // Not written whole: said so, and nothing is queued to be opened.
    if (path.isEmpty()) {
        in.showLine(in.line->name + cardNotStoredText());
        return true;
    }
    in.showLine(in.line->name + QStringLiteral(":有贺卡送来,请查看,文件名为: ") + path);
    in.engine.setCardQueue(enqueue(in.engine.cardQueue(), path));
    emit in.engine.cardArrived(path);
    return true;
}, kOrder);

const RegisterHandler iconLine(wire::LineKind::Icon, "cards/icon-line", [](Inbound &in) {
    in.showLine(in.line->name + QStringLiteral(":有图标送来,请查看！"));
    SlotTable &table = in.slotTable();
    table.setBoxTag(table.data().box[in.slot], in.line->payload);
    return true;
}, kOrder);

} // namespace
} // namespace qv::cards
