#include "gateway/gateway_server.h"

#include "protocol/gateway_wire.h"
#include "protocol/wire.h"
#include "platform/gbk.h"

#include <QDateTime>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace qv::gateway {

namespace {

QString addressText(const QHostAddress &a)
{
    bool ok = false;
    const quint32 v4 = a.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : a.toString();
}

bool isDottedIPv4(const QByteArray &text)
{
    const QList<QByteArray> parts = text.split('.');
    if (parts.size() != 4)
        return false;
    for (const QByteArray &p : parts) {
        if (p.isEmpty() || p.size() > 3)
            return false;
        for (char c : p) {
            if (c < '0' || c > '9')
                return false;
        }
        if (p.toInt() > 255)
            return false;
    }
    return true;
}

// Printable form of wire bytes for the log: GBK text decoded, control bytes
// escaped, long messages shortened. Only used for messages that are text.
QString shown(const QByteArray &bytes, int max = 80)
{
    QString s = fromGbk(bytes.left(max));
    QString out;
    for (QChar ch : s) {
        if (ch.unicode() < 0x20)
            out += QStringLiteral("\\x%1").arg(ch.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += ch;
    }
    if (bytes.size() > max)
        out += QStringLiteral("…(%1 bytes)").arg(bytes.size());
    return out;
}
} // namespace

GatewayServer::GatewayServer(GatewayOptions options, QObject *parent)
    : QObject(parent), m_opt(std::move(options))
{
    m_clock.start();
}

GatewayServer::~GatewayServer()
{
    stop();
}

bool GatewayServer::start(QString *error)
{
    stop();
    if (!m_opt.storePath.isEmpty()) {
        QString err;
        if (!m_store.open(m_opt.storePath, &err)) {
            if (error)
                *error = QStringLiteral("cannot open store %1: %2").arg(m_opt.storePath, err);
            return false;
        }
        m_storeOpen = true;
    }
    m_server = new RawTcpServer(this);
    m_server->onAccepted = [this](int fd) { onNewConnection(fd); };
    m_server->setMaxPendingConnections(1024);
    if (!m_server->listen(m_opt.listenAddress, m_opt.port)) {
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2: %3")
                         .arg(addressText(m_opt.listenAddress))
                         .arg(m_opt.port)
                         .arg(m_server->errorString());
        stop();
        return false;
    }

    if (m_opt.adminEnabled) {
        if (!m_opt.adminAddress.isLoopback()) {
            if (error)
                *error = QStringLiteral("the admin address must be a loopback address, not %1")
                             .arg(addressText(m_opt.adminAddress));
            stop();
            return false;
        }
        m_admin = new QTcpServer(this);
        if (!m_admin->listen(m_opt.adminAddress, m_opt.adminPort)) {
            if (error)
                *error = QStringLiteral("cannot listen for admin commands on %1:%2: %3")
                             .arg(addressText(m_opt.adminAddress))
                             .arg(m_opt.adminPort)
                             .arg(m_admin->errorString());
            stop();
            return false;
        }
        connect(m_admin, &QTcpServer::newConnection, this, &GatewayServer::onAdminConnection);
    }
    return true;
}

void GatewayServer::stop()
{
    const QList<quint64> ids = m_conns.keys();
    for (quint64 id : ids) {
        if (Connection *c = find(id))
            c->superseded = true;   // no departures while shutting down
        removeConnection(id);
    }
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    if (m_admin) {
        m_admin->close();
        const auto sockets = m_admin->findChildren<QTcpSocket *>();
        for (QTcpSocket *s : sockets) {
            s->disconnect(this);
            s->abort();
        }
        delete m_admin;
        m_admin = nullptr;
    }
    if (m_storeOpen) {
        m_store.close();
        m_storeOpen = false;
    }
}

bool GatewayServer::isRunning() const
{
    return m_server && m_server->isListening();
}

QHostAddress GatewayServer::address() const
{
    return m_server ? m_server->serverAddress() : QHostAddress();
}

quint16 GatewayServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

quint16 GatewayServer::adminPort() const
{
    return m_admin ? m_admin->serverPort() : 0;
}

GatewayStats GatewayServer::stats() const
{
    GatewayStats s = m_stats;
    s.connections = int(m_conns.size());
    s.members = int(m_memberConn.size());
    s.foreign = int(m_foreignConn.size());
    qint64 dropped = 0;
    for (const Connection *c : m_conns)
        dropped += c->framer.droppedBytes();
    s.droppedBytes += dropped;
    return s;
}

QList<QByteArray> GatewayServer::members() const
{
    return m_memberOrder;
}

QList<QByteArray> GatewayServer::foreignClients() const
{
    QList<QByteArray> out = m_foreignConn.keys();
    std::sort(out.begin(), out.end());
    return out;
}

void GatewayServer::log(const QString &line, bool always)
{
    if (always || m_opt.verbose)
        emit logLine(line);
}

GatewayServer::Connection *GatewayServer::find(quint64 id) const
{
    return m_conns.value(id, nullptr);
}

// --- Connections -------------------------------------------------------------

void GatewayServer::onNewConnection(int fd)
{
    const quint64 id = m_nextId++;
    auto *c = new Connection(m_opt.limits);
    c->id = id;
    ClientLink *link = new ClientLink(fd, this);
    c->link = link;
    c->peer = QStringLiteral("%1:%2").arg(addressText(link->peerAddress())).arg(link->peerPort());
    m_conns.insert(id, c);

    c->gapTimer = new QTimer(link);
    c->gapTimer->setSingleShot(true);
    c->gapTimer->setTimerType(Qt::PreciseTimer);
    connect(c->gapTimer, &QTimer::timeout, this, [this, id] {
        if (Connection *cc = find(id))
            pump(cc);
    });
    c->holdTimer = new QTimer(link);
    c->holdTimer->setSingleShot(true);
    c->holdTimer->setTimerType(Qt::PreciseTimer);
    connect(c->holdTimer, &QTimer::timeout, this, [this, id] {
        if (Connection *cc = find(id))
            processInput(cc, true);
    });
    c->idleTimer = new QTimer(link);
    c->idleTimer->setSingleShot(true);
    connect(c->idleTimer, &QTimer::timeout, this, [this, id] {
        Connection *cc = find(id);
        if (cc && cc->role == Role::Unregistered)
            doom(cc, QStringLiteral("idle"));
    });
    if (m_opt.idleSeconds > 0)
        c->idleTimer->start(m_opt.idleSeconds * 1000);

    link->onReadable = [this, id] { onReadable(id); };
    link->onDrained = [this, id] {
        if (Connection *cc = find(id))
            pump(cc);
    };
    // Queued: nothing is removed in the middle of another client's handling.
    link->onFailed = [this, id] {
        QMetaObject::invokeMethod(this, [this, id] { onGone(id); }, Qt::QueuedConnection);
    };
    log(QStringLiteral("connection %1 from %2").arg(id).arg(c->peer));
}

void GatewayServer::onReadable(quint64 id)
{
    Connection *c = find(id);
    if (!c)
        return;
    // One read per wake: what does not fit is read on the next pass, and
    // no client holds up the others.
    constexpr qsizetype kReadSize = 64 * 1024;
    if (m_readBuffer.size() != kReadSize)
        m_readBuffer.resize(kReadSize);
    const qsizetype n = c->link->read(m_readBuffer.data(), kReadSize);
    if (n < 0) {
        onGone(id);
        return;
    }
    if (c->doomed || n == 0)
        return;
    c->heardSinceWrite = true;
    if (c->role == Role::Unregistered && m_opt.idleSeconds > 0)
        c->idleTimer->start(m_opt.idleSeconds * 1000);
    c->framer.append(m_readBuffer.constData(), n);
    processInput(c, false);
    // A client that was waiting for this one to speak may go on now.
    if (!c->doomed && !c->queue.empty())
        pumpLater(c);
}

// The client closed (or its connection failed).
void GatewayServer::onGone(quint64 id)
{
    Connection *c = find(id);
    if (!c || c->doomed)
        return;
    // What arrived last may still be held: it is whole now.
    processInput(c, true);
    doom(c, c->closeAfterFlush ? QStringLiteral("closed after the store")
                               : QStringLiteral("closed by the client"));
}

void GatewayServer::processInput(Connection *c, bool flushHeld)
{
    const auto known = [this](const QByteArray &account) { return isKnown(account); };
    while (!c->doomed) {
        ClientStreamFramer::Result r = c->framer.take(known, flushHeld);
        flushHeld = false;
        switch (r.status) {
        case ClientStreamFramer::Status::Message:
            handleMessage(c, r.kind, r.message);
            continue;
        case ClientStreamFramer::Status::NeedMore:
            c->holdTimer->stop();
            return;
        case ClientStreamFramer::Status::Hold:
            c->holdTimer->start(m_opt.graceMs);
            return;
        }
    }
}

void GatewayServer::handleMessage(Connection *c, MessageKind kind, const QByteArray &msg)
{
    switch (kind) {
    case MessageKind::Relay:
        handleRelay(c, msg);
        break;
    case MessageKind::Registration:
        handleRegistration(c, msg);
        break;
    case MessageKind::Store:
        handleStore(c, msg);
        break;
    case MessageKind::Read:
        handleRead(c, msg);
        break;
    case MessageKind::ListRequest:
        // A client answers "C_U" on a chat socket with "C_N" and closes;
        // a gateway keeps no presence records to send back.
        break;
    }
}

GatewayServer::Connection *GatewayServer::routeTo(const QByteArray &account) const
{
    for (const QHash<QByteArray, quint64> *map : {&m_memberConn, &m_foreignConn, &m_learnedConn}) {
        const auto it = map->constFind(account);
        if (it != map->constEnd()) {
            Connection *c = find(it.value());
            if (c && !c->doomed)
                return c;
        }
    }
    return nullptr;
}

bool GatewayServer::isKnown(const QByteArray &account) const
{
    return routeTo(account) != nullptr;
}

void GatewayServer::handleRelay(Connection *c, const QByteArray &msg)
{
    const QByteArray to = gatewire::addresseeOf(msg);
    if (to.isEmpty()) {
        ++m_stats.malformed;
        return;
    }
    if (gatewire::isStationNotice(msg)) {
        // Rosters and departures come from the gateway alone.
        ++m_stats.malformed;
        log(QStringLiteral("%1: station notice from a client dropped: %2").arg(c->id).arg(shown(msg)),
            true);
        return;
    }
    if (c->role == Role::Unregistered) {
        // A request sent here without registering (profile or info page of a
        // user of this station): its reply must find the way back.
        const QByteArray from = gatewire::headSenderOf(msg);
        if (!from.isEmpty() && m_learnedConn.value(from) != c->id) {
            m_learnedConn.insert(from, c->id);
            if (!c->learned.contains(from))
                c->learned.append(from);
        }
    }
    Connection *target = routeTo(to);
    if (!target) {
        ++m_stats.userGone;
        log(QStringLiteral("%1: %2 not connected").arg(c->id).arg(QString::fromLatin1(to)));
        enqueue(c, toGbk(wire::buildUserGone(QString::fromLatin1(to))));
        return;
    }
    const std::optional<QByteArray> guarded = gatewire::guardRelayed(msg, to);
    if (!guarded) {
        ++m_stats.malformed;
        log(QStringLiteral("%1: FILE message holding a message for %2 dropped").arg(c->id).arg(QString::fromLatin1(to)),
            true);
        return;
    }
    ++m_stats.relayed;
    if (m_opt.verbose) {
        const bool file = msg.startsWith("FILE");
        log(QStringLiteral("relay %1 -> %2 (%3): %4")
                .arg(c->id)
                .arg(target->id)
                .arg(QString::fromLatin1(to))
                .arg(file ? QStringLiteral("%1, %2 bytes").arg(QString::fromLatin1(msg.left(5))).arg(msg.size())
                          : shown(msg)));
    }
    enqueue(target, *guarded, true);
}

void GatewayServer::handleRegistration(Connection *c, const QByteArray &msg)
{
    // The registration is text (GBK); the account must be a real one.
    std::optional<wire::Registration> reg = wire::parseRegistration(fromGbk(msg));
    if (reg && !gatewire::isAccountBytes(reg->account.toLatin1()))
        reg.reset();
    if (!reg) {
        ++m_stats.malformed;
        log(QStringLiteral("%1: malformed registration: %2").arg(c->id).arg(shown(msg)));
        return;
    }
    ++m_stats.registrations;
    c->idleTimer->stop();

    if (reg->foreign) {
        if (c->role == Role::Member)
            leaveRole(c, true);
        c->role = Role::Foreign;
        const QByteArray account = reg->account.toLatin1();
        c->self = Member{account, reg->ip, reg->name};
        const quint64 old = m_foreignConn.value(account, 0);
        m_foreignConn.insert(account, c->id);
        if (old && old != c->id) {
            if (Connection *o = find(old); o && o->role == Role::Foreign)
                o->role = Role::Unregistered;
        }
        log(QStringLiteral("%1: foreign client %2 (%3, gateway %4)")
                .arg(c->id)
                .arg(reg->account, reg->ip, reg->ownGateway),
            true);
        enqueue(c, toGbk(wire::buildWelcome(QString())));
        return;
    }

    // A station member.
    const QByteArray account = reg->account.toLatin1();
    if (c->role != Role::Unregistered && c->self.account != account)
        leaveRole(c, true);
    else if (c->role == Role::Foreign)
        leaveRole(c, false);

    const quint64 oldId = m_memberConn.value(account, 0);
    if (oldId && oldId != c->id) {
        // The same account registers again (a reconnect after a lost
        // connection): the newer connection replaces the older one, and the
        // others see no departure.
        if (Connection *old = find(oldId)) {
            old->superseded = true;
            leaveRole(old, false);
            doom(old, QStringLiteral("replaced by a newer registration of %1")
                          .arg(reg->account));
        }
    }

    Member m;
    m.account = account;
    m.address = isDottedIPv4(reg->ip.toLatin1()) ? reg->ip : addressText(c->link->peerAddress());
    m.name = reg->name;
    c->role = Role::Member;
    c->self = m;
    m_memberConn.insert(m.account, c->id);
    m_memberOrder.removeAll(m.account);
    m_memberOrder.append(m.account);
    m_memberInfo.insert(m.account, m);

    QList<QByteArray> others;
    for (const QByteArray &acct : std::as_const(m_memberOrder)) {
        if (acct != m.account)
            others.append(acct);
    }
    log(QStringLiteral("%1: member %2 (%3 %4), %5 on the station")
            .arg(c->id)
            .arg(QString::fromLatin1(m.account), m.address, m.name)
            .arg(m_memberOrder.size()),
        true);
    enqueue(c, toGbk(wire::buildWelcome(relayFor(c), buildRosterFor(c, others))));
    for (const QByteArray &acct : others) {
        if (Connection *o = find(m_memberConn.value(acct)))
            enqueueRosterEntry(o, m.account);
    }
}

void GatewayServer::leaveRole(Connection *c, bool announce)
{
    const QByteArray acct = c->self.account;
    if (c->role == Role::Member && m_memberConn.value(acct) == c->id) {
        m_memberConn.remove(acct);
        m_memberOrder.removeAll(acct);
        m_memberInfo.remove(acct);
        if (announce) {
            ++m_stats.departures;
            log(QStringLiteral("%1: member %2 left, %3 on the station")
                    .arg(c->id)
                    .arg(QString::fromLatin1(acct))
                    .arg(m_memberOrder.size()),
                true);
            for (const QByteArray &other : std::as_const(m_memberOrder)) {
                if (Connection *o = find(m_memberConn.value(other)))
                    enqueue(o, toGbk(wire::buildDeparture(QString::fromLatin1(acct),
                                                          QString::fromLatin1(other))));
            }
        }
    } else if (c->role == Role::Foreign && m_foreignConn.value(acct) == c->id) {
        m_foreignConn.remove(acct);
        log(QStringLiteral("%1: foreign client %2 left").arg(c->id).arg(QString::fromLatin1(acct)));
    }
    c->role = Role::Unregistered;
}

void GatewayServer::handleStore(Connection *c, const QByteArray &msg)
{
    const std::optional<gatewire::StoreMessage> m = gatewire::parseStoreMessage(msg);
    if (!m) {
        ++m_stats.malformed;
        return;
    }
    if (!m_storeOpen) {
        log(QStringLiteral("%1: friend data of %2 not stored: no store")
                .arg(c->id)
                .arg(QString::fromLatin1(m->account)),
            true);
    } else {
        QString err;
        if (m_store.store(m->account, m->body, &err)) {
            ++m_stats.stores;
            log(QStringLiteral("%1: friend data of %2 stored (%3 bytes)")
                    .arg(c->id)
                    .arg(QString::fromLatin1(m->account))
                    .arg(m->body.size()),
                true);
        } else {
            log(QStringLiteral("%1: friend data of %2 not stored: %3")
                    .arg(c->id)
                    .arg(QString::fromLatin1(m->account), err),
                true);
        }
    }
    // The client waits for the station to close the connection.
    c->closeAfterFlush = true;
    pumpLater(c);
}

void GatewayServer::handleRead(Connection *c, const QByteArray &msg)
{
    const std::optional<QByteArray> acct = gatewire::parseReadRequest(msg);
    if (!acct) {
        ++m_stats.malformed;
        return;
    }
    ++m_stats.reads;
    std::optional<QByteArray> body;
    if (m_storeOpen) {
        QString err;
        body = m_store.read(*acct, &err);
        if (!body && !err.isEmpty())
            log(QStringLiteral("%1: friend data of %2 not read: %3")
                    .arg(c->id)
                    .arg(QString::fromLatin1(*acct), err),
                true);
    }
    if (!body) {
        log(QStringLiteral("%1: no friend data for %2").arg(c->id).arg(QString::fromLatin1(*acct)));
        enqueue(c, gatewire::noFileAnswer());
        return;
    }
    log(QStringLiteral("%1: friend data of %2 read back").arg(c->id).arg(QString::fromLatin1(*acct)));
    enqueue(c, gatewire::buildReadBack(*acct, gatewire::storedLines(*body)));
}

// --- Output ------------------------------------------------------------------

QString GatewayServer::relayFor(const Connection *c) const
{
    if (!m_opt.relay.isEmpty())
        return m_opt.relay;
    return addressText(c->link->localAddress());
}

QString GatewayServer::buildRosterFor(Connection *c, const QList<QByteArray> &accounts) const
{
    QList<wire::RosterEntry> entries;
    const QString relay = gatewire::rosterField(relayFor(c));
    for (const QByteArray &acct : accounts) {
        const auto it = m_memberInfo.constFind(acct);
        if (it == m_memberInfo.constEnd())
            continue;   // left before the roster went out
        entries.append(wire::RosterEntry{QString::fromLatin1(it->account),
                                         gatewire::rosterField(it->address),
                                         gatewire::rosterField(it->name), relay});
    }
    return wire::buildRoster(entries, QString::fromLatin1(c->self.account));
}

void GatewayServer::enqueue(Connection *c, const QByteArray &bytes, bool relayed)
{
    if (c->doomed || bytes.isEmpty())
        return;
    c->queuedBytes += bytes.size();
    // Each message keeps a write of its own: a client that reads exactly
    // what one write brought is never handed two messages by the gateway
    // (the kernel may still join them when the client reads late).
    Outgoing o;
    o.bytes = bytes;
    o.relayed = relayed;
    c->queue.push_back(std::move(o));
    checkBacklog(c);
    pumpLater(c);
}

void GatewayServer::enqueueRosterEntry(Connection *c, const QByteArray &account)
{
    if (c->doomed)
        return;
    constexpr int kEntryEstimate = 48;
    // Entries of members that joined in a burst go out together, in one
    // roster, rather than as a burst of rosters.
    if (!c->queue.empty() && c->queue.back().roster) {
        Outgoing &tail = c->queue.back();
        if (!tail.rosterAccounts.contains(account)) {
            tail.rosterAccounts.append(account);
            c->queuedBytes += kEntryEstimate;
        }
    } else {
        Outgoing o;
        o.roster = true;
        o.rosterAccounts.append(account);
        c->queuedBytes += kEntryEstimate;
        c->queue.push_back(std::move(o));
    }
    checkBacklog(c);
    pumpLater(c);
}

void GatewayServer::checkBacklog(Connection *c)
{
    if (c->doomed)
        return;
    // What waits here, in the connection's buffer and in the kernel (whose
    // share is asked now and then, and afresh before a client is dropped).
    const qint64 own = c->queuedBytes + c->link->pendingOut();
    qint64 backlog = own + c->link->heldInKernel();
    if (backlog > m_opt.maxBacklogBytes)
        backlog = own + c->link->heldInKernel(true);
    if (backlog > m_opt.maxBacklogBytes) {
        ++m_stats.slowDropped;
        doom(c, QStringLiteral("output backlog of %1 bytes").arg(backlog));
    }
}

// What is queued for a connection is written once the events of this pass
// of the loop have all been handled: messages from several clients to one
// addressee then leave in one write.
void GatewayServer::pumpLater(Connection *c)
{
    if (c->pumpDue)
        return;
    c->pumpDue = true;
    m_due.push_back(c->id);
    if (!m_duePosted) {
        m_duePosted = true;
        QMetaObject::invokeMethod(this, [this] { pumpDue(); }, Qt::QueuedConnection);
    }
}

void GatewayServer::pumpDue()
{
    m_duePosted = false;
    std::vector<quint64> due;
    due.swap(m_due);
    for (const quint64 id : due) {
        if (Connection *c = find(id)) {
            c->pumpDue = false;
            pump(c);
        }
    }
    due.clear();
    if (m_due.empty())
        m_due.swap(due);   // keeps its room for the next pass
}

void GatewayServer::pump(Connection *c)
{
    // One write at a time, and the next only once the previous one has left
    // the socket (the connection's own buffer and the kernel's unsent
    // queue), so a client's read never ends inside a message. Messages
    // between clients go on at once: a client takes messages joined in one
    // read apart at the addressee suffix, so a stop-and-wait exchange (a
    // file block and its acknowledgement) or a burst is not slowed by any
    // fixed delay. A message only the gateway sends must begin a read of its
    // own (a client never takes one from behind another message): to a
    // client that has not spoken since the last write, it waits until
    // minGapMs have passed since that write. gapEveryMessage applies that
    // pause to every message, for clients that read exactly one message per
    // read.
    while (!c->doomed && !c->queue.empty()) {
        if (!c->link->isOpen())
            return;
        if (c->link->pendingOut() > 0)
            return;   // called again once it has all gone
        // Each write is a segment of its own (see ClientLink), so messages
        // between clients need not wait for earlier bytes to leave the
        // kernel; a message that must begin a read does.
        const bool gapped = m_opt.gapEveryMessage || !c->queue.front().relayed;
        if (gapped && c->link->unsentInKernel()) {
            // Rare (a full send window): look again shortly.
            if (!c->gapTimer->isActive())
                c->gapTimer->start(1);
            return;
        }
        if (gapped && m_opt.minGapMs > 0 && c->lastWriteMs >= 0 && !c->heardSinceWrite) {
            const qint64 elapsed = m_clock.elapsed() - c->lastWriteMs;
            if (elapsed < m_opt.minGapMs) {
                if (!c->gapTimer->isActive())
                    c->gapTimer->start(int(m_opt.minGapMs - elapsed));
                return;
            }
        }
        Outgoing o = std::move(c->queue.front());
        c->queue.pop_front();
        QByteArray bytes;
        if (o.roster) {
            c->queuedBytes -= 48 * o.rosterAccounts.size();
            bytes = toGbk(buildRosterFor(c, o.rosterAccounts));
        } else {
            c->queuedBytes -= o.bytes.size();
            bytes = std::move(o.bytes);
        }
        if (bytes.isEmpty())
            continue;
        c->lastWriteMs = m_clock.elapsed();
        c->heardSinceWrite = false;
        if (!c->link->write(bytes.constData(), bytes.size())) {
            c->link->onFailed();
            return;
        }
    }
    if (!c->doomed && c->queue.empty() && c->closeAfterFlush && c->link->isOpen()
        && c->link->pendingOut() == 0) {
        // The client waits for this close; the kernel still sends what it holds.
        c->link->close();
        onGone(c->id);
    }
}

void GatewayServer::doom(Connection *c, const QString &why)
{
    if (c->doomed)
        return;
    c->doomed = true;
    c->queue.clear();
    c->queuedBytes = 0;
    const bool quiet = why == QLatin1String("closed by the client")
        || why == QLatin1String("closed after the store") || why == QLatin1String("idle");
    log(QStringLiteral("%1: dropped (%2)").arg(c->id).arg(why), !quiet);
    const quint64 id = c->id;
    QMetaObject::invokeMethod(this, [this, id] { removeConnection(id); }, Qt::QueuedConnection);
}

void GatewayServer::removeConnection(quint64 id)
{
    Connection *c = m_conns.take(id);
    if (!c)
        return;
    c->doomed = true;
    m_stats.droppedBytes += c->framer.droppedBytes();
    if (c->role != Role::Unregistered)
        leaveRole(c, !c->superseded);
    for (const QByteArray &acct : std::as_const(c->learned)) {
        if (m_learnedConn.value(acct) == id)
            m_learnedConn.remove(acct);
    }
    ClientLink *link = c->link;
    link->onReadable = nullptr;
    link->onDrained = nullptr;
    link->onFailed = nullptr;
    c->gapTimer->stop();
    c->holdTimer->stop();
    c->idleTimer->stop();
    link->close();
    link->deleteLater();
    delete c;
}

} // namespace qv::gateway
