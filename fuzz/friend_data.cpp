// Friend-data text (imported from a file or pasted from a mail): read as the
// import window reads it; every friend read, written out again and read back,
// must come back as its line fields, and no field may spoil its line.
#include "friends/frienddata.h"
#include "fuzz_input.h"
#include "platform/gbk.h"

namespace {

qv::FriendFields asWritten(const qv::FriendFields &f)
{
    return {qv::friendLineField(f.zh), qv::friendLineField(f.yhm), qv::friendLineField(f.nl),
            qv::friendLineField(f.xcw), qv::friendLineField(f.dh),  qv::friendLineField(f.lx),
            qv::friendLineField(f.lp), qv::friendLineField(f.dz)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = qv::fromGbk(qvfuzz::bytes(data, size));
    const auto read = qv::parseFriendData(text);
    if (!read)
        return 0;
    QList<qv::FriendFields> expected;
    for (const qv::FriendFields &f : *read) {
        const QString line = qv::friendLine(f);
        if (line.contains(u'\r') || line.contains(u'\n') || line.count(u'^') != 7)
            __builtin_trap();   // a value broke out of its field or line
        // A friend without an account is no friend line once written.
        if (!qv::friendLineField(f.zh).isEmpty())
            expected << asWritten(f);
    }
    const auto again = qv::parseFriendData(qv::friendDataText(*read));
    if (!again || *again != expected)
        __builtin_trap();   // written friends did not read back as written
    return 0;
}
