// One received chat message (as GBK text and as raw bytes) through every
// reader of the dispatch and of FILE messages.
#include "chat_parse.h"
#include "fuzz_input.h"
#include "platform/gbk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray raw = qvfuzz::bytes(data, size);
    qvfuzz::parseChatMessage(raw, qv::fromGbk(raw));
    return 0;
}
