// The home site's request reader fed the input whole and in pieces, then
// told the client stopped sending; the page and headers of what it took.
#include "fuzz_input.h"
#include "homesite/request_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using qv::homesite::RequestParser;
    const QByteArray in = qvfuzz::bytes(data, size);
    RequestParser::Limits small;
    small.maxHeaderBytes = 512;
    small.maxBodyBytes = 64;
    small.maxHeaderLines = 8;
    for (const QList<QByteArray> &reads : qvfuzz::deliveries(in)) {
        for (const RequestParser::Limits &limits : {RequestParser::Limits{}, small}) {
            RequestParser p(limits);
            RequestParser::Status st = RequestParser::Status::NeedMore;
            for (const QByteArray &chunk : reads) {
                st = p.feed(chunk);
                p.bodyLengthReached();
            }
            if (st == RequestParser::Status::NeedMore)
                st = p.finish();
            if (st == RequestParser::Status::Complete) {
                const qv::homesite::Request &r = p.request();
                r.page();
                r.header("Content-Length");
                if (r.body.size() > limits.maxBodyBytes)
                    __builtin_trap();   // a body over the limit was taken
            }
        }
    }
    return 0;
}
