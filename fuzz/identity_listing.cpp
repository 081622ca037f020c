// The interface listing the identity probe reads back (Myipfile) and the
// kernel's route table text: parsed into the identity tables, which then
// choose the own address.
#include "account/identity.h"
#include "fuzz_input.h"
#include "platform/gbk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = qv::fromGbk(qvfuzz::bytes(data, size));
    qv::IdentityTables t;
    qv::parseIdentityListing(text, t);
    if (t.count < 1 || t.count > int(t.ips.size()))
        __builtin_trap();   // a count outside the tables
    qv::chooseEntryZero(t);
    qv::identityUsable(t);
    qv::defaultGateways(text);
    return 0;
}
