#pragma once
// One exchange with a home site, as every home-site request of the client
// makes it: connect to the site's host on the home port (bounded wait), send
// the request lines, read the answer across reads with its reader until the
// reader has it, the connection ends or the answer wait runs out, then close.
//
// SiteExchange runs one on events: start() returns at once and `done` tells
// the outcome (the web user list, which the scan cycle does not wait for).
// exchangeWithSite runs one and waits for its outcome (events run meanwhile).
// Either can be cancelled: the socket is closed and the outcome is Cancelled.
#include "protocol/answer_readers.h"
#include "platform/socket.h"

#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace qv {

struct HomeSiteLookup;

enum class SiteOutcome {
    NoConnection,  // the connection did not come up in time
    NoAnswer,      // connected, but the reader did not get its answer
    Answered,      // the reader has its answer
    Cancelled,     // ended from this side before either
};

struct SiteRequest {
    QString host;               // the site's host; empty: no connection
    QStringList lines;          // buildRequestLines(...)
    QString mark;               // the socket's tag from the connection on
    double connectSeconds = 21;
    double answerSeconds = 0;   // 0: settings().answerWaitSeconds
    // The tag stays as the exchange leaves it at the end (a socket whose
    // tag keeps the text of its last answer); otherwise it is emptied.
    bool keepTag = false;
    // Asked while exchangeWithSite waits: true ends the exchange (process
    // end, a test's abort).
    std::function<bool()> cancelled;
};

// An account page's request to the account's home site: the form request
// for `account`, with the socket's tag the account while it runs. The
// caller sets the waits.
SiteRequest accountPageRequest(const HomeSiteLookup &site, const char *page, const QString &account);

class SiteExchange {
public:
    struct Steps {
        std::function<bool()> answered;          // the reader has its answer
        std::function<void()> afterChunk;        // after each chunk was fed
        std::function<void()> connected;         // the connection is up; the request goes out next
        std::function<void(SiteOutcome)> done;   // the end; the socket is closed
    };

    explicit SiteExchange(QvSocket *socket);
    // A running exchange ends without `done`.
    ~SiteExchange();
    SiteExchange(const SiteExchange &) = delete;
    SiteExchange &operator=(const SiteExchange &) = delete;

    QvSocket *socket() const { return m_socket; }
    bool running() const { return m_running; }
    // Closes the socket and connects it; the reader must live until `done`.
    // An exchange still running is cancelled first. With no host, `done`
    // comes from the event loop as NoConnection.
    void start(const SiteRequest &request, AnswerReader &reader, Steps steps);
    // Ends a running exchange: socket closed, done(Cancelled).
    void cancel();

private:
    void onConnected();
    void drain();
    void ended();
    bool stop();
    void finish(SiteOutcome outcome);
    void unhook();

    QvSocket *m_socket;
    SiteRequest m_request;
    AnswerReader *m_reader = nullptr;
    Steps m_steps;
    bool m_running = false;
    bool m_connectedOnce = false;
    QTimer m_bound;
    QList<QMetaObject::Connection> m_hooks;
};

// Runs the exchange on `socket` and waits for its outcome. `answered` tells
// when the reader has its answer; `afterChunk` runs after each chunk was fed
// (a reader that hands out records while the answer still comes).
SiteOutcome exchangeWithSite(QvSocket *socket, const SiteRequest &request, AnswerReader &reader,
                             const std::function<bool()> &answered,
                             const std::function<void()> &afterChunk = {});

} // namespace qv
