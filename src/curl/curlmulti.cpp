/*
 * Runs libcurl easy handles on the Qt event loop through one multi handle. libcurl names the
 * sockets it wants through onSocket, which keeps lazily made notifiers per socket in m_watches,
 * and its next deadline through onTimer, which arms a single-shot timer. Each notifier or timer
 * firing goes to act, which lets libcurl move on and then calls collectFinished. Finished handles
 * leave m_jobs and their done callbacks are queued, so a callback never runs inside libcurl or a
 * notifier.
 */
#include "curl/curlmulti.h"

#include <QSocketNotifier>
#include <QTimer>
#include <vector>

namespace qv {

CurlMulti::CurlMulti()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_multi = curl_multi_init();
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    // A timeout is served as a socket action on CURL_SOCKET_TIMEOUT, the way libcurl expects its
    // timer to be answered.
    connect(m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
}

CurlMulti::~CurlMulti()
{
    for (auto &[easy, done] : m_jobs)
        curl_multi_remove_handle(m_multi, easy);
    for (auto &[s, w] : m_watches)
        unwatch(w);
    curl_multi_cleanup(m_multi);
}

void CurlMulti::add(CURL *easy, Done done)
{
    // A handle that is already running first loses its old job, whose done callback is then never
    // called.
    remove(easy);
    m_jobs[easy] = std::move(done);
    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK) {
        Done d = std::move(m_jobs[easy]);
        m_jobs.erase(easy);
        // A handle libcurl refuses still gets its done callback, with CURLE_FAILED_INIT, queued
        // rather than from inside add.
        QMetaObject::invokeMethod(this, [d] { if (d) d(CURLE_FAILED_INIT); }, Qt::QueuedConnection);
    }
    // Adding the handle asks for a timeout through onTimer; the transfer
    // starts from there.
}

void CurlMulti::remove(CURL *easy)
{
    auto it = m_jobs.find(easy);
    if (it == m_jobs.end())
        return;
    m_jobs.erase(it);
    curl_multi_remove_handle(m_multi, easy);
}

int CurlMulti::onSocket(CURL *, curl_socket_t s, int what, void *selfp, void *)
{
    auto *self = static_cast<CurlMulti *>(selfp);
    // operator[] makes an empty Watch for a socket seen for the first time; CURL_POLL_REMOVE
    // erases it again.
    Watch &w = self->m_watches[s];
    if (what == CURL_POLL_REMOVE) {
        self->unwatch(w);
        self->m_watches.erase(s);
        return 0;
    }
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (wantRead && !w.read) {
        w.read = new QSocketNotifier(qintptr(s), QSocketNotifier::Read, self);
        connect(w.read, &QSocketNotifier::activated, self,
                [self, s] { self->act(s, CURL_CSELECT_IN); });
    }
    if (wantWrite && !w.write) {
        w.write = new QSocketNotifier(qintptr(s), QSocketNotifier::Write, self);
        connect(w.write, &QSocketNotifier::activated, self,
                [self, s] { self->act(s, CURL_CSELECT_OUT); });
    }
    // Notifiers are made once per direction and then only toggled: a socket that goes from
    // CURL_POLL_IN to CURL_POLL_OUT keeps its read notifier, disabled.
    if (w.read)
        w.read->setEnabled(wantRead);
    if (w.write)
        w.write->setEnabled(wantWrite);
    return 0;
}

// A notifier may be removed from inside its own activation: disable it now,
// delete it once control is back in the event loop.
void CurlMulti::unwatch(Watch &w)
{
    for (QSocketNotifier *n : {w.read, w.write}) {
        if (!n)
            continue;
        n->setEnabled(false);
        n->disconnect();
        n->deleteLater();
    }
    w = Watch{};
}

int CurlMulti::onTimer(CURLM *, long timeoutMs, void *selfp)
{
    auto *self = static_cast<CurlMulti *>(selfp);
    // libcurl passes -1 to cancel the timer; a timeout of 0 starts the timer at 0, so the action
    // runs on a later event loop pass instead of inside this callback.
    if (timeoutMs < 0)
        self->m_timer->stop();
    else
        self->m_timer->start(int(timeoutMs));
    return 0;
}

void CurlMulti::act(curl_socket_t s, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, s, events, &running);
    collectFinished();
}

void CurlMulti::collectFinished()
{
    // Done callbacks are taken out of m_jobs first and queued afterwards, so isRunning is already
    // false for every finished handle when its callback runs.
    std::vector<std::pair<Done, CURLcode>> finished;
    int left = 0;
    while (CURLMsg *msg = curl_multi_info_read(m_multi, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        CURL *easy = msg->easy_handle;
        const CURLcode result = msg->data.result;
        auto it = m_jobs.find(easy);
        curl_multi_remove_handle(m_multi, easy);
        if (it == m_jobs.end())
            continue;
        finished.emplace_back(std::move(it->second), result);
        m_jobs.erase(it);
    }
    for (auto &[done, result] : finished) {
        QMetaObject::invokeMethod(
            this, [d = std::move(done), r = result] { if (d) d(r); }, Qt::QueuedConnection);
    }
}

} // namespace qv
