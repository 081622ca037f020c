#pragma once
// The reference home site: HTTP/1.0 on one address and port. Each
// connection carries one request; the answer goes out in one write and the
// connection is closed. Everything runs on the event loop (password hashes
// on a worker thread), so a slow or silent client holds up nobody.
#include "homesite/connection_loop.h"
#include "homesite/homesite_config.h"
#include "homesite/homesite_store.h"
#include "homesite/pages.h"

#include <QHostAddress>
#include <QObject>

namespace qv::homesite {

using ServerStats = ConnectionLoop::Stats;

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
    ServerStats stats() const { return m_loop.stats(); }
    Store &store() { return m_store; }
    Pages *pages() { return m_pages; }

signals:
    void requestAnswered(const QString &page, int status);

private:
    void onRequest(ConnectionLoop::Ticket ticket, RequestParser::Status status, const Request &req);
    void reply(ConnectionLoop::Ticket ticket, const QString &page, const Answer &a);

    Config m_cfg;
    Store m_store;
    Pages *m_pages = nullptr;
    ConnectionLoop m_loop;
    bool m_listening = false;
};

} // namespace qv::homesite
