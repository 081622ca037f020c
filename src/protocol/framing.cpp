#include "protocol/framing.h"

#include "platform/gbk.h"

#include <QByteArrayView>

#include <algorithm>

namespace qv {

namespace {

// Every head that can begin a message on a chat connection.
const QByteArrayView kHeads[] = {
    "QV!01", "FILE0", "FILE1", "FILE2", "FILE3", "FILE4", "FILE5",
    "GET", "GIP", "C_U", "C_N", "SYSTEM-LOCK-!!!", "[TF", "88",
};

// Notices of a fixed length; one may be followed directly by another message.
struct FixedLength {
    QByteArrayView head;
    qsizetype length;
};
const FixedLength kFixed[] = {
    {"C_U", 8},                 // "C_U" + account
    {"C_N", 3},
    {"SYSTEM-LOCK-!!!", 16},    // + reason
    {"88", 2},
};

// Heads of the messages a peer sends (relayed by a gateway or direct): the
// only ones a peer's message may be followed by within one read. A read that
// begins with one after an unfinished message starts a new message (a tail);
// any other head there ("88" or "GET" inside a roster's addresses, a lock
// notice inside a peer's text) continues the unfinished one.
const QByteArrayView kPeerHeads[] = {
    "QV!01", "FILE0", "FILE1", "FILE2", "FILE3", "FILE4", "FILE5",
};

constexpr qsizetype kAccountLength = 5;

bool isAccountByte(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// True when the bytes before `end` are "(" and five account characters.
bool accountSuffixAt(const QByteArray &buf, qsizetype end)
{
    return end >= kAccountLength + 1 && end <= buf.size() && buf.at(end - kAccountLength - 1) == '('
        && std::all_of(buf.cbegin() + end - kAccountLength, buf.cbegin() + end, isAccountByte);
}

bool startsWithAt(const QByteArray &buf, qsizetype pos, QByteArrayView head)
{
    return buf.size() - pos >= head.size() && QByteArrayView(buf).sliced(pos, head.size()) == head;
}

int fileNumberAt(const QByteArray &buf, qsizetype pos)
{
    if (buf.size() - pos < 5 || !startsWithAt(buf, pos, "FILE"))
        return -1;
    const char digit = buf.at(pos + 4);
    return digit >= '0' && digit <= '5' ? digit - '0' : -1;
}

} // namespace

ReceiveFramer::ReceiveFramer(wire::Via via, const QString &ownAccount) : m_via(via)
{
    setOwnAccount(ownAccount);
}

void ReceiveFramer::setOwnAccount(const QString &account) { m_own = account.toLatin1(); }

QString ReceiveFramer::ownAccount() const { return QString::fromLatin1(m_own); }

void ReceiveFramer::reset()
{
    m_buf.clear();
    m_mode = Mode::None;
    m_bufTail = false;
    m_afterFlush = false;
    m_dropped = 0;
}

QList<FramedMessage> ReceiveFramer::feed(const QByteArray &chunk)
{
    QList<FramedMessage> out;
    if (chunk.isEmpty())
        return out;
    if (m_mode == Mode::Block && noticeBegins(chunk)) {
        // The station speaks next: the held block was whole, unless the
        // notice's bytes complete a full block.
        const qsizetype need = wire::kFileMessageMax - m_buf.size();
        const QByteArray joined = m_buf + chunk.left(need);
        const bool full = chunk.size() >= need
            && (m_own.isEmpty() ? accountSuffixAt(joined, joined.size()) : joined.endsWith('(' + m_own));
        if (!full) {
            out << message(m_buf, m_bufTail);
            m_buf.clear();
            m_mode = Mode::None;
            m_bufTail = false;
        }
    }
    if (m_mode == Mode::Text
        && std::any_of(std::begin(kPeerHeads), std::end(kPeerHeads),
                       [&](QByteArrayView h) { return chunk.startsWith(h); })) {
        // The held message never became whole: a new message begins, with no
        // more authority than the unfinished one's writer.
        out << message(m_buf, m_bufTail);
        m_buf.clear();
        m_mode = Mode::None;
        m_bufTail = true;
    } else if (m_mode == Mode::None) {
        m_bufTail = m_afterFlush;
    }
    m_afterFlush = false;
    m_buf += chunk;
    process(out);
    return out;
}

QList<FramedMessage> ReceiveFramer::flush()
{
    QList<FramedMessage> out;
    if (m_mode == Mode::Block) {
        // Nothing followed the held block: it was whole.
        out << message(m_buf, m_bufTail);
        m_buf.clear();
        m_mode = Mode::None;
        m_bufTail = false;
    } else if (m_mode == Mode::Text) {
        out << message(m_buf, m_bufTail);
        m_buf.clear();
        m_mode = Mode::None;
        m_bufTail = false;
        m_afterFlush = true;
    }
    return out;
}

void ReceiveFramer::process(QList<FramedMessage> &out)
{
    qsizetype pos = 0;
    bool tail = m_bufTail;
    while (pos < m_buf.size()) {
        const bool file = fileNumberAt(m_buf, pos) >= 0;
        const Frame f = file ? frameFile(pos) : frameText(pos, tail);
        switch (f.state) {
        case Frame::State::Whole:
            out << message(m_buf.sliced(pos, f.end - pos), tail);
            break;
        case Frame::State::Drop:
            m_dropped += f.end - pos;
            break;
        case Frame::State::Wait:
        case Frame::State::Hold:
            m_buf.remove(0, pos);
            m_mode = f.state == Frame::State::Hold ? Mode::Block : file ? Mode::File : Mode::Text;
            m_bufTail = tail;
            return;
        }
        // Behind a cut at "(" + own account the bytes may still be the
        // writer's text: what follows is a tail.
        if (!f.certain)
            tail = true;
        pos = f.end;
    }
    m_buf.clear();
    m_mode = Mode::None;
    m_bufTail = false;
}

ReceiveFramer::HeadMatch ReceiveFramer::headAt(const QByteArray &buf, qsizetype pos) const
{
    const qsizetype left = buf.size() - pos;
    if (left <= 0)
        return HeadMatch::None;
    HeadMatch best = HeadMatch::None;
    const QByteArrayView rest = QByteArrayView(buf).sliced(pos);
    for (QByteArrayView head : kHeads) {
        if (left >= head.size()) {
            if (rest.startsWith(head))
                return HeadMatch::Full;
        } else if (head.startsWith(rest)) {
            best = HeadMatch::Partial;
        }
    }
    return best;
}

bool ReceiveFramer::peerHeadAt(qsizetype pos) const
{
    return std::any_of(std::begin(kPeerHeads), std::end(kPeerHeads),
                       [&](QByteArrayView h) { return startsWithAt(m_buf, pos, h); });
}

bool ReceiveFramer::addresseeAt(qsizetype end) const
{
    if (m_own.isEmpty())
        return accountSuffixAt(m_buf, end);
    const qsizetype n = m_own.size();
    return end >= n + 1 && end <= m_buf.size() && m_buf.at(end - n - 1) == '('
        && QByteArrayView(m_buf).sliced(end - n, n) == m_own;
}

ReceiveFramer::Frame ReceiveFramer::frameFile(qsizetype pos) const
{
    const qsizetype size = m_buf.size();
    const qsizetype suffix = 1 + (m_own.isEmpty() ? kAccountLength : m_own.size());
    const qsizetype limit = pos + wire::kFileMessageMax;
    const bool block = fileNumberAt(m_buf, pos) == 3;
    // A full data block is exactly the largest message.
    if (block && size >= limit && addresseeAt(limit))
        return {Frame::State::Whole, limit, true};
    // Otherwise the first "(" + addressee that ends the buffer or is followed
    // by another message's head. A block carries at least one data byte.
    for (qsizetype open = m_buf.indexOf('(', pos + (block ? 6 : 5));
         open >= 0 && open + suffix <= qMin(size, limit); open = m_buf.indexOf('(', open + 1)) {
        const qsizetype end = open + suffix;
        if (!addresseeAt(end))
            continue;
        if (end == size) {
            // A short block may be whole, or cut right behind "(" + own
            // account in its data.
            if (block && end - pos < wire::kFileMessageMax)
                return {Frame::State::Hold, end};
            return {Frame::State::Whole, end};
        }
        if (peerHeadAt(end))
            return {Frame::State::Whole, end};
        if (headAt(m_buf, end) == HeadMatch::Partial)
            return {Frame::State::Wait, size};
    }
    if (size - pos >= kFilePendingCap)
        return {Frame::State::Drop, size};
    return {Frame::State::Wait, size};
}

ReceiveFramer::Frame ReceiveFramer::frameText(qsizetype pos, bool tail) const
{
    const qsizetype size = m_buf.size();
    // A message cut inside its head, or a notice shorter than its length,
    // waits for the rest.
    if (headAt(m_buf, pos) == HeadMatch::Partial)
        return {Frame::State::Wait, size};
    for (const FixedLength &f : kFixed) {
        if (!startsWithAt(m_buf, pos, f.head))
            continue;
        if (size - pos < f.length)
            return {Frame::State::Wait, size};
        if (size - pos == f.length)
            break;
        const HeadMatch next = headAt(m_buf, pos + f.length);
        if (next == HeadMatch::Full)
            return {Frame::State::Whole, pos + f.length, true};
        if (next == HeadMatch::Partial)
            return {Frame::State::Wait, size};
    }
    if (!m_own.isEmpty()) {
        // Behind a station message of the connection's authority the next
        // message keeps it; behind anything else it is a tail, and a tail
        // that would be a roster or departure is the text it stands in.
        const bool carries = !tail && m_via == wire::Via::Gateway && stationMessageAt(pos);
        const QByteArray suffix = '(' + m_own;
        for (qsizetype open = m_buf.indexOf(suffix, pos + 5); open >= 0;
             open = m_buf.indexOf(suffix, open + 1)) {
            const qsizetype end = open + suffix.size();
            if (end >= size || !peerHeadAt(end))
                continue;
            if (carries)
                return {Frame::State::Whole, end, true};
            switch (stationHeadAt(end)) {
            case Maybe::Yes:
                continue;
            case Maybe::Unknown:
                if (size - pos < kTextHoldCap)
                    return {Frame::State::Wait, size};
                [[fallthrough]];
            case Maybe::No:
                return {Frame::State::Whole, end};
            }
        }
    }
    // The message runs to the end of what has arrived. Hold it when it
    // should end with an addressee suffix and does not yet; a message that
    // ends in another account's suffix is whole all the same.
    if (expectsSuffix(pos) && size - pos < kTextHoldCap && !addresseeAt(size)
        && !(size - pos > kAccountLength && accountSuffixAt(m_buf, size)))
        return {Frame::State::Wait, size};
    return {Frame::State::Whole, size};
}

ReceiveFramer::Maybe ReceiveFramer::stationHeadAt(qsizetype pos) const
{
    // "QV!01" + tag + account + "!" (a roster), or the tag "!/!".
    const QByteArrayView b = QByteArrayView(m_buf).sliced(pos);
    if (b.size() >= 8) {
        const QByteArrayView tag = b.sliced(5, 3);
        if (tag == "!/!")
            return Maybe::Yes;
        if (tag == "^\\^" || tag == "^/^")
            return Maybe::No;
    }
    const qsizetype seen = qMin<qsizetype>(b.size(), 14);
    for (qsizetype i = 5; i < seen; ++i) {
        const char c = b.at(i);
        if (c == '(' || (i >= 8 && i < 13 && !isAccountByte(c)) || (i == 13 && c != '!'))
            return Maybe::No;
    }
    return seen == 14 ? Maybe::Yes : Maybe::Unknown;
}

bool ReceiveFramer::stationMessageAt(qsizetype pos) const
{
    qsizetype at = pos;
    if (startsWithAt(m_buf, pos, "GET")) {
        // A welcome: the message it carries after the relay address.
        if (m_buf.size() - pos > 3 && m_buf.at(pos + 3) == 'Q') {
            at = pos + 3;
        } else {
            const qsizetype dash = m_buf.indexOf('-', pos + 3);
            if (dash < 0)
                return false;
            at = dash + 1;
        }
    }
    return startsWithAt(m_buf, at, "QV!01") && stationHeadAt(at) == Maybe::Yes;
}

bool ReceiveFramer::noticeBegins(const QByteArray &chunk) const
{
    // The notice fills the read, or another message follows it; the same
    // bytes within a block's data go on with more data.
    qsizetype length = 0;
    if (chunk.startsWith("SYSTEM-LOCK-!!!"))
        length = 16;
    else if (chunk.startsWith("C_U") && chunk.size() >= 8
             && std::all_of(chunk.cbegin() + 3, chunk.cbegin() + 8, isAccountByte))
        length = 8;
    return length > 0 && chunk.size() >= length
        && (chunk.size() == length || headAt(chunk, length) == HeadMatch::Full);
}

bool ReceiveFramer::expectsSuffix(qsizetype pos) const
{
    if (startsWithAt(m_buf, pos, "QV!01"))
        return true;
    if (!startsWithAt(m_buf, pos, "GET") || m_buf.size() - pos == 3)
        return false;
    // A welcome ends with the suffix only when it carries a peer message.
    if (m_buf.at(pos + 3) == 'Q')
        return true;
    const qsizetype dash = m_buf.indexOf('-', pos + 3);
    return dash >= 0 && dash + 1 < m_buf.size();
}

FramedMessage ReceiveFramer::message(const QByteArray &raw, bool tail) const
{
    FramedMessage m;
    m.raw = raw;
    m.tail = tail;
    m.fileNo = wire::fileNumber(raw);
    if (m.fileNo == 3) {
        m.kind = wire::MsgKind::File;
        return m;
    }
    m.text = fromGbk(raw);
    m.kind = wire::classify(m.text, m_via);
    return m;
}

} // namespace qv
