#include "platform/socket.h"

#include "platform/gbk.h"
#include "platform/settings.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace qv {

// ---------------------------------------------------------------------------
// Waiting connection requests, over all listening sockets: request id ->
// the accepted descriptor and the listening socket that raised it.

namespace {

struct PendingRequest {
    qintptr descriptor = -1;
    const QvSocket *listener = nullptr;
};

QHash<int, PendingRequest> &pendingRequests()
{
    static QHash<int, PendingRequest> requests;
    return requests;
}

int g_nextRequestId = 0;

void dropRequest(int id)
{
    auto &reqs = pendingRequests();
    auto it = reqs.find(id);
    if (it == reqs.end())
        return;
    ::close(int(it->descriptor));
    reqs.erase(it);
}

QString dotted(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (ok)
        return QHostAddress(v4).toString();
    return address.toString();
}

int codeFor(QAbstractSocket::SocketError e)
{
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError: return SocketError::ConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError: return SocketError::ConnectionReset;
    case QAbstractSocket::HostNotFoundError: return SocketError::HostNotFound;
    case QAbstractSocket::SocketAccessError: return SocketError::AccessDenied;
    case QAbstractSocket::SocketTimeoutError: return SocketError::TimedOut;
    case QAbstractSocket::NetworkError: return SocketError::NetworkUnreachable;
    case QAbstractSocket::AddressInUseError: return SocketError::AddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError: return SocketError::AddressNotAvailable;
    default: return SocketError::ConnectionAborted;
    }
}

// An address to bind: empty text is "any"; isNull() when the text is not an
// address.
QHostAddress bindHostAddress(const QString &text)
{
    if (text.trimmed().isEmpty())
        return QHostAddress(QHostAddress::AnyIPv4);
    return QHostAddress(text.trimmed());
}

} // namespace

// The listening part: takes the descriptors itself (no QTcpSocket is made for
// a request until it is accepted).
class QvSocket::Server : public QTcpServer {
public:
    explicit Server(QvSocket *owner) : QTcpServer(owner), m_owner(owner) {}
protected:
    void incomingConnection(qintptr descriptor) override { m_owner->onIncoming(descriptor); }
private:
    QvSocket *m_owner;
};

// ---------------------------------------------------------------------------

QvSocket::QvSocket(QObject *parent)
    : QObject(parent), m_decoder(std::make_unique<GbkStreamDecoder>())
{
}

QvSocket::~QvSocket()
{
    // Requests raised by this listener and not yet delivered.
    auto &reqs = pendingRequests();
    for (auto it = reqs.begin(); it != reqs.end();) {
        if (it->listener == this) {
            ::close(int(it->descriptor));
            it = reqs.erase(it);
        } else {
            ++it;
        }
    }
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    dropTcpSocket();
}

int QvSocket::pendingRequestCount()
{
    return int(pendingRequests().size());
}

int QvSocket::boundLocalPort() const
{
    if (m_server && m_server->isListening())
        return m_server->serverPort();
    if (m_sock)
        return m_sock->localPort();
    return 0;
}

QString QvSocket::boundLocalAddress() const
{
    if (m_server && m_server->isListening())
        return dotted(m_server->serverAddress());
    if (m_sock && m_sock->state() != QAbstractSocket::UnconnectedState)
        return dotted(m_sock->localAddress());
    return QString();
}

void QvSocket::setBindAddress(const QString &address)
{
    m_bindOverride = true;
    m_bindAddress = address;
}

void QvSocket::clearBindAddress()
{
    m_bindOverride = false;
    m_bindAddress.clear();
}

QString QvSocket::bindAddress() const
{
    return m_bindOverride ? m_bindAddress : settings().bindAddress;
}

// ---------------------------------------------------------------------------
// Event queue. Every event goes through a posted call on this object, so it
// is raised from the event loop (never from inside a caller's call) and in
// order. Events of a connection that close() ended carry an old generation
// and are dropped.

void QvSocket::post(std::function<void()> fn)
{
    const quint64 gen = m_gen;
    QMetaObject::invokeMethod(
        this,
        [this, gen, fn = std::move(fn)] {
            if (gen == m_gen)
                fn();
        },
        Qt::QueuedConnection);
}

