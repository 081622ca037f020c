#include "gateway/framer.h"

#include "protocol/gateway_wire.h"

#include <cstring>

namespace qv::gateway {

namespace {
// Markers of the messages a client sends to a gateway.
const char *const kMarkers[] = {"QV!01", "FILE0", "FILE1", "FILE2", "FILE3", "FILE4", "FILE5",
                                "GIP",   "SFDAT1", "SFDAT2", "C_N"};
constexpr int kFile3Full = 5 + 5995 + 6;
constexpr int kSuffix = 6;   // "(" + account

bool accountAt(const QByteArray &buf, int pos)
{
    if (pos < 0 || pos + 5 > buf.size())
        return false;
    return gatewire::isAccountBytes(QByteArray::fromRawData(buf.constData() + pos, 5));
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// True when the bytes up to `end` (ending in "(" + account) can be nothing
// but one whole message by their shape, whoever the addressee is: a receipt
// "QV!01S(" + account, "FILE0" / "FILE4" / "FILE5" + "(" + account, or
// "FILE2" + a count + "(" + account. No text of a peer stands in them, so
// the suffix cannot be a "(" + account inside a text that goes on.
bool wholeByShape(const QByteArray &buf, int end)
{
    if (end == 12 && buf.startsWith("QV!01S("))
        return true;
    if (end < 11 || !buf.startsWith("FILE"))
        return false;
    const char kind = buf.at(4);
    if (kind == '0' || kind == '4' || kind == '5')
        return end == 11;
    if (kind != '2')
        return false;
    for (int i = 5; i < end - kSuffix; ++i) {
        const char c = buf.at(i);
        if (!isDigit(c) && c != '-' && c != ' ')
            return false;
    }
    return true;
}

ClientStreamFramer::Result hold()
{
    ClientStreamFramer::Result r;
    r.status = ClientStreamFramer::Status::Hold;
    return r;
}
} // namespace

ClientStreamFramer::ClientStreamFramer(FramerLimits limits) : m_limits(limits) {}

void ClientStreamFramer::append(const QByteArray &bytes)
{
    m_buf.append(bytes);
}

bool ClientStreamFramer::markerAt(const QByteArray &buf, int pos, bool *partial)
{
    if (partial)
        *partial = false;
    const int avail = int(buf.size()) - pos;
    if (pos < 0 || avail <= 0)
        return false;
    for (const char *m : kMarkers) {
        const int len = int(std::strlen(m));
        const int n = qMin(len, avail);
        if (std::memcmp(buf.constData() + pos, m, size_t(n)) == 0) {
            if (n == len)
                return true;
            if (partial)
                *partial = true;
        }
    }
    return false;
}

void ClientStreamFramer::drop(int count)
{
    count = qMin(count, int(m_buf.size()));
    m_dropped += count;
    m_buf.remove(0, count);
    m_scanFrom = 0;
}

void ClientStreamFramer::resync()
{
    // The buffer does not begin a message: skip to the next marker, keeping
    // a possible beginning of one at the very end.
    for (int i = 1; i < m_buf.size(); ++i) {
        bool partial = false;
        if (markerAt(m_buf, i, &partial) || partial) {
            drop(i);
            return;
        }
    }
    drop(int(m_buf.size()));
}

ClientStreamFramer::Result ClientStreamFramer::message(MessageKind kind, int length)
{
    Result r;
    r.status = Status::Message;
    r.kind = kind;
    if (length == m_buf.size()) {
        r.message = std::move(m_buf);   // the usual case: one message per read
        m_buf = QByteArray();
    } else {
        r.message = m_buf.left(length);
        m_buf.remove(0, length);
    }
    m_scanFrom = 0;
    return r;
}

ClientStreamFramer::Result ClientStreamFramer::take(
    const std::function<bool(const QByteArray &)> &isKnown, bool flushHeld)
{
    for (;;) {
        if (m_buf.isEmpty())
            return {};
        bool partial = false;
        if (!markerAt(m_buf, 0, &partial)) {
            if (partial)
                return {};   // a marker may still be arriving
            resync();
            continue;
        }
        std::optional<Result> r;
        if (m_buf.startsWith("QV!01")) {
            r = takeSuffixed(isKnown, flushHeld, false);
        } else if (m_buf.startsWith("FILE")) {
            r = takeSuffixed(isKnown, flushHeld, true);
        } else if (m_buf.startsWith("GIP")) {
            r = takeRegistration(flushHeld);
        } else if (m_buf.startsWith("SFDAT1")) {
            r = takeStore(flushHeld);
        } else if (m_buf.startsWith("SFDAT2")) {
            if (m_buf.size() < 11)
                return {};
            if (!accountAt(m_buf, 6))
                drop(6);
            else
                r = message(MessageKind::Read, 11);
        } else {
            r = message(MessageKind::ListRequest, 3);   // "C_N"
        }
        if (r)
            return *r;
        // Bytes were dropped: look again.
        flushHeld = false;
    }
}

std::optional<ClientStreamFramer::Result> ClientStreamFramer::takeSuffixed(
    const std::function<bool(const QByteArray &)> &isKnown, bool flushHeld, bool file)
{
    const int size = int(m_buf.size());
    const int maxLen = file ? m_limits.maxFileMessage : m_limits.maxTextMessage;
    // Shortest messages: "QV!01S(" + account (12), "FILE0(" + account (11).
    const int minLen = file ? 11 : 12;

    // A FILE3 block of full length, once it has all arrived.
    if (file && m_buf.startsWith("FILE3") && size >= kFile3Full
        && m_buf.at(kFile3Full - kSuffix) == '(' && accountAt(m_buf, kFile3Full - 5)) {
        bool partial = false;
        if (size == kFile3Full || markerAt(m_buf, kFile3Full, &partial))
            return message(MessageKind::Relay, kFile3Full);
        if (partial)
            return flushHeld ? message(MessageKind::Relay, kFile3Full) : hold();
    }

    // A shorter block that seems to end where the received bytes end may be
    // a longer one cut right behind "(" + account in its data: it is whole
    // only when nothing follows within the grace time (its sender waits for
    // the acknowledgement) or a message follows it.
    const bool shortBlock = file && m_buf.startsWith("FILE3");
    const int last = qMin(size, maxLen);
    for (int end = qMax(minLen, m_scanFrom); end <= last; ++end) {
        if (m_buf.at(end - kSuffix) != '(' || !accountAt(m_buf, end - 5)) {
            m_scanFrom = end + 1;
            continue;
        }
        // A message that ends where the received bytes end, or before a
        // marker that may still be arriving, is whole when its addressee is
        // reachable or its shape leaves no room for more; otherwise a
        // "(" + account inside a text may sit at the read border, and it is
        // held for the grace time.
        const auto whole = [&] {
            if (shortBlock)
                return flushHeld;
            return flushHeld || wholeByShape(m_buf, end) || (isKnown && isKnown(m_buf.mid(end - 5, 5)));
        };
        if (end == size)
            return whole() ? message(MessageKind::Relay, end) : hold();
        bool partial = false;
        if (markerAt(m_buf, end, &partial))
            return message(MessageKind::Relay, end);
        if (partial)
            return whole() ? message(MessageKind::Relay, end) : hold();
        m_scanFrom = end + 1;   // "(" + account inside the text
    }
    if (size >= maxLen) {
        // No end within the limit: this is no message. Drop its marker; the
        // rest is skipped up to the next marker.
        drop(5);
        return std::nullopt;
    }
    return Result{};
}

std::optional<ClientStreamFramer::Result> ClientStreamFramer::takeRegistration(bool flushHeld)
{
    // The registration carries no suffix, and the client sends nothing else
    // until it is welcomed. It runs to the next marker that follows a digit
    // (the kind is "1" or an address followed by "-2") or to the end of the
    // received bytes, and it is whole when it ends in ";" + a digit or "-2".
    const int size = int(m_buf.size());
    int end = size;
    for (int i = 9; i < size && i <= m_limits.maxRegistration; ++i) {
        if (isDigit(m_buf.at(i - 1)) && markerAt(m_buf, i)) {
            end = i;
            break;
        }
    }
    if (end > m_limits.maxRegistration) {
        drop(3);
        return std::nullopt;
    }
    const bool whole = end >= 2
        && ((m_buf.at(end - 2) == ';' && isDigit(m_buf.at(end - 1)))
            || (m_buf.at(end - 2) == '-' && m_buf.at(end - 1) == '2'));
    if (whole || end < size || flushHeld)
        return message(MessageKind::Registration, end);
    return hold();
}

std::optional<ClientStreamFramer::Result> ClientStreamFramer::takeStore(bool flushHeld)
{
    // "SFDAT1" + account + lines each ending CR LF + "^^^". The client sends
    // nothing after it and waits for the station to close, so the message is
    // whole when the bytes end in the terminator and nothing more arrives
    // within the grace time.
    const int size = int(m_buf.size());
    if (size > m_limits.maxStoreMessage) {
        drop(6);
        return std::nullopt;
    }
    if (size < 6 + 5 + 3)
        return Result{};
    if (!accountAt(m_buf, 6)) {
        drop(6);
        return std::nullopt;
    }
    const bool terminated =
        size == 6 + 5 + 3 ? m_buf.endsWith("^^^") : m_buf.endsWith("\r\n^^^");
    if (!terminated)
        return Result{};
    return flushHeld ? message(MessageKind::Store, size) : hold();
}

} // namespace qv::gateway
