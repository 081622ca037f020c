// Receive handlers of the chat sockets and of the gateway connection, and
// the peer-message dispatch.
#include "chat/connections.h"
#include "chat/dispatch.h"

#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "presence/record.h"
#include "presence/weblist.h"
#include "start/connecting.h"
#include "start/eventlog.h"
#include "start/startup.h"
#include "store/db.h"
#include "store/keyed.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace qv {

namespace {

constexpr int kGatewaySlot = kChatSockets;  // receive state index of the gateway

int stateIndex(int connection) { return connection < 0 ? kGatewaySlot : connection; }

const QString kXinxi = QStringLiteral("XINXI");
const QString kFl = QStringLiteral("FL");
const QString kOk = QStringLiteral("OK");
const QString kOffline = QStringLiteral("你已继线了!");

} // namespace

// ---------------------------------------------------------------------------
// Receive state.

ReceiveFramer &ChatEngine::framer(int connection)
{
    ReceiveFramer &f = m_framers[stateIndex(connection)];
    // Every message this client receives is addressed to the own account.
    if (f.ownAccount() != id.myAccount)
        f.setOwnAccount(id.myAccount);
    return f;
}

QTimer *ChatEngine::holdTimer(int connection) { return m_holdTimers[stateIndex(connection)]; }

void ChatEngine::resetReceive(int connection)
{
    const int i = stateIndex(connection);
    m_framers[i].reset();
    m_holdTimers[i]->stop();
    m_queues[i].clear();
    ++m_generation[i];
}

void ChatEngine::onChatData(int index)
{
    QvSocket *s = m_srv->at(index);
    const QByteArray bytes = s->getBytes();
    ReceiveFramer &f = framer(index);
    const QList<FramedMessage> msgs = f.feed(bytes);
    if (f.holdsText())
        holdTimer(index)->start(m_opt.textHoldMs);
    else
        holdTimer(index)->stop();
    deliver(index, msgs);
}

void ChatEngine::onGatewayData()
{
    const QByteArray bytes = m_gateway->getBytes();
    ReceiveFramer &f = framer(kGatewayConnection);
    const QList<FramedMessage> msgs = f.feed(bytes);
    if (f.holdsText())
        holdTimer(kGatewayConnection)->start(m_opt.textHoldMs);
    else
        holdTimer(kGatewayConnection)->stop();
    deliver(kGatewayConnection, msgs);
}

void ChatEngine::flushHeld(int connection)
{
    deliver(connection, framer(connection).flush());
}

// Messages of one connection are handled one after the other in arrival
// order, also when a handler lets events run (a message box): what arrives
// meanwhile waits its turn.
void ChatEngine::deliver(int connection, const QList<FramedMessage> &msgs)
{
    const int i = stateIndex(connection);
    m_queues[i] += msgs;
    if (!m_draining[i])
        drain(connection);
}

void ChatEngine::drain(int connection)
{
    const int i = stateIndex(connection);
    QPointer<ChatEngine> self(this);
    m_draining[i] = true;
    while (!m_queues[i].isEmpty()) {
        const FramedMessage m = m_queues[i].takeFirst();
        if (connection == kGatewayConnection)
            handleGatewayMessage(m);
        else
            handleChatSocketMessage(connection, m);
        if (!self)
            return;
        emit messageHandled(connection, m.text);
    }
    m_draining[i] = false;
}

// ---------------------------------------------------------------------------
// The two receive handlers.

namespace {
// A tail (FramedMessage::tail) carries no more authority than the peer whose
// bytes it was cut from: only what a peer may send acts.
bool peerMaySend(wire::MsgKind kind)
{
    return kind == wire::MsgKind::File || kind == wire::MsgKind::Receipt || kind == wire::MsgKind::Peer;
}
} // namespace

