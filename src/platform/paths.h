#pragma once
// The installation folder is the working folder: files are named as the
// system names them ("DATA.LDA", "pic\D_ka.LAd", "savet\" + account) and
// resolved here, case-insensitively and with "\" read as a separator.
#include <QString>

namespace qv {

void setInstallFolder(const QString &folder);
QString installFolder();

// Resolves a name relative to the installation folder. An existing entry
// whose name differs only in case is found; otherwise the path is built
// with the name as given.
QString installPath(const QString &name);

} // namespace qv
