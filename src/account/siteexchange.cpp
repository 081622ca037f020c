#include "account/siteexchange.h"

#include "account/sitepost.h"
#include "platform/settings.h"
#include "platform/wait.h"

namespace qv {

SiteOutcome exchangeWithSite(QvSocket *s, const SiteRequest &request, AnswerReader &reader,
                             const std::function<bool()> &answered, const std::function<void()> &afterChunk)
{
    if (!connectHomeSite(s, request.host, request.connectSeconds)) {
        s->close();
        s->setTag(QString());
        return SiteOutcome::NoConnection;
    }
    s->setTag(request.mark);
    auto drain = [&] {
        if (s->bytesAvailable() > 0)
            reader.feed(s->getBytes());
        if (afterChunk)
            afterChunk();
    };
    auto ended = [&] {
        drain();
        reader.serverClosed();
    };
    const auto onData = QObject::connect(s, &QvSocket::dataArrival, s, [&](qint64) { drain(); });
    const auto onClosed = QObject::connect(s, &QvSocket::closed, s, ended);
    const auto onError = QObject::connect(s, &QvSocket::error, s, [&](int, const QString &) { ended(); });

    sendRequestLines(s, request.lines);
    const double seconds = request.answerSeconds > 0 ? request.answerSeconds : settings().answerWaitSeconds;
    // The answer ends the wait, so does the end of the connection; a site
    // that holds the connection silently gets a bound.
    waitUntil([&] { return answered() || s->state() != QvSocket::Connected; }, seconds);
    drain();

    QObject::disconnect(onData);
    QObject::disconnect(onClosed);
    QObject::disconnect(onError);
    s->close();
    s->setTag(QString());
    return answered() ? SiteOutcome::Answered : SiteOutcome::NoAnswer;
}

} // namespace qv
