/*
 * Derives transfer names and paths. The resume marker path is the target plus a fixed suffix,
 * plainFileName() reduces an offered name to a bare base name, pathInFolder() joins a folder and a
 * name, and listFilter() normalises a list pattern.
 */
#include "transfer/names.h"

#include <QDir>

namespace qv {

QString resumeMarkerSuffix() { return QStringLiteral(".！F"); }

QString resumeMarkerPath(const QString &target) { return target + resumeMarkerSuffix(); }

QString plainFileName(const QString &name)
{
    // Without any separator cut stays -1, so mid(0) keeps the whole name; "a\b:c.txt" gives
    // "c.txt".
    qsizetype cut = -1;
    for (QChar sep : {QLatin1Char('\\'), QLatin1Char('/'), QLatin1Char(':')})
        cut = qMax(cut, name.lastIndexOf(sep));
    QString base;
    for (QChar c : name.mid(cut + 1)) {
        // Drops characters below 0x20 and DEL.
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            base += c;
    }
    base = base.trimmed();
    // An empty base leaves onlyDots true, so it also returns an empty name.
    bool onlyDots = true;
    for (QChar c : base)
        onlyDots = onlyDots && c == QLatin1Char('.');
    return onlyDots ? QString() : base;
}

QString pathInFolder(const QString &folder, const QString &name)
{
    QString f = folder;
    if (!f.endsWith(QLatin1Char('/')) && !f.endsWith(QDir::separator()))
        f += QLatin1Char('/');
    return f + name;
}

QString listFilter(const QString &pattern)
{
    const QString p = pattern.trimmed();
    if (p.isEmpty() || p == QLatin1String("*.*"))
        return QStringLiteral("*");
    return p;
}

} // namespace qv