void ChatEngine::handleChatSocketMessage(int index, const FramedMessage &m)
{
    const QString &t = m.text;
    if (m.tail && !peerMaySend(m.kind))
        return;
    Inbound in{*this, index, m, t};
    if (m_handlers.run(m.kind, in))
        return;
    switch (m.kind) {
    case wire::MsgKind::File:
        handleFile(index, m);
        break;
    case wire::MsgKind::LockNotice: {
        // Only the own station's tools may lock the account.
        QvSocket *s = m_srv->at(index);
        const QString station = trimBlanks(id.gatewayIp);
        if (!station.isEmpty() && s->remoteAddress() == station)
            handleLock(t, true);
        break;
    }
    case wire::MsgKind::Welcome:
        handleForeignWelcome(index, t);
        break;
    case wire::MsgKind::TextFilePush:
        handlePush(index, t);
        break;
    case wire::MsgKind::UserGone:
        handleUserGone(t, index);
        break;
    case wire::MsgKind::Receipt:
        handleReceipt(index);
        break;
    case wire::MsgKind::Peer:
        dispatchPeer(index, t, m);
        break;
    case wire::MsgKind::ListRequest:
        answerListRequest(index);
        break;
    case wire::MsgKind::PresenceRecord:
        storePresence(t);
        break;
    case wire::MsgKind::Ignored:
        break;
    }
}

void ChatEngine::handleGatewayMessage(const FramedMessage &m)
{
    const QString &t = m.text;
    if (m.tail && !peerMaySend(m.kind))
        return;
    Inbound in{*this, kGatewayConnection, m, t};
    if (m_handlers.run(m.kind, in))
        return;
    switch (m.kind) {
    case wire::MsgKind::UserGone:
        handleUserGone(t, kGatewayConnection);
        break;
    case wire::MsgKind::File:
        handleFile(kGatewayConnection, m);
        break;
    case wire::MsgKind::LockNotice:
        handleLock(t, false);
        break;
    case wire::MsgKind::Receipt:
        handleReceipt(kGatewayConnection);
        break;
    case wire::MsgKind::Welcome:
        handleOwnWelcome(t);
        break;
    case wire::MsgKind::Peer:
        dispatchPeer(kGatewayConnection, t, m);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// FILE messages: a handler registered for them (the transfer layer) takes
// them before this; without one an offer is refused at once.

void ChatEngine::handleFile(int connection, const FramedMessage &m)
{
    if (m.fileNo != 1)
        return;
    const auto offer = wire::parseFileOffer(m.raw);
    if (!offer)
        return;
    if (connection == kGatewayConnection && !m_gateway->isConnected())
        return;
    sendBytesOn(connection, wire::buildFileRefusal(offer->sender));
}

// ---------------------------------------------------------------------------
// Lock notice.

QString ChatEngine::lockReasonText(QChar reason)
{
    if (reason == QLatin1Char('1'))
        return QStringLiteral("你的帐号可能被人盗用，现已被系统锁住。如你是合法用户，请立即修改您的帐号密码，并重新注册一次。");
    if (reason == QLatin1Char('2'))
        return QStringLiteral("你可能因语言不文明，或其它违规行为，现帐号已被系统锁住。可向管理员询问详细情况。");
    return QStringLiteral("因某种未知事件，现您帐号已被系统锁住。可向管理员询问详细情况。");
}

void lockAccountRow(const QString &account)
{
    DbSession session(DbFile::StrSysU);
    if (!session.isOpen())
        return;
    deleteFound(session.db(), QStringLiteral("SYSUSE"), {{QStringLiteral("zh"), trimBlanks(account)}});
}

void ChatEngine::handleLock(const QString &text, bool logged)
{
    const auto reason = wire::parseLockNotice(text);
    const QChar r = reason ? *reason : QChar();
    if (m_hooks.lockAccount)
        m_hooks.lockAccount(id.myAccount);
    else
        lockAccountRow(id.myAccount);
    const QString why = lockReasonText(r);
    if (logged && r == QLatin1Char('1')) {
        msgOk(why);
        logEvent(why);
    } else if (logged) {
        logEvent(why);
        msgOk(why);
    } else {
        msgOk(why);
    }
    if (m_hooks.exitProcess)
        m_hooks.exitProcess();
    else
        endProcess(kExitNormal);
}

// ---------------------------------------------------------------------------
// Notices.

void ChatEngine::handleUserGone(const QString &text, int index)
{
    const QString account = wire::parseUserGone(text).value_or(QString());
    QPointer<QvSocket> s = index >= 0 ? m_srv->at(index) : nullptr;
    notifyOrLog(QStringLiteral("帐号为") + account + QStringLiteral("用户已断线!"));
    if (index >= 0 && s) {
        s->sendText(wire::kListRequest);
        resetChatSocket(index);
    }
}

void ChatEngine::handleReceipt(int connection)
{
    SlotData &d = m_slots.data();
    // A receipt completes only the start that is waiting for it, and only when
    // it comes on the connection that start's greeting went out on.
    if (!d.starting || !SlotTable::isSlot(d.opening))
        return;
    if (d.socket[d.opening] != connection)
        return;
    d.receipted = true;
}

void ChatEngine::handleOwnWelcome(const QString &text)
{
    m_gateway->setTag(QStringLiteral("LOK"));
    QSqlDatabase db = dataDb();
    if (db.isOpen())
        deleteAll(db, QStringLiteral("DATA_DSRV"));
    const auto w = wire::parseOwnWelcome(text);
    if (!w)
        return;
    id.gatewayMark = w->relay;
    if (w->peerMessage.startsWith(wire::kMarker))
        dispatchPeer(kGatewayConnection, w->peerMessage);
}

void ChatEngine::handleForeignWelcome(int index, const QString &text)
{
    if (text.size() > 3)
        dispatchPeer(index, text.mid(3));
    QvSocket *s = m_srv->at(index);
    if (s->isConnected())
        s->sendText(greetingForOpeningSlot());
}

// ---------------------------------------------------------------------------
// Text-file pushes: confined to one folder of the installation.

QString ChatEngine::pushFolder() { return installPath(QStringLiteral("pushed")); }

bool ChatEngine::pushNameAllowed(const QString &name)
{
    if (name.isEmpty() || name.size() > 200)
        return false;
    if (name == QLatin1String(".") || name.contains(QLatin1String("..")))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))
            return false;
    }
    return true;
}

