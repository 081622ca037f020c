#pragma once
// One exchange with a home site, as every home-site request of the client
// makes it: connect to the site's host on the home port (bounded wait), send
// the request lines, read the answer across reads with its reader until the
// reader has it, the connection ends or the answer wait runs out (events run
// meanwhile), then close.
#include "account/answer_readers.h"
#include "platform/socket.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace qv {

enum class SiteOutcome {
    NoConnection,  // the connection did not come up in time
    NoAnswer,      // connected, but the reader did not get its answer
    Answered,      // the reader has its answer
};

struct SiteRequest {
    QString host;               // the site's host; empty: no connection
    QStringList lines;          // buildRequestLines(...)
    QString mark;               // the socket's tag while the exchange runs
    double connectSeconds = 21;
    double answerSeconds = 0;   // 0: settings().answerWaitSeconds
};

// Runs the exchange on `socket` (closed first, closed and untagged at the
// end). `answered` tells when the reader has its answer; `afterChunk` runs
// after each chunk was fed (a reader that hands out records while the
// answer still comes).
SiteOutcome exchangeWithSite(QvSocket *socket, const SiteRequest &request, AnswerReader &reader,
                             const std::function<bool()> &answered,
                             const std::function<void()> &afterChunk = {});

} // namespace qv
