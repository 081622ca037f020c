/*
 * Keeps the installation folder, which starts as the working folder at first use, and resolves
 * names under it one segment at a time.
 */
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>

namespace qv {

namespace {
QString &folderRef()
{
    static QString f = QDir::currentPath();
    return f;
}
} // namespace

void setInstallFolder(const QString &folder) { folderRef() = QDir(folder).absolutePath(); }
QString installFolder() { return folderRef(); }

QString installPath(const QString &name)
{
    QString rel = name;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QDir dir(folderRef());
    // Empty parts are skipped, so "savet\" yields one part. Each part keeps an exact match, else
    // the first entry equal ignoring case, else the part as given; "pic\D_ka.LAd" under a folder
    // holding "PIC/d_ka.lad" resolves to ".../PIC/d_ka.lad".
    const QStringList parts = rel.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = dir.absolutePath();
    for (const QString &part : parts) {
        QDir cur(path);
        QString found = part;
        if (!QFileInfo::exists(cur.filePath(part))) {
            const QStringList entries = cur.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            for (const QString &e : entries) {
                if (e.compare(part, Qt::CaseInsensitive) == 0) {
                    found = e;
                    break;
                }
            }
        }
        path = cur.filePath(found);
    }
    return path;
}

} // namespace qv
