/*
 * Parses home-site answers: the record parsers split one record's text into fields at fixed
 * offsets and ";" or "*" separators, decoding names from hash-hex, and the readers collect an
 * answer chunk by chunk. AnswerReader::feed decodes GBK bytes and passes the text to feedText,
 * which appends it to m_text before calling the subclass's onChunk, so each onChunk can search the
 * whole text so far. Most readers move once from waiting to a final state and then ignore later
 * chunks. CaretRecordSplitter keeps the unfinished text between pushes, so a record cut at a chunk
 * border still comes out whole.
 */
#include "protocol/answer_readers.h"

#include "protocol/hashhex.h"

namespace qv {

// ---- Records ---------------------------------------------------------------

std::optional<StationRecord> parseStationRecord(const QString &record)
{
    // The account is the first five characters, and the character at index 5 is a separator that
    // is skipped. The first ";" is searched from index 6, and the address runs up to it.
    if (record.size() < 6)
        return std::nullopt;
    StationRecord r;
    r.account = record.left(5);
    const qsizetype s1 = record.indexOf(u';', 6);
    if (s1 < 0)
        return std::nullopt;
    const qsizetype s2 = record.indexOf(u';', s1 + 1);
    if (s2 < 0)
        return std::nullopt;
    const qsizetype s3 = record.indexOf(u';', s2 + 1);
    if (s3 < 0)
        return std::nullopt;
    // A record without a "*" after the count is rejected, so a record cut before its star gives
    // nullopt rather than a partial count.
    const qsizetype star = record.indexOf(u'*', s3 + 1);
    if (star < 0)
        return std::nullopt;
    r.address = record.mid(6, s1 - 6);
    r.name = decodeHashHex(record.mid(s1 + 1, s2 - s1 - 1));
    r.location = decodeHashHex(record.mid(s2 + 1, s3 - s2 - 1));
    r.count = record.mid(s3 + 1, star - s3 - 1);
    return r;
}

std::optional<CreditRecord> parseCreditRecord(const QString &record)
{
    if (record.size() < 6)
        return std::nullopt;
    // The name runs from index 6 to the first "*"; anything after the star is ignored.
    const qsizetype star = record.indexOf(u'*', 6);
    if (star < 0)
        return std::nullopt;
    return CreditRecord{record.left(5), decodeHashHex(record.mid(6, star - 6))};
}

std::optional<UserRecord> parseWebUserRecord(const QString &record)
{
    // Unlike station records there is no separator character: the address starts right at index 5.
    if (record.size() < 5)
        return std::nullopt;
    const qsizetype first = record.indexOf(u';', 5);
    if (first < 0)
        return std::nullopt;
    const qsizetype last = record.lastIndexOf(u';');
    UserRecord r;
    r.account = record.left(5);
    r.address = record.mid(5, first - 5);
    if (last > first)
        r.name = decodeHashHex(record.mid(first + 1, last - first - 1));
    r.relay = record.mid(last + 1);
    return r;
}

std::optional<UserRecord> parseFoundUserRecord(const QString &record)
{
    if (record.size() < 5)
        return std::nullopt;
    UserRecord r;
    r.account = record.left(5);
    // A missing ";" ends the record early instead of failing. Only a record shorter than five
    // characters is rejected, so "ABCDE9.9" gives address "9.9" with an empty name and relay.
    const qsizetype first = record.indexOf(u';', 5);
    if (first < 0) {
        r.address = record.mid(5);
        return r;
    }
    r.address = record.mid(5, first - 5);
    const qsizetype second = record.indexOf(u';', first + 1);
    if (second < 0) {
        r.name = decodeHashHex(record.mid(first + 1));
        return r;
    }
    r.name = decodeHashHex(record.mid(first + 1, second - first - 1));
    r.relay = record.mid(second + 1);
    return r;
}

QStringList CaretRecordSplitter::push(const QString &text)
{
    QStringList out;
    m_rest += text;
    // Text before the first "^" (headers included) is discarded. m_started then stays true until
    // clear().
    if (!m_started) {
        const qsizetype first = m_rest.indexOf(u'^');
        if (first < 0) {
            m_rest.clear(); // nothing before the first "^" is ever read
            return out;
        }
        m_rest.remove(0, first + 1);
        m_started = true;
    }
    qsizetype from = 0;
    for (;;) {
        const qsizetype next = m_rest.indexOf(u'^', from);
        if (next < 0)
            break;
        out << m_rest.mid(from, next - from);
        from = next + 1;
    }
    // Only the text after the last "^" is kept. Pushing "x^a^b" returns {"a"} and leaves "b"
    // pending; a later push of "^" returns {"b"}.
    m_rest.remove(0, from);
    return out;
}

void CaretRecordSplitter::clear()
{
    m_rest.clear();
    m_started = false;
}

// ---- Readers ---------------------------------------------------------------

void AnswerReader::feed(const QByteArray &chunk)
{
    const QString text = m_decoder.decode(chunk);
    if (text.isEmpty() && !chunk.isEmpty())
        return; // only the first byte of a double-byte character: held for the next chunk
    feedText(text);
}

void AnswerReader::feedText(const QString &chunk)
{
    // m_text is never trimmed, so a marker split across two chunks is still found by the readers'
    // searches.
    m_text += chunk;
    onChunk(chunk);
}

void AnswerReader::serverClosed()
{
    // Makes onClosed run at most once, however often serverClosed is called.
    if (m_closed)
        return;
    m_closed = true;
    onClosed();
}

void LoginAnswerReader::onChunk(const QString &chunk)
{
    switch (m_result) {
    case Result::Waiting:
        // "!LNO" is tested first, so a text holding both markers counts as refused.
        if (m_text.contains(QLatin1String("!LNO"))) {
            m_result = Result::Refused;
        } else if (m_text.contains(QLatin1String("!LOG"))) {
            m_result = Result::Accepted;
            // Records may stand before the marker and after it; the marker
            // itself is no part of a record.
            QString text = m_text;
            // Only the first "!LOG" is removed. The whole text so far goes through the splitter
            // once; after that only new chunks are pushed, so no text is split twice.
            text.remove(text.indexOf(QLatin1String("!LOG")), 4);
            addRecords(m_split.push(text));
        }
        break;
    case Result::Accepted:
        addRecords(m_split.push(chunk));
        break;
    case Result::Refused:
        break;
    }
}

void LoginAnswerReader::addRecords(const QStringList &records)
{
    // Empty records, such as those from "^^", are skipped.
    for (const QString &r : records)
        if (!r.isEmpty())
            m_records << r;
}

QStringList LoginAnswerReader::takeRecords()
{
    QStringList r;
    r.swap(m_records);
    return r;
}

bool LoginAnswerReader::finished() const
{
    return m_result == Result::Refused || (m_result == Result::Accepted && m_closed);
}

void RecordListReader::onChunk(const QString &chunk)
{
    if (m_finished)
        return;
    m_records += m_split.push(chunk);
    // Only this chunk is tested, so a closing "^" followed by other text in the same chunk does
    // not finish the list; onClosed does.
    if (chunk.endsWith(u'^'))
        m_finished = true;
}

QStringList RecordListReader::takeRecords()
{
    QStringList r;
    r.swap(m_records);
    return r;
}

void WebListReader::onChunk(const QString &)
{
    if (m_finished || !m_text.contains(QLatin1String("!E!ND")))
        return;
    m_finished = true;
    // For "h^A^B^!E!ND" the parts are "h", "A", "B" and "!E!ND", so only A and B are parsed.
    // Records arriving in later chunks are ignored.
    const QStringList parts = m_text.split(u'^');
    // parts[0] is before the first "^"; the last part is after the last "^".
    for (qsizetype i = 1; i + 1 < parts.size(); ++i) {
        if (auto r = parseWebUserRecord(parts.at(i)))
            m_users << *r;
        else
            ++m_malformed;
    }
}

void FriendAddressReader::onChunk(const QString &)
{
    if (m_finished || m_text.count(u'^') < 3)
        return;
    m_finished = true;
    const qsizetype a = m_text.indexOf(u'^');
    const qsizetype b = m_text.indexOf(u'^', a + 1);
    const qsizetype c = m_text.indexOf(u'^', b + 1);
    m_address = m_text.mid(a + 1, b - a - 1);
    m_relay = m_text.mid(b + 1, c - b - 1);
}

void FindUserReader::onChunk(const QString &)
{
    if (m_result != Result::Waiting)
        return;
    // "^^" anywhere, headers included, decides the answer before any record is taken, so an empty
    // record never reaches the parser.
    if (m_text.contains(QLatin1String("^^"))) {
        m_result = Result::NotOnLine;
        return;
    }
    const qsizetype a = m_text.indexOf(u'^');
    if (a < 0)
        return;
    const qsizetype b = m_text.indexOf(u'^', a + 1);
    if (b < 0)
        return;
    if (auto r = parseFoundUserRecord(m_text.mid(a + 1, b - a - 1))) {
        m_user = *r;
        m_result = Result::Found;
    } else {
        m_result = Result::NotOnLine; // a record too short to hold an account
    }
}

void PasswordChangeReader::onChunk(const QString &)
{
    if (m_result != Result::Waiting)
        return;
    // "!OG" is tested first, so it wins when both markers appear.
    if (m_text.contains(QLatin1String("!OG")))
        m_result = Result::Changed;
    else if (m_text.contains(QLatin1String("!NO")))
        m_result = Result::Refused;
}

void StatusReportReader::onChunk(const QString &)
{
    if (!m_finished && m_text.contains(QLatin1String("LOG")))
        m_finished = true;
}

void ExitReportReader::onChunk(const QString &chunk)
{
    // A call of feedText with an empty string ends the report as well.
    if (!m_finished && (chunk.isEmpty() || m_text.contains(QLatin1String("OUT"))))
        m_finished = true;
}

void MessageLeaveReader::onChunk(const QString &)
{
    if (m_result != Result::Waiting)
        return;
    if (m_text.contains(QLatin1String("^OK")))
        m_result = Result::Stored;
    else if (m_text.contains(QLatin1String("^NO")))
        m_result = Result::NoAccount;
}

void MessageCollectReader::onChunk(const QString &)
{
    if (m_result != Result::Waiting)
        return;
    // For "h<HTML>a^^b^\" the text starts after "<HTML>" and the messages become "a", CR LF, "b".
    // If "<HTML>" is missing, or lies after the end marker, the text is taken from the start,
    // headers included.
    const qsizetype end = m_text.indexOf(QLatin1String("^\\"));
    if (end >= 0) {
        m_result = Result::Messages;
        const qsizetype html = m_text.indexOf(QLatin1String("<HTML>"));
        const qsizetype from = (html >= 0 && html < end) ? html + 6 : 0;
        m_messages = m_text.mid(from, end - from);
        m_messages.replace(QLatin1String("^^"), QLatin1String("\r\n"));
    } else if (m_text.contains(QLatin1String("^/"))) {
        m_result = Result::None;
    }
}

} // namespace qv
