// Every reader of home-site answers (login, stations and publishing
// accounts, user list, friend address, find user, password change, status
// and exit reports, offline messages) fed the input whole and in pieces,
// then the server's close; the records they give through the record readers.
#include "protocol/answer_readers.h"
#include "fuzz_input.h"

namespace {

template <typename Reader>
Reader &feedAll(Reader &r, const QList<QByteArray> &reads)
{
    for (const QByteArray &chunk : reads)
        r.feed(chunk);
    r.serverClosed();
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in = qvfuzz::bytes(data, size);
    for (const QList<QByteArray> &reads : qvfuzz::deliveries(in)) {
        {
            qv::LoginAnswerReader r;
            for (const QByteArray &chunk : reads) {
                r.feed(chunk);
                for (const QString &rec : r.takeRecords())
                    qv::parseStationRecord(rec);
            }
            r.serverClosed();
            r.finished();
            for (const QString &rec : r.takeRecords())
                qv::parseStationRecord(rec);
        }
        {
            qv::RecordListReader r;
            for (const QString &rec : feedAll(r, reads).takeRecords()) {
                qv::parseStationRecord(rec);
                qv::parseCreditRecord(rec);
                qv::parseWebUserRecord(rec);
                qv::parseFoundUserRecord(rec);
            }
        }
        {
            qv::WebListReader r;
            feedAll(r, reads).records();
        }
        {
            qv::FriendAddressReader r;
            feedAll(r, reads).address();
        }
        {
            qv::FindUserReader r;
            feedAll(r, reads).result();
        }
        {
            qv::PasswordChangeReader r;
            feedAll(r, reads).result();
        }
        {
            qv::StatusReportReader r;
            feedAll(r, reads).finished();
        }
        {
            qv::ExitReportReader r;
            feedAll(r, reads).finished();
        }
        {
            qv::MessageLeaveReader r;
            feedAll(r, reads).result();
        }
        {
            qv::MessageCollectReader r;
            feedAll(r, reads).messages();
        }
    }
    return 0;
}
