// LAN presence: the record a peer sends on a chat socket and the lines of
// the scan exchange, each line of the input through the scan reader.
#include "fuzz_input.h"
#include "platform/gbk.h"
#include "protocol/presence_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in = qvfuzz::bytes(data, size);
    const QString text = qv::fromGbk(in);
    qv::parsePresenceRecord(text);
    qv::unpackAddress(text.left(5));
    for (const QString &line : text.split(u'\n'))
        qv::parseScanLine(line);
    if (!in.isEmpty())
        qv::decodeKindCode(static_cast<unsigned char>(in.at(0)));
    return 0;
}
