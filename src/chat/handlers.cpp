#include "chat/handlers.h"

#include "chat/engine.h"

#include <algorithm>

namespace qv {

namespace {

// Handlers registered while the program loads; read-only once main runs.
std::vector<HandlerEntry> &loadTimeHandlers()
{
    static std::vector<HandlerEntry> list;
    return list;
}

bool runsBefore(const HandlerEntry &a, const HandlerEntry &b)
{
    if (a.order != b.order)
        return a.order < b.order;
    return a.name < b.name;
}

} // namespace

RegisterHandler::RegisterHandler(HandlerKey key, const char *name, Handler handler, int order)
{
    loadTimeHandlers().push_back({key, QString::fromUtf8(name), std::move(handler), order});
}

DispatchTable::DispatchTable() : m_entries(loadTimeHandlers())
{
    std::stable_sort(m_entries.begin(), m_entries.end(), runsBefore);
}

void DispatchTable::add(HandlerKey key, const QString &name, Handler handler, int order)
{
    HandlerEntry e{key, name, std::move(handler), order};
    const auto at = std::upper_bound(m_entries.begin(), m_entries.end(), e, runsBefore);
    m_entries.insert(at, std::move(e));
}

void DispatchTable::remove(const QString &name)
{
    std::erase_if(m_entries, [&](const HandlerEntry &e) { return e.name == name; });
}

bool DispatchTable::run(const HandlerKey &key, Inbound &in) const
{
    // A handler may add or remove handlers (or show a box that lets events
    // run): work on a copy of the matching entries.
    std::vector<Handler> chain;
    for (const HandlerEntry &e : m_entries) {
        if (e.key == key)
            chain.push_back(e.handler);
    }
    for (const Handler &h : chain) {
        if (h && h(in))
            return true;
    }
    return false;
}

bool DispatchTable::has(const HandlerKey &key) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const HandlerEntry &e) { return e.key == key; });
}

// ---------------------------------------------------------------------------
// Inbound services.

QvSocket *Inbound::socket() const { return engine.connectionSocket(connection); }
Identity &Inbound::identity() const { return engine.identity(); }
SlotTable &Inbound::slotTable() const { return engine.slotTable(); }

bool Inbound::reply(const QString &t) const { return engine.replyOn(connection, t); }

bool Inbound::replyBytes(const QByteArray &bytes) const { return engine.replyBytesOn(connection, bytes); }

void Inbound::showLine(const QString &lineText) const
{
    if (!SlotTable::isSlot(slot))
        return;
    SlotTable &t = engine.slotTable();
    t.addLine(t.data().box[slot], lineText);
}

bool Inbound::replyExpected(const QString &purpose) const { return engine.replyExpected(connection, purpose); }

void Inbound::settleReply() const { engine.settleReply(connection); }

} // namespace qv