void ChatEngine::closePush(int index)
{
    if (index < 0 || index >= kChatSockets)
        return;
    if (m_pushFiles[index]) {
        m_pushFiles[index]->close();
        m_pushFiles[index].reset();
    }
}

void ChatEngine::handlePush(int index, const QString &text)
{
    const auto push = wire::parseTextFilePush(text);
    if (!push)
        return;
    if (push->op == QLatin1Char('{')) {
        closePush(index);
        const QString name = push->argument;
        if (!pushNameAllowed(name)) {
            appendEventLog(QStringLiteral("拒绝写入文件: ") + name.left(80));
            return;
        }
        QDir().mkpath(pushFolder());
        const QString path = QDir(pushFolder()).filePath(name);
        if (QFileInfo(path).isSymLink())
            return;
        auto f = std::make_unique<QFile>(path);
        if (!f->open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        m_pushFiles[index] = std::move(f);
    } else if (push->op == QLatin1Char('+')) {
        if (m_pushFiles[index])
            m_pushFiles[index]->write(toGbk(push->argument + QStringLiteral("\r\n")));
    } else if (push->op == QLatin1Char('}')) {
        closePush(index);
    }
}

// ---------------------------------------------------------------------------
// Presence records.

void ChatEngine::answerListRequest(int index)
{
    QvSocket *s = m_srv->at(index);
    QSqlDatabase db = dataDb();
    if (db.isOpen()) {
        const QList<QVariantMap> all = rows(db, QStringLiteral("DATA_ALL"));
        for (const QVariantMap &r : all) {
            if (r.value(QStringLiteral("up_send")).toInt() == 1)
                continue;
            PresenceRecord rec;
            rec.address = trimBlanks(r.value(QStringLiteral("IP_ID")).toString());
            rec.startNo = r.value(QStringLiteral("Start_No")).toInt();
            rec.playType = r.value(QStringLiteral("Play_Type")).toInt();
            rec.upTime = r.value(QStringLiteral("UP_Time")).toInt();
            rec.name = r.value(QStringLiteral("Player")).toString();
            const QString text = buildPresenceRecord(rec);
            if (!text.isEmpty())
                s->sendText(text);
        }
    }
    resetChatSocket(index);
}

void ChatEngine::storePresence(const QString &text)
{
    const auto got = parsePresenceRecord(text);
    if (!got)
        return;
    // A long name is reported quietly: the records come from the background.
    if (got->nameCut)
        appendEventLog(QStringLiteral("出错！  "));
    QSqlDatabase db = dataDb();
    if (!db.isOpen())
        return;
    const PresenceRecord &r = got->record;
    if (findFirst(db, QStringLiteral("DATA_ALL"), {{QStringLiteral("IP_ID"), r.address}}))
        return;
    addRow(db, QStringLiteral("DATA_ALL"),
           {{QStringLiteral("IP_ID"), r.address},
            {QStringLiteral("Name"), r.name},
            {QStringLiteral("user_ID"), QString()},
            {QStringLiteral("Start_No"), r.startNo},
            {QStringLiteral("Play_Type"), r.playType},
            {QStringLiteral("UP_Time"), r.upTime},
            {QStringLiteral("up_send"), 1}});
    if (m_hooks.refreshGrid)
        m_hooks.refreshGrid();
}

// ---------------------------------------------------------------------------
// Peer-message dispatch.

bool ChatEngine::replyOn(int connection, const QString &text)
{
    if (connection == kGatewayConnection && !m_gateway->isConnected()) {
        msgOk(kOffline);
        return false;
    }
    return sendOn(connection, text);
}

bool ChatEngine::replyBytesOn(int connection, const QByteArray &bytes)
{
    if (connection == kGatewayConnection && !m_gateway->isConnected()) {
        msgOk(kOffline);
        return false;
    }
    return sendBytesOn(connection, bytes);
}

bool ChatEngine::replyExpected(int connection, const QString &purpose) const
{
    if (connection == kGatewayConnection)
        return m_gatewayReplyPending;
    if (connection < 0 || connection >= kChatSockets)
        return false;
    return m_srv->at(connection)->tag() == purpose;
}

void ChatEngine::settleReply(int connection)
{
    if (connection == kGatewayConnection) {
        id.infoPageArrived = kOk;
        m_gatewayReplyPending = false;
    } else if (connection >= 0 && connection < kChatSockets) {
        m_srv->at(connection)->setTag(QString());
    }
}

// A peer message that did not come as a message of its own (the one a
// welcome carries) is dispatched with the text as its bytes.
void ChatEngine::dispatchPeer(int connection, const QString &message)
{
    FramedMessage m;
    m.raw = toGbk(message);
    m.text = message;
    m.kind = wire::MsgKind::Peer;
    dispatchPeer(connection, message, m);
}

void ChatEngine::dispatchPeer(int connection, const QString &message, const FramedMessage &framed)
{
    const wire::PeerKind kind = wire::classifyPeer(message);
    // The station's user list is the gateway's to change: a roster or
    // departure cut off behind a relayed message is a peer's text.
    if (framed.tail && (kind == wire::PeerKind::Roster || kind == wire::PeerKind::Departure))
        return;
    Inbound in{*this, connection, framed, message};
    if (m_handlers.run(kind, in))
        return;
    switch (kind) {
    case wire::PeerKind::InfoReply:
        handleInfoReply(connection, message);
        break;
    case wire::PeerKind::InfoRequest:
        handleInfoRequest(connection, message);
        break;
    case wire::PeerKind::ProfileRequest:
        handleProfileRequest(connection, message);
        break;
    case wire::PeerKind::ProfileReply:
        handleProfileReply(connection, message);
        break;
    case wire::PeerKind::Departure:
        handleDeparture(connection, message);
        break;
    case wire::PeerKind::Roster:
        handleRoster(connection, message);
        break;
    case wire::PeerKind::ChatLine:
        handleChatLine(connection, message, framed);
        break;
    case wire::PeerKind::Ignored:
        break;
    }
}

// A reply is taken only while this client waits for one: a purpose mark on
// the chat socket, a request on the gateway, or the board's silent search
// (the status line's second character is "+").
void ChatEngine::handleInfoReply(int connection, const QString &m)
{
    const QString status = m_hooks.statusLine ? m_hooks.statusLine() : QString();
    const bool silent = status.size() >= 2 && status.at(1) == QLatin1Char('+');
    if (!replyExpected(connection, kXinxi) && !silent)
        return;
    const auto reply = wire::parseInfoReply(m);
    if (!reply)
        return;
    setMainEnabled(false);
    settleReply(connection);
    if (silent) {
        if (m_hooks.setStatusLine)
            m_hooks.setStatusLine(status.mid(1));
        emit infoPageReplied(reply->senderAccount, reply->pageText, false);
        return;
    }
    hideConnecting();
    emit infoPageReplied(reply->senderAccount, reply->pageText, true);
}

QString infoPageFileName(const QString &account) { return QStringLiteral("XINXIDAT\\") + account; }

void ChatEngine::handleInfoRequest(int connection, const QString &m)
{
    const auto req = wire::parseInfoRequest(m);
    if (!req)
        return;
    QStringList lines;
    if (isAccountText(id.myAccount)) {
        const QString path = installPath(infoPageFileName(id.myAccount));
        QFile f(path);
        if (!f.exists()) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            if (f.open(QIODevice::WriteOnly))
                f.write(toGbk(QStringLiteral("没有信息!\r\n")));
            f.close();
        }
        if (f.open(QIODevice::ReadOnly))
            lines = readLines(fromGbk(f.readAll()));
        f.close();
    }
    replyOn(connection, wire::buildInfoReply(id.myAccount, wire::infoPageText(lines), req->requester));
}

