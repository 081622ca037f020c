// Hash-hex text as home sites send it: decoded from any text, and every
// text GBK holds comes back unchanged through encode and decode.
#include "protocol/hashhex.h"
#include "fuzz_input.h"
#include "platform/gbk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in = qvfuzz::bytes(data, size);
    qv::decodeHashHex(QString::fromLatin1(in));
    const QString text = qv::fromGbk(in);
    qv::decodeHashHex(text);
    // A text without "#", without characters GBK cannot hold and without
    // its two high single-byte characters (written as "?") survives the
    // way there and back.
    if (!text.contains(u'#') && !text.contains(QChar(0x20AC)) && !text.contains(QChar(0xF8F5))
        && qv::fromGbk(qv::toGbk(text)) == text
        && qv::decodeHashHex(qv::encodeHashHex(text)) != text)
        __builtin_trap();
    return 0;
}
