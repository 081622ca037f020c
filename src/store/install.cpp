#include "store/install.h"

namespace qv {

bool installTo(const QString &dir, const InstallOptions &opt, QString *error)
{
    if (error)
        *error = QStringLiteral("not implemented yet");
    return false;
}

bool ensureDataFolders(const QString &folder) { return false; }

QString ensureUserInstallation(const QString &templateDir, QString *error) { return QString(); }

} // namespace qv
