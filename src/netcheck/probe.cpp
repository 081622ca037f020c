/*
 * Runs one TCP exchange with a time bound and reports how it ended. start opens a fresh socket,
 * optionally binds it to a local address, and connects. Once connected it writes the request and
 * feeds every received byte to the completion test, while a single-shot timer reports Silent.
 * finish records the end, the time and the error once, tears the socket down through abort and
 * emits finished. Because abort clears m_running, later socket signals and timer ticks of the same
 * exchange are ignored.
 */
#include "netcheck/probe.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace qv::netcheck {

TcpProbe::TcpProbe(QObject *parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { finish(ProbeEnd::Silent); });
}

TcpProbe::~TcpProbe() { abort(); }

void TcpProbe::start(const QString &host, int port, const QByteArray &request, Complete complete, double seconds,
                     const QString &localAddress)
{
    abort();
    m_result = ProbeResult();
    m_request = request;
    m_complete = std::move(complete);
    m_running = true;
    m_clock.start();
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        m_result.connected = true;
        // With no completion test, the connection itself is the answer.
        if (!m_complete) {
            finish(ProbeEnd::Answered);
            return;
        }
        if (!m_request.isEmpty())
            m_socket->write(m_request);
    });
    connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        m_result.received += m_socket->readAll();
        if (m_complete && m_complete(m_result.received))
            finish(ProbeEnd::Answered);
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (!m_running)
            return;
        // Bytes still buffered when the peer closes are read and tested first, so a reply followed
        // by a close counts as Answered rather than Closed.
        m_result.received += m_socket->readAll();
        if (m_complete && m_result.connected && m_complete(m_result.received))
            finish(ProbeEnd::Answered);
        else if (e == QAbstractSocket::ConnectionRefusedError)
            finish(ProbeEnd::Refused, m_socket->errorString());
        else if (e == QAbstractSocket::RemoteHostClosedError)
            finish(ProbeEnd::Closed, m_socket->errorString());
        else
            finish(ProbeEnd::Failed, m_socket->errorString());
    });
    // The timer starts before the bind. A bind failure is reported through a zero timer, so
    // finished is emitted after start has returned to its caller.
    m_timer->start(int(seconds * 1000));
    if (!localAddress.isEmpty() && !m_socket->bind(QHostAddress(localAddress))) {
        const QString why = m_socket->errorString();
        QTimer::singleShot(0, this, [this, why] { finish(ProbeEnd::Failed, why); });
        return;
    }
    m_socket->connectToHost(host, quint16(port));
}

void TcpProbe::abort()
{
    m_running = false;
    m_timer->stop();
    if (m_socket) {
        // The socket's signals are cut before abort so its own error signal cannot reach the
        // lambdas. deleteLater is used because this may run inside one of that socket's signals.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
}

void TcpProbe::finish(ProbeEnd end, const QString &error)
{
    if (!m_running)
        return;
    m_result.end = end;
    m_result.ms = m_clock.elapsed();
    m_result.error = error;
    abort();
    const ProbeResult result = m_result;   // a receiver may start the next exchange
    emit finished(result);
}

} // namespace qv::netcheck
