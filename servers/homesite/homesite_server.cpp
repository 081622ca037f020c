/*
 * Ties the configuration, the database store, the page handlers and the connection loop into one
 * server object. start() checks the settings, opens the store, builds Pages over it and gives the
 * loop a callback. stop() undoes all of this and can run any number of times, since start() and
 * the destructor both call it. Each parsed request reaches onRequest(), which answers parse
 * failures itself and hands the rest to Pages; Pages calls back, possibly later, into reply(),
 * which writes the answer and emits requestAnswered().
 */
#include "homesite/homesite_server.h"

#include <QMetaMethod>
#include <QPointer>

namespace qv::homesite {

Server::Server(const Config &cfg, QObject *parent) : QObject(parent), m_cfg(cfg) {}

Server::~Server()
{
    stop();
}

bool Server::start(QString *error)
{
    // Stopping first makes a second start() close the earlier loop, pages and store before opening
    // new ones.
    stop();
    const QString bad = validateConfig(m_cfg);
    if (!bad.isEmpty()) {
        if (error)
            *error = bad;
        return false;
    }
    if (!openStore(m_store, m_cfg, error))
        return false;
    m_pages = new Pages(m_store, m_cfg, this);
    ConnectionLoop::Settings s;
    s.address = m_cfg.listenAddress;
    s.port = m_cfg.port;
    s.maxConnections = m_cfg.maxConnections;
    s.requestTimeoutSeconds = m_cfg.requestTimeoutSeconds;
    s.bodyGraceSeconds = m_cfg.bodyGraceSeconds;
    s.limits.maxHeaderBytes = m_cfg.maxHeaderBytes;
    s.limits.maxBodyBytes = m_cfg.maxBodyBytes;
    QString why;
    if (!m_loop.listen(s, [this](auto ticket, auto status, const Request &req) { onRequest(ticket, status, req); }, &why)) {
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2: %3")
                         .arg(m_cfg.listenAddress.toString())
                         .arg(m_cfg.port)
                         .arg(why);
        // stop() also deletes the Pages made above and closes the store just opened, so a failed
        // listen leaves nothing open.
        stop();
        return false;
    }
    m_listening = true;
    return true;
}

void Server::stop()
{
    // The loop closes before the pages are deleted, and the pages go before the store they were
    // built on.
    m_loop.close();
    m_listening = false;
    delete m_pages; // waits for running password checks
    m_pages = nullptr;
    m_store.close();
}

quint16 Server::port() const
{
    return m_loop.port();
}

QHostAddress Server::address() const
{
    return m_listening ? m_loop.address() : QHostAddress();
}

void Server::onRequest(ConnectionLoop::Ticket ticket, RequestParser::Status status, const Request &req)
{
    switch (status) {
    case RequestParser::Status::Bad:
        // Parse failures are answered here with an empty page name, even when requestAnswered has
        // a listener.
        reply(ticket, QString(), Answer{400, "bad request"});
        return;
    case RequestParser::Status::TooLarge:
        reply(ticket, QString(), Answer{413, "too large"});
        return;
    default:
        break;
    }
    // The page's name is for the signal; most runs have nobody listening.
    static const QMetaMethod answered = QMetaMethod::fromSignal(&Server::requestAnswered);
    const QString page = isSignalConnected(answered) ? req.page() : QString();
    // The guard lets a callback that Pages runs after this server is destroyed do nothing instead
    // of touching a freed object.
    QPointer<Server> self(this);
    m_pages->handle(req, [self, ticket, page](const Answer &a) {
        if (self)
            self->reply(ticket, page, a);
    });
}

void Server::reply(ConnectionLoop::Ticket ticket, const QString &page, const Answer &a)
{
    // The signal fires only when answer() reports success for the ticket; a false return emits
    // nothing.
    if (m_loop.answer(ticket, httpAnswer(a))) // one write
        emit requestAnswered(page, a.status);
}

} // namespace qv::homesite