// A dataArrival handler that has not read yet holds back further data and
// terminal events of this socket.
static bool holdsBack(int dataDepth, bool readSinceEmit)
{
    return dataDepth > 0 && !readSinceEmit;
}

void QvSocket::scheduleData()
{
    if (m_dataPosted || m_inbox.isEmpty())
        return;
    if (holdsBack(m_dataDepth, m_readSinceEmit)) {
        m_dataDeferred = true;
        return;
    }
    m_dataPosted = true;
    post([this] {
        m_dataPosted = false;
        raiseData();
    });
}

// Raises dataArrival for what is unread.
void QvSocket::raiseData()
{
    if (m_inbox.isEmpty())
        return; // already read
    QPointer<QvSocket> self(this);
    ++m_dataDepth;
    ++m_handlerDepth;
    m_readSinceEmit = false;
    emit dataArrival(m_inbox.size());
    if (!self)
        return;
    --m_dataDepth;
    --m_handlerDepth;
    // A nested dataArrival only comes after the outer handler has read,
    // so whatever handler is left has read.
    m_readSinceEmit = true;
    finishDataHandler();
}

// Releases what a reading handler held back.
void QvSocket::finishDataHandler()
{
    if (holdsBack(m_dataDepth, m_readSinceEmit))
        return;
    if (m_dataDeferred) {
        m_dataDeferred = false;
        scheduleData();
    }
    if (m_deferredTerminal) {
        auto fn = std::move(m_deferredTerminal);
        m_deferredTerminal = nullptr;
        post(std::move(fn));
    }
}

void QvSocket::postTerminal(std::function<void()> fn)
{
    if (m_terminalPosted)
        return;
    m_terminalPosted = true;
    post([this, fn = std::move(fn)] {
        if (holdsBack(m_dataDepth, m_readSinceEmit) || m_dataDeferred) {
            m_deferredTerminal = fn;
            return;
        }
        fn();
    });
}

void QvSocket::raiseError(int code, const QString &text)
{
    postTerminal([this, code, text] {
        m_state = Error;
        m_lastError = code;
        m_lastErrorText = text;
        QPointer<QvSocket> self(this);
        ++m_handlerDepth;
        emit error(code, text);
        if (self)
            --m_handlerDepth;
    });
}

// ---------------------------------------------------------------------------
// QTcpSocket side.

QTcpSocket *QvSocket::newTcpSocket()
{
    auto *s = new QTcpSocket(this);
    m_tcpUp = false;
    connect(s, &QTcpSocket::connected, this, &QvSocket::onTcpConnected);
    // channelReadyRead, unlike readyRead, is also raised while a handler run
    // from it waits, so data that arrives inside such a wait is seen there.
    connect(s, &QTcpSocket::channelReadyRead, this, [this](int) { onTcpReadyRead(); });
    connect(s, &QTcpSocket::disconnected, this, &QvSocket::onTcpDisconnected);
    connect(s, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError e) { onTcpError(int(e)); });
    return s;
}

// Lets go of the current QTcpSocket without any signal reaching us. Data
// still in its write buffer is sent before the connection closes.
void QvSocket::dropTcpSocket()
{
    QTcpSocket *s = m_sock;
    m_sock = nullptr;
    if (!s)
        return;
    QObject::disconnect(s, nullptr, this, nullptr);
    if (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() > 0)
        s->flush();
    if (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() > 0) {
        // Let it finish on its own, then go.
        s->setParent(nullptr);
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QTimer::singleShot(30000, s, [s] {
            s->abort();
            s->deleteLater();
        });
        s->disconnectFromHost();
        return;
    }
    s->abort();
    if (s == m_emittingTcp) {
        // A handler raised from its read notification closed us: the
        // QTcpSocket is still on the stack and goes once that has unwound.
        m_emittingTcp = nullptr;
        s->setParent(nullptr);
        s->deleteLater();
        return;
    }
    delete s;
}

void QvSocket::resetReading()
{
    m_inbox.clear();
    m_decoder->reset();
}

void QvSocket::onTcpConnected()
{
    if (!m_sock)
        return;
    m_tcpUp = true;
    m_sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_remoteAddress = dotted(m_sock->peerAddress());
    post([this] {
        if (m_state != Connecting)
            return;
        m_state = Connected;
        QPointer<QvSocket> self(this);
        ++m_handlerDepth;
        emit connected();
        if (self)
            --m_handlerDepth;
    });
}

