/*
 * Resolves a relative picture path to an existing file under the installation's "pic" folder after
 * checking its suffix and characters. It also formats the program folder for messages.
 */
#include "cards/pictures.h"

#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>

namespace qv::cards {

bool pictureSuffixAllowed(const QString &path)
{
    static const QStringList allowed = {QStringLiteral("bmp"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                        QStringLiteral("gif"), QStringLiteral("png"), QStringLiteral("ico")};
    // The suffix comparison ignores case, so "KA01.BMP" passes; a name without a dot has an empty
    // suffix and fails.
    return allowed.contains(QFileInfo(path).suffix().toLower());
}

QString picturePath(const QString &relativePath)
{
    if (relativePath.isEmpty() || !pictureSuffixAllowed(relativePath))
        return QString();
    // Any control character below 0x20 rejects the path outright.
    for (const QChar ch : relativePath)
        if (ch.unicode() < 0x20)
            return QString();
    const QString picRoot = QFileInfo(installPath(QStringLiteral("pic"))).canonicalFilePath();
    const QFileInfo file(installPath(relativePath));
    const QString canonical = file.canonicalFilePath();  // empty when missing
    if (picRoot.isEmpty() || canonical.isEmpty() || !QFileInfo(canonical).isFile())
        return QString();
    // The appended "/" keeps a sibling folder whose name merely starts with "pic" from matching.
    // Links and ".." are already resolved in both paths, so a path that leaves the folder fails
    // here.
    if (!canonical.startsWith(picRoot + QLatin1Char('/')))
        return QString();
    return canonical;
}

QString programFolderText() { return QDir::toNativeSeparators(installFolder()); }

} // namespace qv::cards
