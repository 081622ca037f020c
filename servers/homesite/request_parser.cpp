/*
 * Implements the incremental request reader. feed() appends bytes to one buffer and passes them
 * first to parseHeader(), which consumes whole lines up to the empty line, then to parseBody(),
 * which takes the bytes up to the first line end as the body. The status latches once it leaves
 * NeedMore, so later feed() or finish() calls return it unchanged. finish() ends a request whose
 * header is done with whatever body bytes are buffered. Request::page() reduces the target to a
 * lower-cased page name.
 */
#include "homesite/request_parser.h"

namespace qv::homesite {

// Scans in arrival order, so a repeated header yields its first value; an absent one gives an
// empty array.
QByteArray Request::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

QString Request::page() const
{
    QByteArray path = target;
    // Absolute URL: drop the scheme and the authority.
    const qsizetype scheme = path.indexOf("://");
    if (scheme >= 0) {
        const qsizetype slash = path.indexOf('/', scheme + 3);
        path = slash < 0 ? QByteArray("/") : path.mid(slash);
    }
    const qsizetype cut = path.indexOf('?');
    if (cut >= 0)
        path.truncate(cut);
    const QString p = QString::fromLatin1(path).toLower();
    static const QString dir = QStringLiteral("/iissamples/default/");
    const qsizetype at = p.lastIndexOf(QLatin1Char('/'));
    // Only the suffix is checked, so "/x/iissamples/default/a.asp" also matches; a target with no
    // slash at all gives at < 0 and an empty page.
    if (at < 0 || !p.left(at + 1).endsWith(dir))
        return QString();
    return p.mid(at + 1);
}

RequestParser::RequestParser() = default;

RequestParser::RequestParser(const Limits &limits) : m_limits(limits) {}

RequestParser::Status RequestParser::feed(const QByteArray &bytes)
{
    if (m_status != Status::NeedMore)
        return m_status;
    m_buf += bytes;
    if (!m_headerDone) {
        m_status = parseHeader();
        // parseHeader() returns NeedMore both for an unfinished header and for a finished POST
        // header; only the latter goes on to the body in this same call, with the bytes left in
        // the buffer.
        if (m_status != Status::NeedMore || !m_headerDone)
            return m_status;
    }
    m_status = parseBody();
    return m_status;
}

RequestParser::Status RequestParser::finish()
{
    if (m_status != Status::NeedMore)
        return m_status;
    if (!m_headerDone) {
        m_status = Status::Bad;
        return m_status;
    }
    // Whatever is buffered becomes the body, with a trailing CR dropped.
    QByteArray body = m_buf;
    if (body.endsWith('\r'))
        body.chop(1);
    m_req.body = body;
    m_buf.clear();
    m_status = Status::Complete;
    return m_status;
}

bool RequestParser::bodyLengthReached() const
{
    // A missing or unparseable Content-Length (-1) counts as 0, so any POST waiting for its body
    // line qualifies.
    return m_headerDone && m_status == Status::NeedMore && m_buf.size() >= qMax<qint64>(m_req.contentLength, 0);
}

RequestParser::Status RequestParser::parseHeader()
{
    for (;;) {
        const qsizetype nl = m_buf.indexOf('\n');
        if (nl < 0) {
            // The unfinished line counts against the limit too, so a client that never sends LF is
            // stopped once maxHeaderBytes is passed.
            if (m_headerBytes + m_buf.size() > m_limits.maxHeaderBytes)
                return Status::TooLarge;
            return Status::NeedMore;
        }
        m_headerBytes += nl + 1;
        if (m_headerBytes > m_limits.maxHeaderBytes)
            return Status::TooLarge;
        QByteArray line = m_buf.left(nl);
        m_buf.remove(0, nl + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        // Blank lines before the request line count toward maxHeaderLines as well.
        if (++m_headerLines > m_limits.maxHeaderLines)
            return Status::TooLarge;
        if (m_req.method.isEmpty()) {
            if (line.isEmpty())
                continue; // blank lines before the request line are ignored
            // simplified() collapses runs of blanks, so "GET  /x  HTTP/1.0" still splits into
            // three parts.
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() != 3 || parts.at(0).isEmpty() || parts.at(1).isEmpty()
                || !parts.at(2).startsWith("HTTP/"))
                return Status::Bad;
            // The method must be uppercase ASCII letters only.
            for (char c : parts.at(0))
                if (c < 'A' || c > 'Z')
                    return Status::Bad;
            m_req.method = parts.at(0);
            m_req.target = parts.at(1);
            m_req.version = parts.at(2);
            continue;
        }
        if (line.isEmpty()) {
            m_headerDone = true;
            if (m_req.method != "POST")
                return Status::Complete; // nothing else has a body; answered as not allowed
            return Status::NeedMore;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return Status::Bad;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        m_req.headers.append({name, value});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            // A negative or unparseable value is kept as -1; a later Content-Length header
            // overrides an earlier one.
            m_req.contentLength = (ok && n >= 0) ? n : -1;
        }
    }
}

RequestParser::Status RequestParser::parseBody()
{
    // Content-Length is not consulted here: the body ends at the first LF, and any bytes after it
    // are dropped by the clear().
    const qsizetype nl = m_buf.indexOf('\n');
    if (nl < 0) {
        if (m_buf.size() > m_limits.maxBodyBytes)
            return Status::TooLarge;
        return Status::NeedMore;
    }
    QByteArray body = m_buf.left(nl);
    if (body.endsWith('\r'))
        body.chop(1);
    if (body.size() > m_limits.maxBodyBytes)
        return Status::TooLarge;
    m_req.body = body;
    m_buf.clear();
    return Status::Complete;
}

} // namespace qv::homesite
