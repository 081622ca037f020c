#pragma once
// The home site's connections on one epoll set of plain non-blocking
// sockets: accept, read into the request reader, hand the complete request
// on, write the answer, close. HTTP/1.0 with one request per connection makes
// a socket object, a buffer and timers per connection mostly overhead.
//
// The event loop sees two socket notifiers (the listener and the epoll set)
// and one timer (the earliest due time), whatever the number of connections. Every connection
// has the same time limit and the same grace for the body's line end, so the
// due times come in the order they were set: two lists in that order are the
// whole timer table.
#include "homesite/request_parser.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace qv::homesite {

class ConnectionLoop : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QHostAddress address;
        quint16 port = 0;
        int maxConnections = 256;
        double requestTimeoutSeconds = 30;   // to send the request, and again to take the answer
        double bodyGraceSeconds = 1;         // for the body's line end once Content-Length bytes are in
        RequestParser::Limits limits;
    };
    struct Stats {
        qint64 connections = 0;   // accepted
        qint64 answered = 0;
        qint64 bad = 0;           // malformed or too large
        qint64 timedOut = 0;
        qint64 refused = 0;       // over the connection limit
        int open = 0;
    };
    // Names a connection to answer; stays harmless once it is closed.
    using Ticket = quint64;
    // A complete request (status Complete), or one the reader refused (Bad or
    // TooLarge); the answer goes back through answer(), now or later.
    using RequestHandler = std::function<void(Ticket, RequestParser::Status, const Request &)>;

    explicit ConnectionLoop(QObject *parent = nullptr);
    ~ConnectionLoop() override;

    // Listens; *error tells why not.
    bool listen(const Settings &s, const RequestHandler &onRequest, QString *error);
    // Closes the listener and every connection.
    void close();

    // Sends the bytes and closes the connection once they are out; false
    // (and nothing sent) when the connection is gone or already answered.
    bool answer(Ticket ticket, const QByteArray &bytes);

    quint16 port() const { return m_port; }
    QHostAddress address() const { return m_address; }
    const Stats &stats() const { return m_stats; }

private:
    struct Conn;
    struct Queue {
        Conn *head = nullptr;
        Conn *tail = nullptr;
    };
    enum QueueKind { Deadline = 0, Grace = 1 };

    void onReady();
    void acceptAll();
    void onEvent(Conn *c, unsigned events);
    void readFrom(Conn *c);
    void settle(Conn *c, RequestParser::Status status);
    bool writeOut(Conn *c);   // false once the connection is closed
    void drop(Conn *c);
    void watch(Conn *c, unsigned events);
    Conn *at(Ticket ticket) const;

    void enqueue(Conn *c, QueueKind q, qint64 dueNs);
    void unqueue(Conn *c, QueueKind q);
    void onTick();
    void armTimer();

    Settings m_settings;
    RequestHandler m_onRequest;
    int m_listen = -1;
    bool m_listenPaused = false;   // out of descriptors: accept again once one closes
    quint32 m_serial = 0;
    int m_epoll = -1;
    quint16 m_port = 0;
    QHostAddress m_address;
    QSocketNotifier *m_notifier = nullptr;         // the epoll set
    QSocketNotifier *m_listenNotifier = nullptr;
    QTimer m_timer;
    qint64 m_timerDueNs = 0;   // when m_timer fires, while it runs
    qint64 m_nowNs = 0;        // the clock, read once per batch of events
    std::vector<std::unique_ptr<Conn>> m_slots;
    std::vector<quint32> m_free;
    Queue m_queues[2];
    Stats m_stats;
};

} // namespace qv::homesite