// Data is raised right here, on the read notification, when nothing of this
// socket is in progress: connected, no handler of it on the stack and no event
// of it queued, so the order on the wire is kept. Otherwise it takes the
// queued path (a handler that waits sees it inside its wait).
void QvSocket::onTcpReadyRead()
{
    if (!m_sock)
        return;
    readAvailable();
    if (m_inbox.isEmpty())
        return;
    if (m_state != Connected || m_handlerDepth > 0 || m_dataPosted || m_dataDeferred
        || m_terminalPosted) {
        scheduleData();
        return;
    }
    QTcpSocket *const emitting = m_sock;
    QTcpSocket *const outer = m_emittingTcp;
    m_emittingTcp = emitting;
    QPointer<QvSocket> self(this);
    raiseData();
    if (self)
        m_emittingTcp = outer;
}

// Moves what the QTcpSocket holds into the inbox, without a copy when the
// inbox is empty.
void QvSocket::readAvailable()
{
    const qint64 n = m_sock->bytesAvailable();
    if (n <= 0)
        return;
    if (m_inbox.isEmpty()) {
        m_inbox = m_sock->read(n);
        return;
    }
    const qsizetype old = m_inbox.size();
    m_inbox.resize(old + n);
    const qint64 got = m_sock->read(m_inbox.data() + old, n);
    m_inbox.resize(old + qMax<qint64>(0, got));
}

void QvSocket::onTcpDisconnected()
{
    if (!m_sock)
        return;
    // What the peer sent last is still readable after it closed.
    const QByteArray rest = m_sock->readAll();
    if (!rest.isEmpty()) {
        m_inbox += rest;
        scheduleData();
    }
    postTerminal([this] {
        m_state = Closing;
        QPointer<QvSocket> self(this);
        ++m_handlerDepth;
        emit closed();
        if (self)
            --m_handlerDepth;
    });
}

void QvSocket::onTcpError(int qtError)
{
    if (!m_sock)
        return;
    const auto e = QAbstractSocket::SocketError(qtError);
    // A peer's close (or reset) of an open connection is the close event;
    // disconnected follows.
    if (e == QAbstractSocket::RemoteHostClosedError && m_tcpUp)
        return;
    raiseError(codeFor(e), m_sock->errorString());
}

