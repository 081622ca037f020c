#pragma once
// Shared helpers of the test programs.
#include <QString>

#include <functional>

class QProcess;

namespace qvtest {

QString buildDir();
// A program of the build (the reference servers are in servers/), or empty
// when it is not built.
QString serverProgram(const QString &name);
QString sourceDir();

// Asks a process to end (SIGTERM), kills it if it has not within five
// seconds, and waits for it to be gone.
void endProcess(QProcess &p);

// Waits until pred() is true or the time is up, asking it again every
// interval as well as after events. For conditions on state outside this
// process (a client's window, a database file, a server's list) that no
// event here announces; qv::waitUntil alone would ask only when some
// unrelated event happened to wake the loop.
bool pollUntil(const std::function<bool()> &pred, double timeoutSeconds, double intervalSeconds = 0.1);

} // namespace qvtest
