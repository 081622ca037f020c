#pragma once
// Test driver: what a test may read about an object or the windows
// (the replies of "get" and "windows").
#include <QJsonArray>
#include <QJsonObject>

class QObject;

namespace qv::driver {

// Everything a test may read about one object; req may ask for one cell
// of a grid ("row", "col").
QJsonObject describe(QObject *o, const QJsonObject &req = {});

// The top-level windows, sorted by name: visible ones, or with all also the
// hidden ones (then with "visible").
QJsonArray windowsJson(bool all);

} // namespace qv::driver
