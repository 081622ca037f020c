#pragma once
// Test driver: acting like a user. Each request is checked first; a good one
// gives the action to run, which the protocol runs right after its answer
// has gone out (the action may open a box or a wait).
#include <QJsonObject>
#include <QString>
#include <functional>

class QObject;

namespace qv::driver {

struct Action {
    QString error;              // why it cannot be done; empty when it can
    std::function<void()> run;  // what the user's input does
};

// set_text, type, click, dblclick, key, choose, choose_row, click_cell,
// close and focus on the object the request's path named. Whether a user
// could reach the object at all is checked by the caller.
Action prepareAction(const QString &cmd, QObject *o, const QJsonObject &req);

// menu: an item of the open pop-up menu, else of the window's (or all
// visible windows') menus, by its text.
Action prepareMenu(const QJsonObject &req, bool force);

} // namespace qv::driver
