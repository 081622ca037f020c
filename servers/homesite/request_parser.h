#pragma once
// Incremental reader of the home-site requests as the clients send them:
// HTTP/1.0 with an absolute URL in the request line, one line per send, and
// a body line that ends with CR LF whatever Content-Length says (the exit
// report declares 23 and sends more; a computed form declares its trimmed
// length and sends its blanks). The body is the bytes after the empty line
// up to the CR LF (or LF) that ends it; a client that sends no line end gets
// its body taken when it stops sending (finish()).
#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace qv::homesite {

struct Request {
    QByteArray method;
    QByteArray target;
    QByteArray version;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;          // without its line end
    qint64 contentLength = -1;

    // Value of the first header of that name (case-insensitive), trimmed.
    QByteArray header(const QByteArray &name) const;
    // The page named by the target, lower-cased ("uselog.asp"), when the
    // target's path ends in "/IISSamples/Default/<page>" (any case);
    // otherwise empty. The target may be an absolute URL or a path.
    QString page() const;
};

class RequestParser {
public:
    struct Limits {
        int maxHeaderBytes = 8192;
        int maxBodyBytes = 8192;
        int maxHeaderLines = 64;
    };
    enum class Status { NeedMore, Complete, Bad, TooLarge };

    RequestParser();
    explicit RequestParser(const Limits &limits);

    // Adds received bytes. Once Complete, Bad or TooLarge, further bytes are
    // ignored.
    Status feed(const QByteArray &bytes);
    // The client stopped sending (or the wait for the body's line end is
    // over): a request whose header is complete is taken with the body
    // received so far.
    Status finish();

    Status status() const { return m_status; }
    bool headerComplete() const { return m_headerDone; }
    // Header complete and at least Content-Length body bytes in (the body
    // line may still be waiting for its end).
    bool bodyLengthReached() const;
    const Request &request() const { return m_req; }

private:
    Status parseHeader();
    Status parseBody();
    Limits m_limits;
    QByteArray m_buf;
    Request m_req;
    bool m_headerDone = false;
    int m_headerLines = 0;
    qint64 m_headerBytes = 0;
    Status m_status = Status::NeedMore;
};

} // namespace qv::homesite
