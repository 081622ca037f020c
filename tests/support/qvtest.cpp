/*
 * Small helpers shared by the test programs. They locate the build and its server programs, end
 * child processes, and poll conditions against a deadline.
 */
#include "qvtest.h"


#include "platform/wait.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>

namespace qvtest {

QString buildDir()
{
    // The QV_BUILD_DIR environment variable, when set, overrides the folder compiled in.
    const QByteArray env = qgetenv("QV_BUILD_DIR");
    return env.isEmpty() ? QStringLiteral(QV_BUILD_DIR) : QString::fromLocal8Bit(env);
}

QString serverProgram(const QString &name)
{
    // The servers/ subfolder is tried before the build folder itself, and only an executable file
    // counts.
    for (const QString &rel : {QStringLiteral("/servers/"), QStringLiteral("/")}) {
        const QString p = buildDir() + rel + name;
        if (QFileInfo(p).isExecutable())
            return p;
    }
    return QString();
}

QString sourceDir() { return QStringLiteral(QV_SOURCE_DIR); }

void endProcess(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

bool pollUntil(const std::function<bool()> &pred, double timeoutSeconds, double intervalSeconds)
{
    const QDeadlineTimer deadline(qint64(timeoutSeconds * 1000.0));
    for (;;) {
        // Each round waits at most one interval or what is left, and never less than zero. A 1 s
        // timeout with 0.1 s intervals gives about ten rounds, and false comes only after a round
        // ending past the deadline.
        const double left = deadline.remainingTime() / 1000.0;
        if (qv::waitUntil(pred, qMin(intervalSeconds, qMax(0.0, left))))
            return true;
        if (deadline.hasExpired())
            return false;
    }
}

} // namespace qvtest
