#pragma once
// One client connection of the gateway as a plain non-blocking socket.
//
// The gateway relays many small messages; Qt's socket classes ask the kernel
// how much is pending before every read and keep their own copy of what is
// read and written. Here a read goes straight from the kernel into the
// caller's buffer, and a write goes straight to the kernel; only what the
// kernel does not take at once is kept, and sent when the socket is
// writable again.
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <functional>

class QSocketNotifier;

namespace qv::gateway {

class ClientLink : public QObject {
    Q_OBJECT
public:
    // Takes over an accepted, connected descriptor.
    explicit ClientLink(int fd, QObject *parent = nullptr);
    ~ClientLink() override;

    bool isOpen() const { return m_fd >= 0; }
    QHostAddress peerAddress() const { return m_peer; }
    quint16 peerPort() const { return m_peerPort; }
    QHostAddress localAddress() const { return m_local; }

    // Reads what is there, at most `capacity` bytes, into `into`. Returns the
    // number read, 0 when nothing is there, -1 when the peer closed or the
    // connection failed.
    qsizetype read(char *into, qsizetype capacity);

    // Sends the bytes, or keeps what the kernel does not take now and sends it
    // when it can. False when the connection failed.
    bool write(const char *data, qsizetype size);
    // Bytes written but not yet handed to the kernel.
    qsizetype pendingOut() const { return m_out.size() - m_outFrom; }
    // True when the kernel still holds bytes of this connection that it has
    // not put on the network. (Bytes of separate writes never share a
    // segment: a later write never joins an earlier one that is still held.)
    bool unsentInKernel() const;

    // Bytes the kernel holds for this connection (not yet acknowledged by
    // the peer), as last asked: the kernel is asked again once another
    // `askEvery` bytes have been written, or when `fresh`.
    qint64 heldInKernel(bool fresh = false);

    // Stops watching and closes the descriptor; safe inside a handler.
    void close();

signals:
    // Bytes were read from the connection.
    void bytesRead(qsizetype count);

public:
    std::function<void()> onReadable;   // bytes or the close are there to read
    std::function<void()> onDrained;    // the kept bytes have all been sent
    std::function<void()> onFailed;     // a write failed (the peer is gone)

private:
    void flushOut();

    int m_fd = -1;
    QHostAddress m_peer;
    QHostAddress m_local;
    quint16 m_peerPort = 0;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_out;
    qsizetype m_outFrom = 0;
    qint64 m_held = 0;            // last answer of the kernel
    qint64 m_writtenSinceAsked = 0;
};

// A listener that hands over the descriptors of accepted connections
// instead of making Qt sockets of them.
class RawTcpServer : public QTcpServer {
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;
    std::function<void(int fd)> onAccepted;

protected:
    void incomingConnection(qintptr fd) override;
};

} // namespace qv::gateway
