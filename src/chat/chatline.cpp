// A chat line from a peer: the slot it goes to, its content shown in that
// slot's box, and the receipt.
#include "chat/dispatch.h"

#include "chat/engine.h"
#include "platform/msgbox.h"

namespace qv {

void MessageDispatch::chatLine(int connection, const QString &m, const FramedMessage &framed)
{
    if (wire::isEmptyChatStart(m)) {
        msgOk(QStringLiteral(" 开始聊天收过程有未知错误"));
        return;
    }
    const auto line = wire::parseChatLine(m);
    if (!line)
        return;  // no address or name: not a chat line
    SlotTable &table = m_engine.slotTable();
    SlotData &d = table.data();
    int s = table.findSlot(line->senderIp, line->senderAccount);
    if (s == 0) {
        s = table.freeSlot();
        if (s == 0)
            return;  // all 24 table in use: no receipt, the caller's start runs out
        d.box[s] = kNoBox;
        d.box[s] = table.freeBox();
    }
    d.peerIp[s] = line->senderIp;
    d.peerName[s] = line->name;
    d.socket[s] = connection;
    d.peerAccount[s] = line->senderAccount;
    d.relay[s].clear();
    d.current = s;
    SlotTable::Batch arrival(table);
    table.arrivalShow(s);

    // The content goes to the slot found or taken above: a registered
    // handler of its kind shows it, or the built-in display does.
    // Cards and icons may ask the user something: the windows show the
    // arrival before that.
    if (line->kind != wire::LineKind::Text)
        arrival.end();
    Inbound in{m_engine, connection, framed, m, s, &*line};
    if (!m_table.run(line->kind, in))
        showLineContent(s, *line);
    table.setUnread(s);
    table.arrivalFinish();
    arrival.end();
    m_engine.replyOn(connection, wire::buildReceipt(line->senderAccount));
}

void MessageDispatch::showLineContent(int s, const wire::ChatLine &line)
{
    // Icons and cards are the card part's (cards/inbox.cpp), which stores
    // and shows them; a text line is shown here.
    if (line.kind != wire::LineKind::Text)
        return;
    SlotTable &table = m_engine.slotTable();
    table.addLine(table.data().box[s], line.shownText);
}

} // namespace qv
