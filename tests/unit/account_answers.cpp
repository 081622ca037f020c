// Answer readers of the home-site pages, fed in chunks split at every border.
#include "protocol/answer_readers.h"
#include "platform/gbk.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qv;

namespace {

// Every answer below is this header plus a body whose real length is not the declared 99. The
// readers still finish on shorter bodies, so they go by the body's markers, not by Content-Length.
const QByteArray kHead("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=GBK\r\nContent-Length: 99\r\n\r\n");

// Feeds the answer as two chunks split at every position, and as one
// chunk per byte, and checks the reader each time.
template <typename Reader>
void forEverySplit(const QByteArray &answer, const std::function<void(Reader &, const char *)> &check,
                   bool closeAtEnd = true)
{
    // The cut runs from 0 to size inclusive, so the cases where the first chunk or the second
    // chunk is empty are both covered. Each cut gets a fresh reader, so no state carries over from
    // one split to the next.
    for (qsizetype cut = 0; cut <= answer.size(); ++cut) {
        Reader r;
        // left(cut) followed by mid(cut) rebuilds the answer exactly. For a 10-byte answer and cut
        // 3, the chunks are bytes 0..2 and 3..9.
        r.feed(answer.left(cut));
        r.feed(answer.mid(cut));
        // Callers pass false for readers that must finish from the bytes alone, without the server
        // closing.
        if (closeAtEnd)
            r.serverClosed();
        // The label is a temporary string that lives only until check returns, so check may stream
        // it but must not keep the pointer.
        check(r, ("cut at " + std::to_string(cut)).c_str());
    }
    // Feeding one byte at a time puts a border inside every marker and every record at once, all
    // in a single reader.
    Reader r;
    for (char b : answer)
        r.feed(QByteArray(1, b));
    if (closeAtEnd)
        r.serverClosed();
    check(r, "byte by byte");
}

} // namespace

