#include "client/instance.h"

#include <QDir>
#include <QLockFile>
#include <memory>

namespace qv {

QString alreadyRunningText() { return QStringLiteral("已在运行了!"); }

namespace {
std::unique_ptr<QLockFile> &lockRef()
{
    static std::unique_ptr<QLockFile> lock;
    return lock;
}
} // namespace

bool takeInstanceLock(const QString &folder)
{
    auto lock = std::make_unique<QLockFile>(QDir(folder).filePath(QStringLiteral(".qelvara.lock")));
    // Never stale by age: only a lock whose process has ended is taken over.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    lockRef() = std::move(lock);
    return true;
}

void releaseInstanceLock() { lockRef().reset(); }

} // namespace qv
