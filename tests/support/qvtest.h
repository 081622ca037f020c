#pragma once
// Shared helpers of the test programs.
#include <QString>

class QProcess;

namespace qvtest {

QString buildDir();
QString sourceDir();

// Asks a process to end (SIGTERM), kills it if it has not within five
// seconds, and waits for it to be gone.
void endProcess(QProcess &p);

} // namespace qvtest
