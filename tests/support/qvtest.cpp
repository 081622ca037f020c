#include "qvtest.h"

#include <QByteArray>

namespace qvtest {

QString buildDir()
{
    const QByteArray env = qgetenv("QV_BUILD_DIR");
    return env.isEmpty() ? QStringLiteral(QV_BUILD_DIR) : QString::fromLocal8Bit(env);
}

QString sourceDir() { return QStringLiteral(QV_SOURCE_DIR); }

} // namespace qvtest
