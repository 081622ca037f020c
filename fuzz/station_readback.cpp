// Friend data read back from a game station: the reply collected from its
// chunks as they arrive, then split into friend records and page lines.
#include "account/readback.h"
#include "fuzz_input.h"
#include "platform/gbk.h"

#include <QStringDecoder>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (const QList<QByteArray> &chunks : qvfuzz::deliveries(qvfuzz::bytes(data, size))) {
        QStringDecoder gbk("GBK");
        qv::ReadBackCollector collector;
        for (const QByteArray &chunk : chunks) {
            if (collector.push(gbk.decode(chunk)) != qv::ReadBackCollector::State::Complete)
                continue;
            const qv::ReadBackReply reply = qv::parseReadBack(collector.take());
            for (const qv::ReadBackFriend &f : reply.friends)
                if (f.account.size() > 5 || f.fields.size() != 7)
                    __builtin_trap();   // a record that does not fit its row
            for (const QString &line : reply.pageLines)
                if (line.contains(u'\n') || line.contains(u'^'))
                    __builtin_trap();   // a page line that is not one line
        }
    }
    return 0;
}