void ChatEngine::handleProfileRequest(int connection, const QString &m)
{
    const auto req = wire::parseProfileRequest(m);
    if (!req)
        return;
    // Only the own profile is ever given out.
    if (req->addressee != id.myAccount || id.myAccount.isEmpty())
        return;
    std::optional<wire::Profile> profile;
    {
        DbSession session(DbFile::StrSysU);
        if (session.isOpen()) {
            const auto row = findRow(session.db(), QStringLiteral("SYSUSE"), {{QStringLiteral("zh"), id.myAccount}});
            if (row) {
                wire::Profile p;
                p.userName = row->value(QStringLiteral("YHM")).toString();
                p.sex = row->value(QStringLiteral("XCW")).toString();
                p.age = row->value(QStringLiteral("NL")).toString();
                p.phone = row->value(QStringLiteral("DH")).toString();
                p.email = row->value(QStringLiteral("LX")).toString();
                p.postcode = row->value(QStringLiteral("LP")).toString();
                p.address = row->value(QStringLiteral("DZ")).toString();
                profile = p;
            }
        }
    }
    replyOn(connection, wire::buildProfileReply(id.myAccount, profile, req->requester));
}

void ChatEngine::handleProfileReply(int connection, const QString &m)
{
    if (!replyExpected(connection, kFl))
        return;
    const auto reply = wire::parseProfileReply(m);
    if (!reply) {
        msgOk(QStringLiteral("对方信息错误，不能加为好友!"));
        return;
    }
    setMainEnabled(false);
    settleReply(connection);
    hideConnecting();
    emit profileReplied(*reply);
}

