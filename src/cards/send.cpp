/*
 * Sends cards and icons on the current chat slot. Each public function builds its message in a
 * lambda and hands it to sendToCurrent, which runs the engine's slot checks, sends and adds the
 * own line. A card's size is checked against the receiver's hold cap before anything is sent, and
 * a sent icon also becomes the slot's box tag.
 */
#include "cards/send.h"

#include "cards/icons.h"
#include "protocol/framing.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"

namespace qv::cards {

namespace {
// Sends the message built for the current slot's partner and adds the own
// line to its box, unless the connection tests refused.
SendResult sendToCurrent(ChatEngine &engine, const std::function<QString(const Identity &, const QString &)> &build,
                         const QString &ownLineTail)
{
    // Any result other than Sent returns before build is called, so nothing is sent and no line is
    // added.
    const SendResult result = engine.checkCurrentSlot();
    if (result != SendResult::Sent)
        return result;
    SlotData &d = engine.slotData();
    const int slot = d.current;
    // The partner's account of the current slot is passed to build as the addressee.
    engine.sendOnSlot(slot, build(engine.identity(), d.peerAccount[slot]));
    engine.slotTable().addLine(d.box[slot], engine.identity().myUserName + ownLineTail);
    return result;
}
} // namespace

int cardTextBytes(const QString &text) { return gbkLength(text); }

QString cardTooLongText()
{
    return QStringLiteral("贺卡文字太长，最多%1字节（一个汉字算2字节），请删减后再发送!").arg(kCardTextMaxBytes);
}

bool cardFits(const Identity &id, const Card &card)
{
    // The text bound is checked first, in GBK bytes: 30001 Chinese characters count 60002 and are
    // refused without building the message.
    if (cardTextBytes(card.text) > kCardTextMaxBytes)
        return false;
    // Any addressee: the suffix is "(" and five characters.
    const QString message = wire::buildCardMessage(id.myAccount, id.myIp, id.myUserName, buildPayload(card),
                                                   QStringLiteral("00000"));
    // The whole message, not only its text, must fit within the framer's hold cap, counted in GBK
    // bytes.
    return gbkLength(message) <= ReceiveFramer::kTextHoldCap;
}

std::optional<SendResult> sendCard(ChatEngine &engine, const Card &card)
{
    if (!cardFits(engine.identity(), card)) {
        msgOk(cardTooLongText());
        return std::nullopt;
    }
    // build holds card by reference and is called only inside sendToCurrent below, while card is
    // still in scope.
    const auto build = [&card](const Identity &id, const QString &to) {
        return wire::buildCardMessage(id.myAccount, id.myIp, id.myUserName, buildPayload(card), to);
    };
    const SendResult r = sendToCurrent(engine, build, QStringLiteral(":贺卡已送出！"));
    if (r == SendResult::Sent)
        msgOk(QStringLiteral("贺卡已发出!"));
    return r;
}

SendResult sendIcon(ChatEngine &engine, const QString &picture, const QString &saying)
{
    const auto build = [&](const Identity &id, const QString &to) {
        return wire::buildIconMessage(id.myAccount, id.myIp, id.myUserName, picture, saying, to);
    };
    const SendResult r = sendToCurrent(engine, build, QStringLiteral(":图标送出！"));
    if (r == SendResult::Sent) {
        SlotData &d = engine.slotData();
        // The slot icon is set only after a successful send, in the picture)saying form that
        // iconToShow later reads.
        engine.slotTable().setBoxTag(d.box[d.current], sentIconTag(picture, saying));
        msgOk(QStringLiteral("图标已发出!"));
    }
    return r;
}

} // namespace qv::cards