void QvSocket::onIncoming(qintptr descriptor)
{
    const int id = ++g_nextRequestId;
    pendingRequests().insert(id, PendingRequest{descriptor, this});
    const quint64 gen = m_gen;
    // Not through post(): the request must be dropped even when the
    // listener was closed in between.
    QMetaObject::invokeMethod(
        this,
        [this, gen, id] {
            if (gen == m_gen && m_state == Listening) {
                QPointer<QvSocket> self(this);
                ++m_handlerDepth;
                emit connectionRequest(id);
                if (self)
                    --m_handlerDepth;
            }
            // Not taken by any handler: the caller is turned away.
            dropRequest(id);
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Operations.

bool QvSocket::connectTo(const QString &host, int port)
{
    m_remoteHost = host;
    m_remotePort = port;
    return connectTo();
}

bool QvSocket::connectTo()
{
    if (m_state != Closed)
        return false;
    resetReading();
    m_terminalPosted = false;
    m_sock = newTcpSocket();
    m_state = Connecting;

    const QString bindText = bindAddress();
    if (!bindText.trimmed().isEmpty() || m_localPort != 0) {
        const QHostAddress local = bindHostAddress(bindText);
        if (local.isNull()) {
            raiseError(SocketError::AddressNotAvailable,
                       QStringLiteral("Invalid local address: %1").arg(bindText));
            return true;
        }
        if (!m_sock->bind(local, quint16(m_localPort))) {
            raiseError(codeFor(m_sock->error()), m_sock->errorString());
            return true;
        }
    }
    m_sock->connectToHost(m_remoteHost, quint16(m_remotePort), QIODevice::ReadWrite,
                          QAbstractSocket::IPv4Protocol);
    return true;
}

bool QvSocket::listen()
{
    if (m_state != Closed)
        return false;
    const QString bindText = bindAddress();
    const QHostAddress local = bindHostAddress(bindText);
    if (local.isNull()) {
        m_state = Error;
        m_lastError = SocketError::AddressNotAvailable;
        m_lastErrorText = QStringLiteral("Invalid local address: %1").arg(bindText);
        return false;
    }
    m_server = new Server(this);
    if (!m_server->listen(local, quint16(m_localPort))) {
        m_state = Error;
        m_lastError = codeFor(m_server->serverError());
        m_lastErrorText = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    m_state = Listening;
    return true;
}

bool QvSocket::accept(int requestId)
{
    if (m_state != Closed)
        return false;
    auto &reqs = pendingRequests();
    auto it = reqs.find(requestId);
    if (it == reqs.end())
        return false;
    const qintptr descriptor = it->descriptor;
    reqs.erase(it);

    resetReading();
    m_terminalPosted = false;
    m_sock = newTcpSocket();
    if (!m_sock->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        dropTcpSocket();
        return false;
    }
    m_tcpUp = true;
    m_sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_remoteAddress = dotted(m_sock->peerAddress());
    m_remoteHost = m_remoteAddress;
    m_remotePort = m_sock->peerPort();
    m_state = Connected;
    return true;
}

void QvSocket::close()
{
    ++m_gen; // every queued event of the old connection is void
    m_dataPosted = false;
    m_dataDeferred = false;
    m_readSinceEmit = true;
    m_terminalPosted = false;
    m_deferredTerminal = nullptr;
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    dropTcpSocket();
    resetReading();
    m_remoteAddress.clear();
    m_state = Closed;
}

bool QvSocket::sendText(const QString &text)
{
    return sendBytes(toGbk(text));
}

bool writeThrough(QTcpSocket &socket, const char *data, qsizetype size)
{
    qsizetype sent = 0;
    const qintptr fd = socket.socketDescriptor();
    if (fd >= 0 && socket.bytesToWrite() == 0) {
        ssize_t n;
        do {
            n = ::send(int(fd), data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        sent = n > 0 ? qsizetype(n) : 0;
    }
    if (sent == size)
        return true;
    const qint64 n = socket.write(data + sent, size - sent);
    socket.flush();
    return n == size - sent;
}

bool QvSocket::sendBytes(const QByteArray &bytes)
{
    if (m_state != Connected || !m_sock || m_sock->state() != QAbstractSocket::ConnectedState)
        return false;
    if (bytes.isEmpty())
        return true;
    return writeThrough(*m_sock, bytes.constData(), bytes.size());
}

QByteArray QvSocket::getBytes(qint64 maxBytes)
{
    QByteArray out;
    if (maxBytes < 0 || maxBytes >= m_inbox.size()) {
        out.swap(m_inbox);
    } else {
        out = m_inbox.left(maxBytes);
        m_inbox.remove(0, maxBytes);
    }
    m_readSinceEmit = true;
    finishDataHandler();
    return out;
}

QString QvSocket::getText()
{
    return m_decoder->decode(getBytes());
}

// ---------------------------------------------------------------------------

QvSocketArray::QvSocketArray(int count, const QString &name, QObject *parent)
    : QObject(parent)
{
    m_sockets.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto *s = new QvSocket(this);
        s->setIndex(i);
        if (!name.isEmpty())
            s->setObjectName(QStringLiteral("%1(%2)").arg(name).arg(i));
        connect(s, &QvSocket::connected, this, [this, i] { emit connected(i); });
        connect(s, &QvSocket::dataArrival, this, [this, i](qint64 n) { emit dataArrival(i, n); });
        connect(s, &QvSocket::closed, this, [this, i] { emit closed(i); });
        connect(s, &QvSocket::error, this,
                [this, i](int code, const QString &text) { emit error(i, code, text); });
        m_sockets.append(s);
    }
}

int QvSocketArray::firstClosed(int from, int to) const
{
    if (to < 0 || to >= size())
        to = size() - 1;
    for (int i = qMax(0, from); i <= to; ++i)
        if (m_sockets[i]->state() == QvSocket::Closed)
            return i;
    return -1;
}

void QvSocketArray::closeAll()
{
    for (QvSocket *s : m_sockets)
        s->close();
}

} // namespace qv
