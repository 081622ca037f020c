// File offers from peers (FILE1): the offered name, reduced to a plain base
// name and put in the receiving folder, must never name a place outside it.
#include "protocol/wire.h"
#include "fuzz_input.h"
#include "platform/gbk.h"
#include "transfer/names.h"

#include <QDir>

namespace {

void check(const QString &offered)
{
    const QString plain = qv::plainFileName(offered);
    if (plain.isEmpty())
        return;
    if (plain.contains(u'/') || plain.contains(u'\\') || plain.contains(u':') || plain == QLatin1String(".")
        || plain == QLatin1String(".."))
        __builtin_trap();   // a separator or a folder name survived
    for (QChar c : plain)
        if (c.unicode() < 0x20)
            __builtin_trap();   // a control character survived
    const QString path = QDir::cleanPath(qv::pathInFolder(QStringLiteral("/inbox"), plain));
    if (!path.startsWith(QLatin1String("/inbox/")) || path.indexOf(u'/', 7) >= 0)
        __builtin_trap();   // the target left the folder
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray raw = qvfuzz::bytes(data, size);
    if (const auto offer = qv::wire::parseFileOffer(raw))
        check(offer->fileName);
    check(qv::fromGbk(raw));
    qv::listFilter(qv::fromGbk(raw));
    return 0;
}
