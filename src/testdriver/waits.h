#pragma once
// Test driver: "wait_for". A condition is tested at once, then every 20 ms
// and whenever a box comes or goes, until it holds or its time is up; the
// answer goes back on the connection that asked.
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

class QLocalSocket;

namespace qv::driver {

class BoxBoard;

// Tests a wait_for condition; *last gets what was seen, *error a malformed
// condition.
bool evaluateCondition(const QJsonObject &req, const BoxBoard &boxes, QJsonObject *last, QString *error);

class Waits : public QObject {
public:
    using Reply = std::function<void(QLocalSocket *, const QJsonValue &id, const QJsonObject &reply)>;
    Waits(const BoxBoard &boxes, Reply reply, QObject *parent = nullptr);

    // Handles a wait_for request: answers at once when it holds (or is
    // malformed), else keeps it until it holds or times out.
    void start(QLocalSocket *conn, const QJsonValue &id, const QJsonObject &req);
    // Looks at the waiting conditions again soon (after an action or a box).
    void schedule();

private:
    struct Waiter {
        QPointer<QLocalSocket> conn;
        QJsonValue id;
        QJsonObject req;
        QDeadlineTimer deadline;
        QElapsedTimer since;
    };
    void check();

    const BoxBoard &m_boxes;
    Reply m_reply;
    QList<Waiter> m_waiters;
    QTimer m_poll;
    bool m_checkQueued = false;
};

} // namespace qv::driver
