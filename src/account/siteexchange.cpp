/*
 * Runs a connect, send and read exchange with a home site. The socket's signals drive it, along
 * with the single-shot timer m_bound, which bounds first the connect and then the answer.
 * onConnected sends the lines, drain feeds bytes to the reader, and ended handles a close. Each
 * path ends in finish, which acts only while the exchange runs and then calls done.
 * exchangeWithSite waits in the event loop for that outcome.
 */
#include "account/siteexchange.h"

#include "account/homesite.h"
#include "account/sitepost.h"
#include "platform/settings.h"
#include "platform/wait.h"

#include <optional>

namespace qv {

SiteExchange::SiteExchange(QvSocket *socket) : m_socket(socket)
{
    m_bound.setSingleShot(true);
    m_bound.setTimerType(Qt::PreciseTimer);
    // Before a connection the timeout means NoConnection; after one, bytes not yet signalled are
    // drained before Answered or NoAnswer is chosen.
    QObject::connect(&m_bound, &QTimer::timeout, &m_bound, [this] {
        if (!m_running)
            return;
        if (!m_connectedOnce) {
            finish(SiteOutcome::NoConnection);
            return;
        }
        drain();
        if (m_running)
            finish(m_steps.answered() ? SiteOutcome::Answered : SiteOutcome::NoAnswer);
    });
}

SiteExchange::~SiteExchange() { stop(); }

void SiteExchange::start(const SiteRequest &request, AnswerReader &reader, Steps steps)
{
    if (m_running)
        cancel();
    m_request = request;
    m_reader = &reader;
    m_steps = std::move(steps);
    // An empty std::function would throw when called, so answered gets a default that is never
    // satisfied.
    if (!m_steps.answered)
        m_steps.answered = [] { return false; };
    m_running = true;
    m_connectedOnce = false;
    m_socket->close();
    if (request.host.isEmpty()) {
        // With no host, a zero timer fires from the event loop; since m_connectedOnce is false,
        // done(NoConnection) comes after start has returned.
        m_bound.start(0);
        return;
    }
    QvSocket *s = m_socket;
    m_hooks << QObject::connect(s, &QvSocket::connected, s, [this] { onConnected(); });
    m_hooks << QObject::connect(s, &QvSocket::dataArrival, s, [this](qint64) { drain(); });
    m_hooks << QObject::connect(s, &QvSocket::closed, s, [this] { ended(); });
    // An error before the connection means it never came up; after it, the error is handled like a
    // close, so bytes already there are still read.
    m_hooks << QObject::connect(s, &QvSocket::error, s, [this](int, const QString &) {
        if (m_connectedOnce)
            ended();
        else
            finish(SiteOutcome::NoConnection);
    });
    s->connectTo(request.host, settings().homePort);
    m_bound.start(int(request.connectSeconds * 1000));
}

void SiteExchange::cancel() { finish(SiteOutcome::Cancelled); }

void SiteExchange::onConnected()
{
    if (!m_running)
        return;
    m_connectedOnce = true;
    m_bound.stop();
    m_socket->setTag(m_request.mark);
    if (m_steps.connected)
        m_steps.connected();
    // The connected step may have cancelled the exchange; in that case nothing is sent.
    if (!m_running)
        return;
    sendRequestLines(m_socket, m_request.lines);
    const double seconds = m_request.answerSeconds > 0 ? m_request.answerSeconds : settings().answerWaitSeconds;
    // The answer ends the exchange, so does the end of the connection; a
    // site that holds the connection silently gets a bound.
    m_bound.start(int(seconds * 1000));
}

void SiteExchange::drain()
{
    if (!m_running)
        return;
    if (m_socket->bytesAvailable() > 0)
        m_reader->feed(m_socket->getBytes());
    if (m_steps.afterChunk)
        m_steps.afterChunk();
    // afterChunk may have finished the exchange itself, so running is checked again.
    if (m_running && m_steps.answered())
        finish(SiteOutcome::Answered);
}

void SiteExchange::ended()
{
    drain();
    if (!m_running)
        return;
    m_reader->serverClosed();
    finish(m_steps.answered() ? SiteOutcome::Answered : SiteOutcome::NoAnswer);
}

void SiteExchange::unhook()
{
    for (const QMetaObject::Connection &c : std::as_const(m_hooks))
        QObject::disconnect(c);
    m_hooks.clear();
    m_bound.stop();
}

// Ends a running exchange: its socket closed, its tag cleared unless it is
// to be kept. False when none was running.
bool SiteExchange::stop()
{
    if (!m_running)
        return false;
    // Cleared first, so signals or the timer that arrive while closing find nothing running and
    // return.
    m_running = false;
    unhook();
    m_socket->close();
    if (!m_request.keepTag)
        m_socket->setTag(QString());
    return true;
}

void SiteExchange::finish(SiteOutcome outcome)
{
    if (!stop())
        return;
    m_reader = nullptr;
    // Copied before the call: done may start a new exchange, which replaces m_steps.
    const auto done = m_steps.done;
    if (done)
        done(outcome);
}

SiteRequest accountPageRequest(const HomeSiteLookup &site, const char *page, const QString &account)
{
    SiteRequest request;
    request.host = site.host;
    request.lines = buildRequestLines(RequestShape::AccountForm, site.host, site.path, QString::fromLatin1(page), account);
    request.mark = account;
    return request;
}

SiteOutcome exchangeWithSite(QvSocket *s, const SiteRequest &request, AnswerReader &reader,
                             const std::function<bool()> &answered, const std::function<void()> &afterChunk)
{
    if (request.host.isEmpty()) {
        s->close();
        if (!request.keepTag)
            s->setTag(QString());
        return SiteOutcome::NoConnection;
    }
    std::optional<SiteOutcome> outcome;
    SiteExchange exchange(s);
    exchange.start(request, reader, {answered, afterChunk, {}, [&outcome](SiteOutcome o) { outcome = o; }});
    // E.g. connectSeconds 21 and a setting of 10 give the wait a bound of 32 seconds.
    const double answerSeconds = request.answerSeconds > 0 ? request.answerSeconds : settings().answerWaitSeconds;
    // The exchange bounds itself; the wait's own bound only backs that up.
    waitUntil([&] { return outcome.has_value() || (request.cancelled && request.cancelled()); },
              request.connectSeconds + answerSeconds + 1);
    // The wait's bound ran out or the request was cancelled: cancel sets outcome to Cancelled
    // through done before it is read.
    if (!outcome)
        exchange.cancel();
    return *outcome;
}

} // namespace qv
