/*
 * Answers the driver's "wait_for" requests. evaluateCondition picks one kind of condition by the
 * first key present, in the order window, box, no_box, path, and fills *last with what it saw.
 * Waits answers at once when the condition holds or is malformed; otherwise it keeps a Waiter with
 * a deadline and a stopwatch. check() re-tests every kept condition, driven by the 20 ms poll
 * timer and by schedule(), and removes each waiter once it is answered or its socket is gone.
 */
#include "testdriver/waits.h"

#include "testdriver/boxes.h"
#include "testdriver/describe.h"
#include "testdriver/lookup.h"

#include <QJsonArray>
#include <QLocalSocket>
#include <QWidget>

namespace qv::driver {

namespace {

// Adding 1.0 to both sides makes values near zero compare by absolute difference, so 0.0 and 1e-15
// count as equal; every non-double pair must match exactly.
bool sameValue(const QJsonValue &a, const QJsonValue &b)
{
    if (a.isDouble() && b.isDouble())
        return qFuzzyCompare(1.0 + a.toDouble(), 1.0 + b.toDouble());
    return a == b;
}

} // namespace

bool evaluateCondition(const QJsonObject &req, const BoxBoard &boxes, QJsonObject *last, QString *error)
{
    // Keys that steer the condition itself; every other key in the request must appear in
    // describe()'s result with an equal value.
    static const QStringList reserved{QStringLiteral("cmd"), QStringLiteral("id"), QStringLiteral("timeout"),
                                      QStringLiteral("path"), QStringLiteral("contains"), QStringLiteral("exists")};
    if (req.contains(QStringLiteral("window"))) {
        const QString name = req.value(QStringLiteral("window")).toString();
        // "visible" defaults to true, so {"window": "X"} waits until X is shown; a window that is
        // not found counts as not shown.
        const bool want = req.value(QStringLiteral("visible")).toBool(true);
        Segment seg;
        parseSegment(name, &seg);
        QWidget *w = findWindow(seg);
        const bool shown = w && w->isVisible();
        *last = QJsonObject{{QStringLiteral("visible"), shown}};
        return shown == want;
    }
    if (req.contains(QStringLiteral("box"))) {
        QJsonArray seen;
        const bool met = boxes.anyContains(req.value(QStringLiteral("box")).toString(),
                                           req.value(QStringLiteral("history")).toBool(false), &seen);
        *last = QJsonObject{{QStringLiteral("boxes"), seen}};
        return met;
    }
    if (req.contains(QStringLiteral("no_box"))) {
        const QJsonArray p = boxes.pendingJson();
        *last = QJsonObject{{QStringLiteral("boxes"), p}};
        return p.isEmpty();
    }
    if (req.contains(QStringLiteral("path"))) {
        QString err;
        QObject *o = resolvePath(req.value(QStringLiteral("path")).toString(), &err);
        // With "exists" only the presence of the object is tested, and any property keys are
        // ignored.
        if (req.contains(QStringLiteral("exists"))) {
            *last = QJsonObject{{QStringLiteral("exists"), o != nullptr}};
            return (o != nullptr) == req.value(QStringLiteral("exists")).toBool();
        }
        // A path that does not resolve is unmet rather than malformed, so the waiter keeps polling
        // until the object appears or the deadline passes.
        if (!o) {
            *last = QJsonObject{{QStringLiteral("exists"), false}, {QStringLiteral("error"), err}};
            return false;
        }
        const QJsonObject d = describe(o, req);
        *last = d;
        for (auto it = req.begin(); it != req.end(); ++it) {
            if (reserved.contains(it.key()))
                continue;
            if (!d.contains(it.key()) || !sameValue(d.value(it.key()), it.value()))
                return false;
        }
        // "contains" is a substring test on the described "text" value.
        if (req.contains(QStringLiteral("contains"))
            && !d.value(QStringLiteral("text")).toString().contains(req.value(QStringLiteral("contains")).toString()))
            return false;
        return true;
    }
    *error = QStringLiteral("wait_for needs window, box, no_box or path");
    return false;
}

Waits::Waits(const BoxBoard &boxes, Reply reply, QObject *parent)
    : QObject(parent), m_boxes(boxes), m_reply(std::move(reply))
{
    m_poll.setInterval(20);
    connect(&m_poll, &QTimer::timeout, this, [this] { check(); });
}

void Waits::start(QLocalSocket *conn, const QJsonValue &id, const QJsonObject &req)
{
    QJsonObject last;
    QString err;
    const bool met = evaluateCondition(req, m_boxes, &last, &err);
    // The error is tested before the result, so a malformed request gets ok=false instead of a
    // "met" answer.
    if (!err.isEmpty()) {
        m_reply(conn, id, QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), err}});
        return;
    }
    if (met) {
        m_reply(conn, id, QJsonObject{{QStringLiteral("met"), true}, {QStringLiteral("waited"), 0.0}, {QStringLiteral("last"), last}});
        return;
    }
    Waiter w;
    w.conn = conn;
    w.id = id;
    w.req = req;
    // The timeout is in seconds and defaults to 10; for example, 2.5 gives a 2500 ms deadline.
    w.deadline = QDeadlineTimer(qint64(req.value(QStringLiteral("timeout")).toDouble(10.0) * 1000.0));
    w.since.start();
    m_waiters.append(w);
    if (!m_poll.isActive())
        m_poll.start();
}

void Waits::schedule()
{
    // Coalesces requests, so at most one queued check is pending, and none is queued while nothing
    // waits.
    if (m_waiters.isEmpty() || m_checkQueued)
        return;
    m_checkQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_checkQueued = false;
        check();
    }, Qt::QueuedConnection);
}

void Waits::check()
{
    // i advances only when the waiter stays, because removeAt() shifts the next waiter into slot
    // i.
    for (int i = 0; i < m_waiters.size();) {
        Waiter &w = m_waiters[i];
        // A QPointer that became null means the socket was destroyed, so the waiter is dropped
        // without an answer.
        if (!w.conn) {
            m_waiters.removeAt(i);
            continue;
        }
        QJsonObject last;
        QString err;
        const bool met = evaluateCondition(w.req, m_boxes, &last, &err);
        // The condition is tested before the deadline, so a condition that holds at expiry is
        // still reported as met.
        if (met || w.deadline.hasExpired()) {
            // The copy is taken before removeAt(), which invalidates the reference w.
            const Waiter done = w;
            m_waiters.removeAt(i);
            m_reply(done.conn, done.id,
                    QJsonObject{{QStringLiteral("met"), met},
                                {QStringLiteral("waited"), double(done.since.elapsed()) / 1000.0},
                                {QStringLiteral("last"), last}});
            continue;
        }
        ++i;
    }
    if (m_waiters.isEmpty())
        m_poll.stop();
    else if (!m_poll.isActive())
        m_poll.start();
}

} // namespace qv::driver
