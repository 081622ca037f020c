#pragma once
// libcurl transfers on the GUI thread's event loop.
//
// One curl multi handle per client (ClientServices owns it) is driven by
// socket notifiers and a timer, so a transfer never blocks the event loop: the caller prepares an
// easy handle (URL, options, callbacks), hands it to add(), and gets its
// result later, from the event loop, in the done callback. Read and write
// callbacks of the easy handle also run on the GUI thread.
//
// The done callback is delivered as a queued call, never from inside a
// socket notifier or from inside libcurl, so it may show a message box, wait
// (platform/wait.h) or start the next transfer.
#include <QObject>
#include <curl/curl.h>
#include <functional>
#include <map>

class QSocketNotifier;
class QTimer;

namespace qv {

class CurlMulti : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(CURLcode result)>;

    // Made on the GUI thread. Transfers still running when it goes are
    // dropped without their done callbacks.
    CurlMulti();
    ~CurlMulti() override;

    // Runs `easy` until it ends; then `done` runs with its result. The easy
    // handle stays the caller's: it is still valid inside `done` (for
    // curl_easy_getinfo) and the caller cleans it up afterwards.
    void add(CURL *easy, Done done);
    // Stops a transfer that has not ended; its done callback is not called.
    // Safe to call for a handle that is not running.
    void remove(CURL *easy);
    bool isRunning(CURL *easy) const { return m_jobs.count(easy) != 0; }

private:
    static int onSocket(CURL *easy, curl_socket_t s, int what, void *self, void *socketp);
    static int onTimer(CURLM *multi, long timeoutMs, void *self);
    void act(curl_socket_t s, int events);
    void collectFinished();

    struct Watch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };
    void unwatch(Watch &w);

    CURLM *m_multi = nullptr;
    QTimer *m_timer = nullptr;
    std::map<curl_socket_t, Watch> m_watches;
    std::map<CURL *, Done> m_jobs;
};

} // namespace qv
