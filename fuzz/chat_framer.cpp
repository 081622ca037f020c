// The receive framing of a chat socket and of the gateway connection, with
// and without the own account known, fed the input whole and in pieces;
// every message it delivers goes through the message readers.
#include "protocol/framing.h"
#include "chat_parse.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in = qvfuzz::bytes(data, size);
    for (const QList<QByteArray> &reads : qvfuzz::deliveries(in)) {
        for (qv::wire::Via via : {qv::wire::Via::ChatSocket, qv::wire::Via::Gateway}) {
            for (const char *own : {"AB12C", ""}) {
                qv::ReceiveFramer framer(via, QString::fromLatin1(own));
                auto check = [](const QList<qv::FramedMessage> &msgs) {
                    for (const qv::FramedMessage &m : msgs) {
                        if (m.raw.isEmpty())
                            __builtin_trap();   // a message of no bytes
                        qvfuzz::parseChatMessage(m.raw, m.text);
                    }
                };
                for (const QByteArray &chunk : reads) {
                    check(framer.feed(chunk));
                    if (framer.pendingSize() > qv::ReceiveFramer::kTextHoldCap + chunk.size()
                        && framer.pendingSize() > qv::ReceiveFramer::kFilePendingCap + chunk.size())
                        __builtin_trap();   // the pending buffer outgrew its bound
                }
                check(framer.flush());
            }
        }
    }
    return 0;
}