TEST(AnswerRecords, StationRecord)
{
    // The record reads account ":" address ";" name ";" location ";" count "*", and anything after
    // "*" ("x" here) is ignored. Name and location are hash-hex decoded, and the count stays text.
    auto r = parseStationRecord(QStringLiteral("ST001:10.0.0.5;#CD#F8#B0#C9One;#B1#B1#BE#A9;7*x"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->account, "ST001");
    EXPECT_EQ(r->address, "10.0.0.5");
    EXPECT_EQ(r->name, QStringLiteral("网吧One"));
    EXPECT_EQ(r->location, QStringLiteral("北京"));
    EXPECT_EQ(r->count, "7");
    // A record without the closing "*" is refused even when every field is present.
    EXPECT_FALSE(parseStationRecord("ST001:10.0.0.5;name;place;7"));    // no "*"
    EXPECT_FALSE(parseStationRecord("ST001:10.0.0.5;name"));
    EXPECT_FALSE(parseStationRecord("ST0"));
}

TEST(AnswerRecords, CreditAndUserRecords)
{
    // Everything between ":" and "*" becomes the name, so the account repeated in the name text is
    // kept.
    auto c = parseCreditRecord(QStringLiteral("AB12C:#D5#C5AB12C*"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->account, "AB12C");
    EXPECT_EQ(c->name, QStringLiteral("张AB12C"));
    EXPECT_FALSE(parseCreditRecord("AB12C:name"));

    struct Case {
        QString rec;
        bool web; // c.asp (name to the last ";") or FZH1 (name to the next ";")
        bool ok;
        QString account, address, name, relay;
    };
    const Case cases[] = {
        {"AB12C192.168.0.7;#D5#C5;", true, true, "AB12C", "192.168.0.7", QStringLiteral("张"), ""},
        {"AB12C1.2.3.4;a;b;9.9.9.9", true, true, "AB12C", "1.2.3.4", "a;b", "9.9.9.9"},
        {"AB12C1.2.3.4", true, false, "", "", "", ""},
        {"AB12C1.2.3.4;a;b;9.9.9.9", false, true, "AB12C", "1.2.3.4", "a", "b;9.9.9.9"},
        {"AB12C1.2.3.4;#D5#C5;5.6.7.8", false, true, "AB12C", "1.2.3.4", QStringLiteral("张"), "5.6.7.8"},
        {"AB1", false, false, "", "", "", ""},
    };
    for (const Case &k : cases) {
        auto r = k.web ? parseWebUserRecord(k.rec) : parseFoundUserRecord(k.rec);
        // ASSERT stops the whole test at the first case whose accept/refuse outcome is wrong, so
        // field checks never run on a null result.
        ASSERT_EQ(bool(r), k.ok) << k.rec.toStdString();
        if (!r)
            continue;
        EXPECT_EQ(r->account, k.account);
        EXPECT_EQ(r->address, k.address);
        EXPECT_EQ(r->name, k.name);
        EXPECT_EQ(r->relay, k.relay);
    }
}

TEST(AnswerReaders, LoginAcceptedRecordsAcrossChunks)
{
    // "!LOG" is the acceptance marker, and each "^" closes the record before it. The first
    // record's name is hash-hex text.
    const QByteArray answer = kHead + "!LOG^ST001:10.0.0.5;#CD#F8;#B1#B1;3*^ST002:10.0.0.6;b;c;0*^";
    forEverySplit<LoginAnswerReader>(answer, [](LoginAnswerReader &r, const char *where) {
        ASSERT_EQ(r.result(), LoginAnswerReader::Result::Accepted) << where;
        EXPECT_TRUE(r.finished()) << where;
        const QStringList recs = r.takeRecords();
        ASSERT_EQ(recs.size(), 2) << where;
        EXPECT_EQ(parseStationRecord(recs.at(0))->name, QStringLiteral("网")) << where;
        EXPECT_EQ(parseStationRecord(recs.at(1))->account, "ST002") << where;
    });
}

TEST(AnswerReaders, LoginRecordsBeforeMarkerAndRecordsAsTheyComplete)
{
    LoginAnswerReader r;
    // One complete record arrives, then the start of a second ("ST0"), all before the marker.
    r.feed(kHead + "^ST001:1.1.1.1;a;b;1*^ST0");
    EXPECT_EQ(r.result(), LoginAnswerReader::Result::Waiting);
    // Records that arrive before the acceptance marker are held back, not handed out.
    EXPECT_TRUE(r.takeRecords().isEmpty());
    r.feed("02:2.2.2.2;a;b;2*^!L");
    // The marker was split as "!L" + "OG" across feeds and is still recognised.
    r.feed("OG");
    EXPECT_EQ(r.result(), LoginAnswerReader::Result::Accepted);
    // Once accepted, both records that arrived before the marker are released together.
    EXPECT_EQ(r.takeRecords().size(), 2);
    // Acceptance alone does not finish the reader; it keeps collecting records until the server
    // closes.
    EXPECT_FALSE(r.finished());
    r.feed("^ST003:3.3.3.3;a;b;3*^ST004:4.4");
    // Only the "^"-terminated record is returned; "ST004:4.4" stays pending.
    EXPECT_EQ(r.takeRecords(), QStringList{"ST003:3.3.3.3;a;b;3*"});
    r.serverClosed();
    EXPECT_TRUE(r.finished());
    // Closing finishes the reader but drops the unterminated record instead of emitting it.
    EXPECT_TRUE(r.takeRecords().isEmpty()); // the last record had no closing "^"
}

TEST(AnswerReaders, LoginRefused)
{
    forEverySplit<LoginAnswerReader>(kHead + "!LNO", [](LoginAnswerReader &r, const char *where) {
        EXPECT_EQ(r.result(), LoginAnswerReader::Result::Refused) << where;
        EXPECT_TRUE(r.finished()) << where;
        EXPECT_TRUE(r.takeRecords().isEmpty()) << where;
    });
    LoginAnswerReader r;
    // A header with no body followed by a close leaves the result Waiting, so silence is never
    // read as a refusal.
    r.feed(kHead);
    r.serverClosed();
    EXPECT_EQ(r.result(), LoginAnswerReader::Result::Waiting); // closed without an answer
}

TEST(AnswerReaders, StationAndCreditLists)
{
    const QByteArray stations = kHead + "^ST001:1.1.1.1;a;b;1*^ST002:2.2.2.2;#D6#D0;b;2*^";
    const QStringList all{"ST001:1.1.1.1;a;b;1*", "ST002:2.2.2.2;#D6#D0;b;2*"};
    for (qsizetype cut = 0; cut <= stations.size(); ++cut) {
        RecordListReader r;
        r.feed(stations.left(cut));
        // Whether the list ended is sampled after the first chunk only; the second chunk is then
        // fed to a reader that may already be finished.
        const bool endedEarly = r.finished();
        r.feed(stations.mid(cut));
        r.serverClosed();
        EXPECT_TRUE(r.finished()) << cut;
        const QStringList recs = r.takeRecords();
        // A first chunk that ends in "^" ends the list there (the job closes
        // its socket); every other border keeps every record.
        EXPECT_EQ(endedEarly, cut > 0 && stations.at(cut - 1) == '^') << cut;
        if (endedEarly)
            EXPECT_EQ(recs, all.mid(0, stations.left(cut).count('^') - 1)) << cut;
        else
            EXPECT_EQ(recs, all) << cut;
    }
    EXPECT_EQ(parseStationRecord(all.at(1))->name, QStringLiteral("中"));
    // A chunk ending in "^" ends the list even before the server closes.
    RecordListReader r;
    // Credit records pass through the same reader; the trailing "^" finishes it without a close.
    r.feed(kHead + "^AB12C:#D5#C5AB12C*^");
    EXPECT_TRUE(r.finished());
    EXPECT_EQ(parseCreditRecord(r.takeRecords().value(0))->name, QStringLiteral("张AB12C"));
    RecordListReader empty;
    // A lone "^" finishes the list with no records.
    empty.feed(kHead + "^");
    EXPECT_TRUE(empty.finished());
    EXPECT_TRUE(empty.takeRecords().isEmpty());
}

TEST(AnswerReaders, WebListEndMarkerSplit)
{
    // The first record ends in ";", so its relay is empty. The second record's name keeps its
    // inner ";" because the web rule ends the name at the last ";".
    const QByteArray answer = kHead + "^AB12C192.168.0.7;#D5#C5;^CD34E10.0.0.2;x;y;8.8.8.8^!E!ND";
    forEverySplit<WebListReader>(answer, [](WebListReader &r, const char *where) {
        ASSERT_TRUE(r.finished()) << where;
        ASSERT_EQ(r.records().size(), 2) << where;
        EXPECT_EQ(r.records().at(0).name, QStringLiteral("张")) << where;
        EXPECT_EQ(r.records().at(0).relay, "") << where;
        EXPECT_EQ(r.records().at(1).name, "x;y") << where;
        EXPECT_EQ(r.records().at(1).relay, "8.8.8.8") << where;
    });
    WebListReader r;
    // "!E!N" is one byte short of the end marker, so the reader stays open.
    r.feed(kHead + "^AB12C1.2.3.4;a;^!E!N");
    EXPECT_FALSE(r.finished());
    r.feed("D");
    EXPECT_TRUE(r.finished());
    WebListReader none;
    none.feed(kHead + "^!E!ND");
    EXPECT_TRUE(none.finished());
    EXPECT_TRUE(none.records().isEmpty());
    WebListReader bad;
    // A record that fails to parse is skipped and counted in malformed(); it does not end the
    // list.
    bad.feed(kHead + "^garbage^AB12C1.2.3.4;a;^!E!ND");
    EXPECT_EQ(bad.records().size(), 1);
    EXPECT_EQ(bad.malformed(), 1);
}

TEST(AnswerReaders, FriendAddress)
{
    // The answer is "^" address "^" relay "^".
    forEverySplit<FriendAddressReader>(kHead + "^10.0.0.9^8.8.8.8^", [](FriendAddressReader &r, const char *where) {
        ASSERT_TRUE(r.finished()) << where;
        EXPECT_EQ(r.address(), "10.0.0.9") << where;
        EXPECT_EQ(r.relay(), "8.8.8.8") << where;
    });
    FriendAddressReader off;
    // Two carets are not enough; the third one finishes the reader even though both fields are
    // empty.
    off.feed(kHead + "^^");
    EXPECT_FALSE(off.finished());
    off.feed("^");
    EXPECT_TRUE(off.finished());
    EXPECT_EQ(off.address(), "");
    EXPECT_EQ(off.relay(), "");
}

TEST(AnswerReaders, FindUser)
{
    forEverySplit<FindUserReader>(kHead + "^AB12C10.0.0.9;#D5#C5;8.8.8.8^", [](FindUserReader &r, const char *where) {
        ASSERT_EQ(r.result(), FindUserReader::Result::Found) << where;
        EXPECT_EQ(r.user().account, "AB12C") << where;
        EXPECT_EQ(r.user().address, "10.0.0.9") << where;
        EXPECT_EQ(r.user().name, QStringLiteral("张")) << where;
        EXPECT_EQ(r.user().relay, "8.8.8.8") << where;
    });
    // An empty record between the carets reads as NotOnLine.
    forEverySplit<FindUserReader>(kHead + "^^", [](FindUserReader &r, const char *where) {
        EXPECT_EQ(r.result(), FindUserReader::Result::NotOnLine) << where;
    });
}

TEST(AnswerReaders, ShortMarkers)
{
    forEverySplit<PasswordChangeReader>(kHead + "!OG", [](PasswordChangeReader &r, const char *w) {
        EXPECT_EQ(r.result(), PasswordChangeReader::Result::Changed) << w;
    });
    forEverySplit<PasswordChangeReader>(kHead + "!NO", [](PasswordChangeReader &r, const char *w) {
        EXPECT_EQ(r.result(), PasswordChangeReader::Result::Refused) << w;
    });
    // Status and exit reports are checked without a close, so "LOG" and "OUT" alone must finish
    // them.
    forEverySplit<StatusReportReader>(kHead + "LOG", [](StatusReportReader &r, const char *w) {
        EXPECT_TRUE(r.finished()) << w;
    }, false);
    forEverySplit<ExitReportReader>(kHead + "OUT", [](ExitReportReader &r, const char *w) {
        EXPECT_TRUE(r.finished()) << w;
    }, false);
    forEverySplit<MessageLeaveReader>(kHead + "^OK", [](MessageLeaveReader &r, const char *w) {
        EXPECT_EQ(r.result(), MessageLeaveReader::Result::Stored) << w;
    });
    forEverySplit<MessageLeaveReader>(kHead + "^NO", [](MessageLeaveReader &r, const char *w) {
        EXPECT_EQ(r.result(), MessageLeaveReader::Result::NoAccount) << w;
    });

    StatusReportReader s;
    // An unexpected body does not finish the status reader.
    s.feed(kHead + "ERR");
    EXPECT_FALSE(s.finished());
    ExitReportReader e1;
    e1.feed(kHead);
    EXPECT_FALSE(e1.finished());
    e1.feed(QByteArray());
    // After the header, feeding an empty chunk finishes the exit reader.
    EXPECT_TRUE(e1.finished()); // an empty chunk
    ExitReportReader e2;
    e2.feed(kHead);
    // A server close finishes the exit reader too.
    e2.serverClosed();
    EXPECT_TRUE(e2.finished());
}

TEST(AnswerReaders, CollectMessages)
{
    // The message body follows "<HTML>" in GBK, and each "^^" becomes CRLF. "^\\" ends the answer.
    // Splitting at every byte also cuts inside the two-byte GBK characters.
    const QByteArray answer = kHead + "<HTML>" + toGbk(QStringLiteral("第一行^^line two^^")) + "^\\";
    forEverySplit<MessageCollectReader>(answer, [](MessageCollectReader &r, const char *where) {
        ASSERT_EQ(r.result(), MessageCollectReader::Result::Messages) << where;
        EXPECT_EQ(r.messages(), QStringLiteral("第一行\r\nline two\r\n")) << where;
    });
    // "^/" instead of "^\\" means there are no messages.
    forEverySplit<MessageCollectReader>(kHead + "^/", [](MessageCollectReader &r, const char *where) {
        EXPECT_EQ(r.result(), MessageCollectReader::Result::None) << where;
    });
}

TEST(AnswerReaders, CaretSplitter)
{
    CaretRecordSplitter s;
    // Text before the first "^" is discarded.
    EXPECT_TRUE(s.push("junk").isEmpty());
    // "more" is dropped at the first caret, and "a" is held as pending.
    EXPECT_TRUE(s.push("more^a").isEmpty());
    // The held "a" joins "b" to give "ab". "^^" yields an empty record, and nothing is left
    // pending after the trailing caret.
    EXPECT_EQ(s.push("b^c^^"), (QStringList{"ab", "c", ""}));
    EXPECT_EQ(s.pending(), "");
    EXPECT_EQ(s.push("tail"), QStringList());
    // Text without a caret is returned by pending() and not emitted as a record.
    EXPECT_EQ(s.pending(), "tail");
}
