/*
 * Records each line a chat box shows into an encrypted history store while the account's key is
 * open. One Client is made per chat engine as its child, named so that of(engine) finds it, and
 * kept in a process-wide list so that of(identity) can reach it from a hook that knows only the
 * identity. logIn locks the store, unlocks it with the password and prunes it. The slot table's
 * lineAdded signal then drives record, which maps the box to a slot, builds a Line with its route,
 * appends it and prunes again after every kCheckEvery written lines.
 */
#include "history/client.h"

#include "chat/engine.h"
#include "platform/msgbox.h"
#include "platform/socket.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSettings>

namespace qv::history {

namespace {
// The name of(engine) looks up among the engine's direct children; the constructor sets it on each
// Client.
constexpr auto kObjectName = "qv-history";
// Bounds are checked on log-in and after this many lines.
constexpr int kCheckEvery = 500;

// Every live client, for the password hook that knows only the identity.
QList<Client *> &clients()
{
    // A function-local static, built on first use; the constructor adds and the destructor
    // removes, so of(identity) only sees live clients.
    static QList<Client *> all;
    return all;
}
}

Options Options::fromSettingsFile(const QString &iniPath)
{
    Options o;
    QSettings ini(iniPath, QSettings::IniFormat);
    o.enabled = ini.value(QStringLiteral("history/enabled"), o.enabled).toBool();
    o.keepDays = ini.value(QStringLiteral("history/keepDays"), o.keepDays).toInt();
    // The setting is in megabytes and may be fractional, so 1.5 gives 1572864 bytes; the default
    // is derived back from o.maxBytes (64 MiB gives 64.0).
    o.maxBytes = qint64(ini.value(QStringLiteral("history/maxMegabytes"), double(o.maxBytes) / (1024 * 1024)).toDouble()
                        * 1024 * 1024);
    return o;
}

// The engine is the QObject parent, so the client is deleted with the engine.
Client::Client(ChatEngine &engine, const QString &storePath, Options options)
    : QObject(&engine), m_engine(engine), m_options(options), m_store(storePath)
{
    setObjectName(QLatin1String(kObjectName));
    clients().append(this);
    connect(&engine.slotTable(), &SlotTable::lineAdded, this, &Client::record);
    // The key goes before the process ends, not only when the engine does.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { m_store.lock(); });
}

Client::~Client()
{
    clients().removeOne(this);
}

Client *Client::of(const Identity &identity)
{
    // Compares addresses, not values, so only the engine's own Identity object matches.
    for (Client *c : clients())
        if (&c->m_engine.identity() == &identity)
            return c;
    return nullptr;
}

Client *Client::of(ChatEngine &engine)
{
    return engine.findChild<Client *>(QLatin1String(kObjectName), Qt::FindDirectChildrenOnly);
}

QString Client::refusedText()
{
    return QStringLiteral("聊天记录打不开：密码与记录所用的密码不符（可能在别的机器上改过密码）。本次登录不记录聊天。");
}

Unlock Client::logIn(const QString &account, const QString &password, KdfCost cost)
{
    // Locking first drops the previous account's key and cached lines, even when history is off or
    // the unlock below fails.
    m_store.lock();
    if (!m_options.enabled)
        return Unlock::Unavailable;
    const Unlock r = m_store.unlock(account, password, cost);
    // Refused leaves the store locked, so record returns early for the rest of this log-in.
    if (r == Unlock::Refused)
        msgOk(refusedText());
    // Pruning runs only when the key opened or was just created.
    if (m_store.unlocked())
        m_store.prune(m_options.keepDays, m_options.maxBytes, QDateTime::currentMSecsSinceEpoch());
    return r;
}

void Client::passwordChanged(const QString &newPassword)
{
    // Does nothing while locked; the result of re-wrapping is not used here.
    if (m_store.unlocked())
        m_store.changePassword(newPassword);
}

// How the partner's lines travel, seen from this machine: straight from
// the partner's address, through the own station's gateway, or through
// another station's.
QString Client::routeOf(int slot) const
{
    const SlotData &d = m_engine.slotTable().data();
    const QString &relay = d.relay[slot];
    QvSocket *sock = m_engine.connectionSocket(d.socket[slot]);
    // "GIP" names the own gateway; any other non-empty relay is used as is; otherwise the socket's
    // remote host. With no relay and a socket whose host equals the partner's address, the route
    // is "direct".
    const QString via = relay == QLatin1String("GIP") ? m_engine.identity().gatewayIp
                        : !relay.isEmpty()             ? relay
                        : sock                         ? sock->remoteHost()
                                                       : QString();
    // An empty via, with no relay and no socket, also counts as direct.
    if (via.isEmpty() || via == d.peerIp[slot])
        return QStringLiteral("direct");
    if (via == m_engine.identity().gatewayIp)
        return QStringLiteral("own station");
    return QStringLiteral("foreign station");
}

void Client::record(int box, const QString &text, bool incoming)
{
    if (!m_options.enabled || !m_store.unlocked())
        return;
    const SlotData &d = m_engine.slotTable().data();
    int slot = 0;
    // Slots run from 1 to kSlotCount, so 0 means no slot shows this box; the loop stops at the
    // first match.
    for (int n = 1; n <= kSlotCount && slot == 0; ++n)
        if (d.box[n] == box)
            slot = n;
    if (slot == 0 || d.peerAccount[slot].isEmpty())
        return;
    Line line{QDateTime::currentMSecsSinceEpoch(), m_store.account(), d.peerAccount[slot], d.peerName[slot],
              incoming ? Direction::In : Direction::Out, routeOf(slot), text};
    // A failed write emits nothing and does not count toward the next prune.
    if (!m_store.append(line))
        return;
    emit lineWritten(line);
    if (++m_sinceCheck >= kCheckEvery) {
        m_sinceCheck = 0;
        // The line's own time serves as now for the age limit.
        m_store.prune(m_options.keepDays, m_options.maxBytes, line.atMs);
    }
}

} // namespace qv::history
