// A chat line from a peer: the slot it goes to, its content shown in that
// slot's box, and the receipt.
#include "chat/dispatch.h"

#include "chat/engine.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    SlotTable &table = m_engine.slotTable();
    const int box = table.data().box[s];
    switch (line.kind) {
    case wire::LineKind::Icon:
        table.addLine(box, line.name + QStringLiteral(":有图标送来,请查看！"));
        table.setBoxTag(box, line.payload);
        break;
    case wire::LineKind::Card: {
        const QString path = storeCardBuiltIn(line.name, line.payload);
        table.addLine(box, line.name + QStringLiteral(":有贺卡送来,请查看,文件名为: ") + path);
        m_engine.setCardQueue(m_engine.cardQueue() + path + QLatin1Char('\n'));
        emit m_engine.cardArrived(path);
        break;
    }
    case wire::LineKind::Text:
        table.addLine(box, line.shownText);
        break;
    }
}

// The card store of a client without the card part: "kdat1\001.ka" ..
// "500.ka", the first that does not exist ("500.ka" is replaced when all do).
QString MessageDispatch::storeCardBuiltIn(const QString &senderName, const QString &payload)
{
    const QString folder = installPath(QStringLiteral("kdat1"));
    QDir().mkpath(folder);
    QString path;
    for (int n = 1; n <= 500; ++n) {
        path = QDir(folder).filePath(QStringLiteral("%1.ka").arg(n, 3, 10, QLatin1Char('0')));
        if (!QFileInfo::exists(path))
            break;
    }
    if (QFileInfo::exists(path))
        msgOk(QStringLiteral("文件太多了，将替换“文件名=500” 的文件"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(toGbk(QStringLiteral("KA***\r\n") + senderName + QStringLiteral("\r\n") + payload + QStringLiteral("\r\n")));
    return path;
}

} // namespace qv
