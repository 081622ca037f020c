/*
 * Keeps the handler lists each engine consults. Load-time registrations collect in one static
 * vector; each DispatchTable copies and sorts that vector when built. add and remove then build a
 * new sorted vector and swap it in rather than editing the shared one. run walks the snapshot it
 * started with and stops at the first handler of the key that returns true. Inbound forwards its
 * services to the engine with its own connection and slot.
 */
#include "chat/handlers.h"

#include "chat/engine.h"

#include <algorithm>

namespace qv {

namespace {

// Handlers registered while the program loads; read-only once main runs.
std::vector<HandlerEntry> &loadTimeHandlers()
{
    // A function-local static is constructed on first use, so RegisterHandler objects in other
    // translation units can push into it whatever their initialization order.
    static std::vector<HandlerEntry> list;
    return list;
}

bool runsBefore(const HandlerEntry &a, const HandlerEntry &b)
{
    // Lower order runs first, and ties go by name: order 0 "b/x" runs before order 100 "a/y", and
    // two order-0 entries run "a/x" before "b/y".
    if (a.order != b.order)
        return a.order < b.order;
    return a.name < b.name;
}

} // namespace

RegisterHandler::RegisterHandler(HandlerKey key, const char *name, Handler handler, int order)
{
    loadTimeHandlers().push_back({key, QString::fromUtf8(name), std::move(handler), order});
}

DispatchTable::DispatchTable()
{
    auto entries = std::make_shared<std::vector<HandlerEntry>>(loadTimeHandlers());
    // The stable sort keeps registration order among entries whose order and name are both equal.
    std::stable_sort(entries->begin(), entries->end(), runsBefore);
    m_entries = std::move(entries);
}

void DispatchTable::add(HandlerKey key, const QString &name, Handler handler, int order)
{
    auto entries = std::make_shared<std::vector<HandlerEntry>>(*m_entries);
    HandlerEntry e{key, name, std::move(handler), order};
    // upper_bound places the new entry after any existing entries that compare equal, so it runs
    // after them.
    const auto at = std::upper_bound(entries->begin(), entries->end(), e, runsBefore);
    entries->insert(at, std::move(e));
    m_entries = std::move(entries);
}

void DispatchTable::remove(const QString &name)
{
    auto entries = std::make_shared<std::vector<HandlerEntry>>(*m_entries);
    // Every entry of that name goes; an unknown name leaves an identical copy.
    std::erase_if(*entries, [&](const HandlerEntry &e) { return e.name == name; });
    m_entries = std::move(entries);
}

bool DispatchTable::run(const HandlerKey &key, Inbound &in) const
{
    // A handler may add or remove handlers (or show a box that lets events
    // run): this run keeps to the list as it was when the message came.
    const std::shared_ptr<const std::vector<HandlerEntry>> entries = m_entries;
    for (const HandlerEntry &e : *entries) {
        // Entries with an empty handler are skipped, and a handler returning false lets later ones
        // try.
        if (e.key == key && e.handler && e.handler(in))
            return true;
    }
    return false;
}

bool DispatchTable::has(const HandlerKey &key) const
{
    return std::any_of(m_entries->begin(), m_entries->end(), [&](const HandlerEntry &e) { return e.key == key; });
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
    // A slot outside the table drops the line.
    if (!SlotTable::isSlot(slot))
        return;
    SlotTable &t = engine.slotTable();
    t.addLine(t.data().box[slot], lineText);
}

bool Inbound::replyExpected(const QString &purpose) const { return engine.replyExpected(connection, purpose); }

void Inbound::settleReply() const { engine.settleReply(connection); }

} // namespace qv
