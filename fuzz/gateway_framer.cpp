// The gateway's reader of a client's byte stream: the framer fed the input
// whole and in pieces (held messages taken as the grace time would), and
// every message through the gateway's routing and store readers.
#include "protocol/gateway_wire.h"
#include "protocol/wire.h"
#include "fuzz_input.h"
#include "gateway/framer.h"
#include "platform/gbk.h"

namespace {

void readMessage(qv::gateway::MessageKind kind, const QByteArray &msg)
{
    if (msg.isEmpty())
        __builtin_trap();   // a message of no bytes
    qv::gatewire::addresseeOf(msg);
    qv::gatewire::headSenderOf(msg);
    qv::gatewire::isStationNotice(msg);
    if (const auto store = qv::gatewire::parseStoreMessage(msg))
        qv::gatewire::storedLines(store->body);
    qv::gatewire::parseReadRequest(msg);
    if (kind == qv::gateway::MessageKind::Registration)
        qv::wire::parseRegistration(qv::fromGbk(msg));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using qv::gateway::ClientStreamFramer;
    const QByteArray in = qvfuzz::bytes(data, size);
    const auto known = [](const QByteArray &account) { return account == "AB12C" || account == "CD34E"; };
    for (const QList<QByteArray> &reads : qvfuzz::deliveries(in)) {
        ClientStreamFramer framer;
        auto drain = [&](bool flushHeld) {
            for (;;) {
                const ClientStreamFramer::Result r = framer.take(known, flushHeld);
                if (r.status != ClientStreamFramer::Status::Message)
                    return;
                readMessage(r.kind, r.message);
            }
        };
        for (const QByteArray &chunk : reads) {
            framer.append(chunk);
            drain(false);
        }
        drain(true);
    }
    return 0;
}
