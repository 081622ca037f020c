#pragma once
// The TCP socket of the system: every network conversation runs over one kind
// of socket object, placed on windows singly or as indexed arrays. QvSocket
// keeps the contract of the old socket control over QTcpSocket/QTcpServer.
//
// Properties
//   remoteHost / remotePort   where connectTo() goes (dotted address or host
//                             name). After accept() they hold the caller's
//                             address and port.
//   localPort                 the port listen() listens on; for an outgoing
//                             socket a non-zero value is bound before
//                             connecting. It is a plain property: connecting
//                             does not change it (boundLocalPort() gives the
//                             port actually in use). resetLocalPort() sets 0.
//   state()                   0 closed, 2 listening, 6 connecting, 7 connected,
//                             8 closing (the peer has closed; kept until
//                             close()), 9 error (kept until close()). Every
//                             value other than 7 counts as not connected.
//   tag                       free text kept with the socket (never touched by
//                             the socket itself).
//   remoteAddress()           the peer's actual dotted address (empty when
//                             there never was a connection since the last
//                             close()).
//   bindAddress()             the local address that listen() and outgoing
//                             connects bind to: the per-socket override when
//                             one is set, otherwise settings().bindAddress;
//                             empty means any address (and no bind for an
//                             outgoing connect, unless localPort is non-zero).
//                             A loopback bind address only reaches loopback
//                             peers (a loopback installation); a real one
//                             leaves the setting empty.
//
// Events (signals). All are delivered on the GUI thread from the event loop,
// one at a time and in the order things happened on the wire: connected, then
// dataArrival(s), then closed or error. Data on a connected socket with no
// handler of it running and no event of it queued is raised right on the read
// notification; everything else goes through posted events of this object.
// They are never raised from inside a call of the caller (connectTo, close,
// sendText, accept ...),
// and a handler may run nested waits (waitUntil, modal boxes): the events of
// this and of other sockets go on being delivered inside such a wait, as the
// old control did. Connect handlers directly (the default connection type).
//   connected()               an outgoing connect succeeded; state is 7 and
//                             data may be sent from within the handler.
//   dataArrival(bytes)        bytes have arrived; getText()/getBytes() return
//                             all bytes not yet read. One event per chunk that
//                             arrived; a chunk arriving while an earlier one
//                             is still unread is joined to it (one event).
//                             While a dataArrival handler of this socket runs
//                             and has not read yet, no further dataArrival
//                             (nor closed/error) of this socket is raised; once
//                             it has read, newly arriving data raises a nested
//                             dataArrival inside the handler's waits. A handler
//                             that waits for more data before reading tests
//                             bytesAvailable() (which grows during its waits).
//                             (QTcpSocket never re-emits readyRead while its
//                             own readyRead slot runs; the adapter listens to
//                             channelReadyRead, which is raised inside such a
//                             wait too, so that limit does not reach callers.)
//   closed()                  the peer closed the connection; state becomes 8
//                             and stays 8 until close(). Unread data can still
//                             be read.
//   error(code, text)         connecting failed or the connection broke; state
//                             becomes 9 until close(). Codes are the old
//                             control's numbers (see SocketError).
//   connectionRequest(id)     on a listening socket: a caller is waiting.
//                             Another closed socket takes it over with
//                             accept(id) from within the handler. A request
//                             that has not been accepted when the handler(s)
//                             return is dropped (the caller's connection is
//                             closed), so requests never leak.
//
// close() is always silent: state 0 at once, no event at all (a queued event
// of the old connection is discarded too). A local close never looks like a
// lost connection. Data already handed to sendText/sendBytes still goes out.
// Afterwards the socket may connect again, listen, or accept.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>

class QTcpSocket;
class QTcpServer;

namespace qv {

// Writes on a connected QTcpSocket: while nothing of it waits in Qt's own
// buffer the bytes go straight to the kernel, and only what the kernel does
// not take now is left to Qt's buffer (flushed at once). So a connection
// that keeps up costs one system call per message and no write notification
// to set up and tear down. A write the kernel refuses is handed to Qt as a
// whole, so that Qt reports the broken connection as before. Returns false
// when Qt did not take what was left.
bool writeThrough(QTcpSocket &socket, const char *data, qsizetype size);

class GbkStreamDecoder;

// Error codes raised with error(); the old control's numbers.
namespace SocketError {
enum : int {
    AddressInUse = 10048,
    AddressNotAvailable = 10049,
    NetworkUnreachable = 10051,
    ConnectionAborted = 10053,
    ConnectionReset = 10054,
    TimedOut = 10060,
    ConnectionRefused = 10061,
    HostNotFound = 11001,
    AccessDenied = 10013,
    BadState = 40006, // operation not allowed in the socket's current state
};
}

class QvSocket : public QObject {
    Q_OBJECT
public:
    enum State : int {
        Closed = 0,
        Open = 1,
        Listening = 2,
        ConnectionPending = 3,
        ResolvingHost = 4,
        HostResolved = 5,
        Connecting = 6,
        Connected = 7,
        Closing = 8,
        Error = 9,
    };

    explicit QvSocket(QObject *parent = nullptr);
    ~QvSocket() override;

