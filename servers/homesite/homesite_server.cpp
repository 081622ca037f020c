#include "homesite/homesite_server.h"

#include "homesite/request_parser.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace qv::homesite {

Server::Server(const Config &cfg, QObject *parent) : QObject(parent), m_cfg(cfg) {}

Server::~Server()
{
    stop();
}

bool Server::start(QString *error)
{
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
    m_server = new QTcpServer(this);
    m_server->setMaxPendingConnections(qMax(30, m_cfg.maxConnections));
    connect(m_server, &QTcpServer::newConnection, this, &Server::onNewConnection);
    if (!m_server->listen(m_cfg.listenAddress, m_cfg.port)) {
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2: %3")
                         .arg(m_cfg.listenAddress.toString())
                         .arg(m_cfg.port)
                         .arg(m_server->errorString());
        stop();
        return false;
    }
    return true;
}

void Server::stop()
{
    if (m_server) {
        m_server->close();
        const auto sockets = m_server->findChildren<QTcpSocket *>();
        for (QTcpSocket *s : sockets) {
            s->disconnect();
            s->abort();
        }
        delete m_server;
        m_server = nullptr;
    }
    delete m_pages; // waits for running password checks
    m_pages = nullptr;
    m_store.close();
    m_stats.open = 0;
}

quint16 Server::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QHostAddress Server::address() const
{
    return m_server ? m_server->serverAddress() : QHostAddress();
}

void Server::onNewConnection()
{
    while (QTcpSocket *s = m_server->nextPendingConnection()) {
        if (m_stats.open >= m_cfg.maxConnections) {
            ++m_stats.refused;
            s->abort();
            s->deleteLater();
            continue;
        }
        ++m_stats.connections;
        ++m_stats.open;
        serve(s);
    }
}

void Server::serve(QTcpSocket *s)
{
    // The socket is a child of the listener; its state lives as long as it.
    struct State {
        RequestParser parser;
        bool answered = false;
        QTimer deadline;
        QTimer grace;
        explicit State(const RequestParser::Limits &l) : parser(l) {}
    };
    RequestParser::Limits limits;
    limits.maxHeaderBytes = m_cfg.maxHeaderBytes;
    limits.maxBodyBytes = m_cfg.maxBodyBytes;
    auto st = std::make_shared<State>(limits);
    QPointer<QTcpSocket> sock(s);

    auto answer = [this, st, sock](const QString &page, const Answer &a) {
        if (st->answered || !sock)
            return;
        st->answered = true;
        st->grace.stop();
        st->deadline.start(); // the answer too must be gone within the time limit
        ++m_stats.answered;
        sock->write(httpAnswer(a)); // one write
        sock->disconnectFromHost(); // closes once written
        emit requestAnswered(page, a.status);
    };
    auto settle = [this, st, sock, answer](RequestParser::Status status) {
        if (st->answered || !sock)
            return;
        switch (status) {
        case RequestParser::Status::NeedMore:
            if (st->parser.bodyLengthReached() && !st->grace.isActive())
                st->grace.start();
            return;
        case RequestParser::Status::Bad:
            ++m_stats.bad;
            answer(QString(), Answer{400, "bad request"});
            return;
        case RequestParser::Status::TooLarge:
            ++m_stats.bad;
            answer(QString(), Answer{413, "too large"});
            return;
        case RequestParser::Status::Complete: {
            st->grace.stop();
            const Request req = st->parser.request();
            const QString page = req.page();
            QPointer<Server> self(this);
            m_pages->handle(req, [self, answer, page](const Answer &a) {
                if (self)
                    answer(page, a);
            });
            return;
        }
        }
    };

    s->setParent(m_server);
    st->deadline.setSingleShot(true);
    st->deadline.setInterval(int(m_cfg.requestTimeoutSeconds * 1000));
    st->grace.setSingleShot(true);
    st->grace.setInterval(int(m_cfg.bodyGraceSeconds * 1000));
    connect(&st->deadline, &QTimer::timeout, s, [this, st, sock] {
        if (!sock)
            return;
        if (!st->answered)
            ++m_stats.timedOut;
        st->answered = true;
        sock->abort();
    });
    connect(&st->grace, &QTimer::timeout, s, [st, settle] { settle(st->parser.finish()); });
    connect(s, &QTcpSocket::readyRead, s, [st, sock, settle] {
        const QByteArray bytes = sock->readAll();
        if (!st->answered)
            settle(st->parser.feed(bytes));
    });
    // The client stopped sending: take what is there.
    connect(s, &QTcpSocket::readChannelFinished, s, [st, sock, settle] {
        if (!sock || st->answered)
            return;
        if (sock->bytesAvailable())
            st->parser.feed(sock->readAll());
        settle(st->parser.finish());
    });
    connect(s, &QTcpSocket::disconnected, this, [this, st, sock] {
        st->deadline.stop();
        st->grace.stop();
        st->answered = true; // a late answer has nowhere to go
        --m_stats.open;
        if (sock)
            sock->deleteLater();
    });
    st->deadline.start();
    if (s->bytesAvailable())
        settle(st->parser.feed(s->readAll()));
}

} // namespace qv::homesite
