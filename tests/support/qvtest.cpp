#include "qvtest.h"

#include <QByteArray>
#include <QProcess>

namespace qvtest {

QString buildDir()
{
    const QByteArray env = qgetenv("QV_BUILD_DIR");
    return env.isEmpty() ? QStringLiteral(QV_BUILD_DIR) : QString::fromLocal8Bit(env);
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

} // namespace qvtest