    // Properties.
    QString remoteHost() const { return m_remoteHost; }
    void setRemoteHost(const QString &host) { m_remoteHost = host; }
    int remotePort() const { return m_remotePort; }
    void setRemotePort(int port) { m_remotePort = port; }
    int localPort() const { return m_localPort; }
    void setLocalPort(int port) { m_localPort = port; }
    void resetLocalPort() { m_localPort = 0; }
    QString tag() const { return m_tag; }
    void setTag(const QString &tag) { m_tag = tag; }
    int state() const { return m_state; }
    bool isConnected() const { return m_state == Connected; }
    QString remoteAddress() const { return m_remoteAddress; }
    // The local port in use (listening or connected), 0 when none.
    int boundLocalPort() const;
    QString boundLocalAddress() const;

    // Local address override for this socket (listen and connect). An empty
    // override means "any". clearBindAddress() goes back to the setting.
    void setBindAddress(const QString &address);
    void clearBindAddress();
    QString bindAddress() const;

    // Index in a QvSocketArray, -1 for a single socket.
    int index() const { return m_index; }

    // Outgoing connection to remoteHost:remotePort. Returns at once; later
    // connected() or error(). Returns false (and does nothing) when the
    // socket is not closed.
    bool connectTo();
    bool connectTo(const QString &host, int port);

    // Listens on bindAddress():localPort. Returns false when the socket is not
    // closed or the address cannot be bound; in the latter case the state is
    // 9 and lastError()/lastErrorText() tell why (no event is raised).
    bool listen();

    // Takes over the waiting caller of a connection request (from any
    // listening socket). The socket must be closed. On success the state is
    // 7 at once (no connected() event); remoteHost/remotePort are the
    // caller's. Returns false when the request is unknown (already taken or
    // dropped) or the socket is not closed.
    bool accept(int requestId);

    // Silent close: see above.
    void close();

    // Sending, only while connected (returns false otherwise). Each call is
    // one write, flushed at once, with Nagle's delay switched off.
    bool sendText(const QString &text);   // converted to GBK
    bool sendBytes(const QByteArray &bytes);

    // Reading. getText decodes from GBK; a double-byte character split across
    // reads is kept for the next getText. maxBytes < 0: everything.
    QString getText();
    QByteArray getBytes(qint64 maxBytes = -1);
    qint64 bytesAvailable() const { return m_inbox.size(); }

    // True while a handler of this socket's events is running (useful for
    // callers that must not run a handler nested in itself).
    bool isRunningHandler() const { return m_handlerDepth > 0; }

    int lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastErrorText; }

    // Number of connection requests accepted or still waiting, over all
    // sockets (tests use it to check that nothing leaks).
    static int pendingRequestCount();

signals:
    void connected();
    void dataArrival(qint64 bytes);
    void closed();
    void error(int code, const QString &text);
    void connectionRequest(int requestId);

private:
    friend class QvSocketArray;
    class Server;

    void setIndex(int index) { m_index = index; }
    QTcpSocket *newTcpSocket();
    void dropTcpSocket();
    void resetReading();
    void post(std::function<void()> fn);
    void scheduleData();
    void raiseData();
    void readAvailable();
    void finishDataHandler();
    void postTerminal(std::function<void()> fn);
    void raiseError(int code, const QString &text);

    // QTcpSocket/QTcpServer slots. Only onTcpReadyRead runs a handler in place.
    void onTcpConnected();
    void onTcpReadyRead();
    void onTcpDisconnected();
    void onTcpError(int qtError);
    void onIncoming(qintptr descriptor);

    QString m_remoteHost;
    int m_remotePort = 0;
    int m_localPort = 0;
    QString m_tag;
    int m_state = Closed;
    QString m_remoteAddress;
    bool m_bindOverride = false;
    QString m_bindAddress;
    int m_index = -1;
    int m_lastError = 0;
    QString m_lastErrorText;

    QTcpSocket *m_sock = nullptr;
    QTcpSocket *m_emittingTcp = nullptr; // raising data from its read notification
    Server *m_server = nullptr;
    bool m_tcpUp = false;           // the QTcpSocket has been connected
    quint64 m_gen = 0;              // bumped by close(): queued events of older connections are void
    QByteArray m_inbox;
    std::unique_ptr<GbkStreamDecoder> m_decoder;
    bool m_dataPosted = false;      // a dataArrival event is queued
    bool m_dataDeferred = false;    // data arrived while an unread handler ran
    bool m_readSinceEmit = true;
    int m_dataDepth = 0;            // dataArrival handlers running
    int m_handlerDepth = 0;         // any event handlers running
    bool m_terminalPosted = false;  // closed/error queued or raised
    std::function<void()> m_deferredTerminal;
};

// N sockets indexed 0..N-1, as the windows hold them (WckSrv(0..24),
// Winsock1(0..25)). The array re-raises each socket's events with its index.
class QvSocketArray : public QObject {
    Q_OBJECT
public:
    // Sockets are named name + "(" + index + ")".
    explicit QvSocketArray(int count, const QString &name = QString(), QObject *parent = nullptr);
    int size() const { return int(m_sockets.size()); }
    QvSocket *at(int i) const { return m_sockets.value(i); }
    QvSocket *operator[](int i) const { return at(i); }
    // Lowest index in from..to (to < 0: the last) whose state is closed; -1.
    int firstClosed(int from = 0, int to = -1) const;
    // Closes every socket (silently).
    void closeAll();

signals:
    void connected(int index);
    void dataArrival(int index, qint64 bytes);
    void closed(int index);
    void error(int index, int code, const QString &text);

private:
    QVector<QvSocket *> m_sockets;
};

} // namespace qv
