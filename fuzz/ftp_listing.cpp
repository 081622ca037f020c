// Folder listings from an FTP server (the service-mode download list): the
// raw LIST answer, read into entries and the listing text, must give back
// exactly the files among the entries.
#include "fuzz_input.h"
#include "protocol/ftplisting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<qv::FtpEntry> entries = qv::parseFtpList(qvfuzz::bytes(data, size));
    QStringList files;
    for (const qv::FtpEntry &e : entries) {
        if (e.name.isEmpty() || e.name.contains(u'\n') || e.name == QLatin1String("..")
            || e.name == QLatin1String("."))
            __builtin_trap();   // an entry no listing line can carry
        if (!e.folder && !e.name.endsWith(u'/'))
            files << e.name;
    }
    if (qv::ftpListingFiles(qv::ftpListingText(entries)) != files)
        __builtin_trap();   // the listing text lost or invented a file
    return 0;
}
