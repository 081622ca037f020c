#pragma once
// Test driver: the message boxes. In driver mode no box is shown: each is
// recorded and stays pending in a nested event loop until the test answers
// it (or, with automatic answers on, gets its default answer at once).
#include "platform/msgbox.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <functional>
#include <memory>

class QEventLoop;

namespace qv::driver {

struct Box {
    int id = 0;
    BoxRequest request;
    bool pending = false;
    bool answered = false;
    bool automatic = false;
    Answer answer = Answer::Ok;
    QEventLoop *loop = nullptr;

    bool isPending() const { return pending && !answered; }
};

class BoxBoard {
public:
    // changed runs whenever a box comes or goes (waits look again).
    explicit BoxBoard(std::function<void()> changed) : m_changed(std::move(changed)) {}

    // The presenter: records the box and returns the test's answer.
    Answer present(const BoxRequest &req);

    // The newest pending box, or nullptr.
    Box *pending() const;
    QJsonArray pendingJson() const;
    QJsonArray historyJson() const;
    // Boxes whose text contains part: pending ones, with history also answered ones.
    bool anyContains(const QString &part, bool history, QJsonArray *seen) const;

    // Answers the box req names ("box", else the newest pending) with
    // req's "button". Returns the error, or empty with *answeredId set.
    QString answer(const QJsonObject &req, int *answeredId);

    void setAutomatic(bool on) { m_auto = on; }
    bool automatic() const { return m_auto; }

private:
    QList<std::shared_ptr<Box>> m_boxes;
    std::function<void()> m_changed;
    int m_lastId = 0;
    bool m_auto = false;
};

} // namespace qv::driver