void ChatEngine::handleDeparture(int connection, const QString &m)
{
    // The station's user list is the gateway's to change.
    if (connection != kGatewayConnection)
        return;
    const auto account = wire::parseDeparture(wire::cutSuffix(m));
    if (!account)
        return;
    QSqlDatabase db = dataDb();
    if (db.isOpen())
        deleteFound(db, QStringLiteral("DATA_DSRV"), {{QStringLiteral("user_ID"), trimBlanks(*account)}});
    if (m_hooks.refreshGrid)
        m_hooks.refreshGrid();
}

void ChatEngine::handleRoster(int connection, const QString &m)
{
    if (connection != kGatewayConnection)
        return;
    const auto entries = wire::parseRoster(m);
    if (!entries)
        return;
    QSqlDatabase db = dataDb();
    const QString own = QString(id.myAccount).remove(QLatin1Char(' '));
    for (const wire::RosterEntry &e : *entries) {
        if (e.account == own)
            continue;
        if (db.isOpen()) {
            upsert(db, QStringLiteral("DATA_DSRV"), {{QStringLiteral("user_ID"), trimBlanks(e.account)}},
                   {{QStringLiteral("IP_ID"), e.address},
                    {QStringLiteral("Name"), e.name},
                    {QStringLiteral("user_ID"), e.account},
                    {QStringLiteral("BZ"), e.relay.isEmpty() ? QStringLiteral("  ") : e.relay}});
            // A friend on the station list is on line at this address.
            setFriendAddress(db, id.myAccount, e.account, e.address, e.relay);
        }
        if (m_hooks.refreshStationView)
            m_hooks.refreshStationView();
        if (m_hooks.refreshGrid)
            m_hooks.refreshGrid();
    }
}

