#pragma once
// The reference home site: HTTP/1.0 on one address and port. Each
// connection carries one request; the answer goes out in one write and the
// connection is closed. Everything runs on the event loop (password hashes
// on a worker thread), so a slow or silent client holds up nobody.
#include "homesite/homesite_config.h"
#include "homesite/homesite_store.h"
#include "homesite/pages.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>

class QTcpServer;
class QTcpSocket;

namespace qv::homesite {

struct ServerStats {
    qint64 connections = 0;   // accepted
    qint64 answered = 0;
    qint64 bad = 0;           // malformed or too large
    qint64 timedOut = 0;
    qint64 refused = 0;       // over the connection limit
    int open = 0;
};

class Server : public QObject {
    Q_OBJECT
public:
    explicit Server(const Config &cfg, QObject *parent = nullptr);
    ~Server() override;

    // Opens the database and listens. *error tells why not.
    bool start(QString *error = nullptr);
    void stop();
    quint16 port() const;
    QHostAddress address() const;
    ServerStats stats() const { return m_stats; }
    Store &store() { return m_store; }
    Pages *pages() { return m_pages; }

signals:
    void requestAnswered(const QString &page, int status);

private:
    void onNewConnection();
    void serve(QTcpSocket *socket);

    Config m_cfg;
    Store m_store;
    Pages *m_pages = nullptr;
    QTcpServer *m_server = nullptr;
    ServerStats m_stats;
};

} // namespace qv::homesite
