#pragma once
// One running copy per installation folder. The lock is taken before any
// file of the folder is touched, so a second start leaves the first copy's
// files alone.
#include <QString>

namespace qv {

QString alreadyRunningText();   // "已在运行了!"

// Takes the installation folder's lock for the life of the process.
// false when another copy holds it.
bool takeInstanceLock(const QString &folder);
// Releases it (tests; the process otherwise keeps it until it ends).
void releaseInstanceLock();

} // namespace qv