void ChatEngine::handleChatLine(int connection, const QString &m, const FramedMessage &framed)
{
    if (wire::isEmptyChatStart(m)) {
        msgOk(QStringLiteral(" 开始聊天收过程有未知错误"));
        return;
    }
    const auto line = wire::parseChatLine(m);
    if (!line)
        return;  // no address or name: not a chat line
    SlotData &d = m_slots.data();
    int s = m_slots.findSlot(line->senderIp, line->senderAccount);
    if (s == 0) {
        s = m_slots.freeSlot();
        if (s == 0)
            return;  // all 24 slots in use: no receipt, the caller's start runs out
        d.box[s] = kNoBox;
        d.box[s] = m_slots.freeBox();
    }
    d.peerIp[s] = line->senderIp;
    d.peerName[s] = line->name;
    d.socket[s] = connection;
    d.peerAccount[s] = line->senderAccount;
    d.relay[s].clear();
    d.current = s;
    m_slots.arrivalShow(s);

    // The content goes to the slot found or taken above: a registered
    // handler of its kind shows it, or the built-in display does.
    Inbound in{*this, connection, framed, m, s, &*line};
    if (!m_handlers.run(line->kind, in))
        showLineContent(s, *line);
    m_slots.setUnread(s);
    m_slots.arrivalFinish();
    replyOn(connection, wire::buildReceipt(line->senderAccount));
}

void ChatEngine::showLineContent(int s, const wire::ChatLine &line)
{
    const int box = m_slots.data().box[s];
    switch (line.kind) {
    case wire::LineKind::Icon:
        m_slots.addLine(box, line.name + QStringLiteral(":有图标送来,请查看！"));
        m_slots.setBoxTag(box, line.payload);
        break;
    case wire::LineKind::Card: {
        const QString path = storeCardBuiltIn(line.name, line.payload);
        m_slots.addLine(box, line.name + QStringLiteral(":有贺卡送来,请查看,文件名为: ") + path);
        m_cardQueue += path + QLatin1Char('\n');
        emit cardArrived(path);
        break;
    }
    case wire::LineKind::Text:
        m_slots.addLine(box, line.shownText);
        break;
    }
}

// The card store of a client without the card part: "kdat1\001.ka" ..
// "500.ka", the first that does not exist ("500.ka" is replaced when all do).
QString ChatEngine::storeCardBuiltIn(const QString &senderName, const QString &payload)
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
