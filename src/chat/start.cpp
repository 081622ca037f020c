// Starting a chat (聊天 of the action window) and sending a line (Enter in
// the input box).
#include "chat/start.h"

#include "chat/engine.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "platform/wait.h"

namespace qv {

QString defaultExpression() { return QStringLiteral("平静的说"); }

QStringList expressionList()
{
    const QString fw(QChar(0x3000));
    return {
        QStringLiteral("微笑的说"),
        QStringLiteral("大叫一声"),
        QStringLiteral("苦笑说"),
        QStringLiteral("甩甩头说"),
        QStringLiteral("悄悄的说"),
        QStringLiteral("露出免牙说") + fw.repeated(2),
        QStringLiteral("皮笑肉不笑") + fw.repeated(3),
        QStringLiteral("奸笑一声说") + fw.repeated(3),
        QStringLiteral("含情莫莫") + fw.repeated(3),
        QStringLiteral("傻乎乎地说") + fw.repeated(3),
        QStringLiteral("恶眼冷对的说"),
    };
}

StartResult ChatEngine::startChat(const ChatPartner &partner)
{
    SlotData &d = m_slots.data();
    // One start at a time (the main window stays disabled while one runs).
    if (d.starting)
        return StartResult::Failed;
    setMainEnabled(false);

    const int s = m_slots.freeSlot();
    if (s == 0) {
        msgOk(QStringLiteral("最多人数是24个"));
        setMainEnabled(true);
        return StartResult::NoSlot;
    }
    // Every way out of a start that does not open the slot leaves it free:
    // no connection, no partner, and no chat box (a box kept by a free slot
    // would be missing for the next partner).
    const auto giveUp = [&](const QString &message, StartResult result) {
        d.starting = false;
        d.socket[s] = kNoSocket;
        d.box[s] = kNoBox;
        d.peerIp[s].clear();
        d.peerName[s].clear();
        d.peerAccount[s].clear();
        d.relay[s].clear();
        msgOk(message);
        setMainEnabled(true);
        return result;
    };
    d.box[s] = kNoBox;
    d.box[s] = m_slots.freeBox();
    for (int n = 1; n <= kSlotCount; ++n) {
        if (n != s && d.peerAccount[n] == partner.account)
            return giveUp(QStringLiteral("已经在聊了！！"), StartResult::AlreadyChatting);
    }
    // A free slot holds an empty account: an empty account is "already
    // chatting" as well.
    if (partner.account.isEmpty())
        return giveUp(QStringLiteral("已经在聊了！！"), StartResult::AlreadyChatting);

    d.peerIp[s] = partner.ip;
    d.peerName[s] = partner.name;
    d.peerAccount[s] = partner.account;
    d.relay[s] = partner.relay;
    d.opening = s;
    d.starting = true;
    d.receipted = false;

    const int free = chatSockets()->firstClosed(0, 23);

    const QString relay = trimBlanks(partner.relay);
    QString dialled;  // where this start opened a chat socket
    if (relay.isEmpty()) {
        // A partner reached directly: the greeting goes out on connect.
        d.relay[s].clear();
        if (free < 0)
            return giveUp(QStringLiteral("线路不够用！！"), StartResult::NoLine);
        openChatSocket(free, partner.ip, m_opt.peerPort);
        d.socket[s] = free;
        dialled = partner.ip;
    } else if (relay == gateway()->remoteHost()) {
        // A partner behind the own gateway.
        if (gateway()->isConnected())
            gateway()->sendText(greetingForOpeningSlot());
        else
            msgOk(QStringLiteral("你已继线了!"));
        d.socket[s] = kGatewayConnection;
    } else {
        // A partner behind a foreign gateway: a chat socket already open to it
        // carries this chat too.
        int shared = -1;
        for (int n = 1; n <= kSlotCount && shared < 0; ++n) {
            const int c = d.socket[n];
            if (n == s || c < 0 || c >= kChatSockets)
                continue;
            QvSocket *sock = chatSockets()->at(c);
            if (sock->isConnected() && sock->remoteHost() == relay)
                shared = c;
        }
        if (shared >= 0) {
            d.socket[s] = shared;
            chatSockets()->at(shared)->sendText(greetingForOpeningSlot());
        } else if (free < 0) {
            return giveUp(QStringLiteral("线路不够用！！"), StartResult::NoLine);
        } else {
            d.relay[s] = QStringLiteral("GIP");
            openChatSocket(free, relay, m_opt.gatewayPort);
            d.socket[s] = free;
            dialled = relay;
        }
    }

    ui().showConnecting();
    waitUntil([&] { return d.receipted; }, m_opt.receiptWaitSeconds);

    if (!d.receipted) {
        ui().hideConnecting();
        // The socket this start opened is closed unless another slot uses it
        // (a socket that failed meanwhile is no longer the slot's).
        const int c = d.socket[s];
        if (c >= 0 && c < kChatSockets && !m_slots.connectionShared(c, s)
            && (dialled.isEmpty() || chatSockets()->at(c)->remoteHost() == dialled))
            resetChatSocket(c);
        return giveUp(QStringLiteral("连接失败！"), StartResult::Failed);
    }

    // The relay address chosen when the start began ("GIP" marked a
    // foreign gateway's registration while it ran).
    d.relay[s] = partner.relay;
    d.starting = false;
    ui().hideConnecting();
    m_slots.openStarted(s, wire::greetingEchoLine(id.myUserName));
    setMainEnabled(true);
    return StartResult::Opened;
}

SendResult ChatEngine::checkCurrentSlot()
{
    SlotData &d = m_slots.data();
    const int c = d.current;
    const int conn = SlotTable::isSlot(c) ? d.socket[c] : kNoSocket;
    if (conn == kNoSocket) {
        msgOk(QStringLiteral("用户己断线!"));
        return SendResult::PeerOffline;
    }
    QvSocket *sock = connectionSocket(conn);
    if (conn == kGatewayConnection) {
        if (!sock->isConnected()) {
            msgOk(QStringLiteral("你已断线了!"));
            return SendResult::SelfOffline;
        }
    } else {
        const int st = sock ? sock->state() : QvSocket::Closed;
        if (!sock || st == QvSocket::Error || st == QvSocket::Closing || st == QvSocket::Closed) {
            msgOk(QStringLiteral("用户己断线!"));
            return SendResult::PeerOffline;
        }
    }
    return SendResult::Sent;
}

SendResult ChatEngine::sendLine(const QString &expression, const QString &text)
{
    const SendResult r = checkCurrentSlot();
    if (r != SendResult::Sent)
        return r;
    SlotData &d = m_slots.data();
    const int c = d.current;
    QvSocket *sock = connectionSocket(d.socket[c]);
    const QString expr = trimBlanks(expression);
    sock->sendText(wire::buildChatLine(id.myAccount, id.myIp, id.myUserName, expr, text, d.peerAccount[c]));
    m_slots.addLine(d.box[c], id.myUserName + QStringLiteral(":(") + expr + QLatin1Char(')') + text);
    return SendResult::Sent;
}

void ChatEngine::closeChat(int box)
{
    const int toClose = m_slots.closeBox(box);
    if (toClose >= 0)
        resetChatSocket(toClose);
}

void ChatEngine::saveConversation()
{
    msgOk(m_slots.saveConversation());
}

} // namespace qv
