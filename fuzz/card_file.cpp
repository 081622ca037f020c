// Greeting cards: a card file (as a peer's card ends up in kdat1 and as
// the viewer opens any file) and a card payload from a chat message, and
// the picture path they carry, which must never lead outside "pic".
#include "cards/card.h"
#include "cards/pictures.h"
#include "fuzz_input.h"
#include "platform/gbk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in = qvfuzz::bytes(data, size);
    const qv::cards::CardFile file = qv::cards::parseCardFile(in);
    qv::cards::Card card;
    qv::cards::parsePayload(qv::fromGbk(in), &card);
    for (const QString &path : {file.card.picture, card.picture}) {
        const QString full = qv::cards::picturePath(path);
        if (!full.isEmpty() && !qv::cards::pictureSuffixAllowed(full))
            __builtin_trap();   // a file that is no picture was let through
    }
    return 0;
}
