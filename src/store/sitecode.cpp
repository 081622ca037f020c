/*
 * Reads and builds the raw file that carries the site access code as single bytes at chosen
 * offsets. Reading sorts the offsets, seeks each in ascending order and appends the byte as the
 * character with that code. Building checks the code and offsets, fills a buffer with random bytes
 * and writes each character at its offset, so reading those bytes back with the same offsets gives
 * the same code.
 */
#include "store/sitecode.h"

#include "platform/paths.h"
#include "platform/settings.h"
#include "store/schema.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>

namespace qv {

static QList<int> sortedPositions(const QList<int> &positions)
{
    // Works on a copy so the caller's list keeps its order; since reader and writer both pair
    // characters with ascending offsets, any order of the same offsets gives the same code.
    QList<int> p = positions;
    std::sort(p.begin(), p.end());
    return p;
}

QString siteCodeFromFile(const QString &path, const QList<int> &positions)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QString code;
    for (int pos : sortedPositions(positions)) {
        // A negative offset, or one beyond the file's last byte, ends in the seek or the read
        // failing, and the whole result is then empty rather than a partial code.
        if (pos < 0 || !f.seek(pos))
            return QString();
        char c = 0;
        if (!f.getChar(&c))
            return QString();
        code += QChar(uchar(c)); // the character with that code
    }
    return code;
}

QString siteCodeFromInstallation()
{
    return siteCodeFromFile(installPath(QLatin1String(kSiteCodeFile)), settings().siteCodePositions);
}

QByteArray makeSiteCodeFile(const QString &code, const QList<int> &positions)
{
    const QList<int> pos = sortedPositions(positions);
    // After sorting, first() is the smallest offset, so checking it alone rules out every negative
    // one; the code needs exactly one character per offset.
    if (code.size() != pos.size() || pos.isEmpty() || pos.first() < 0)
        return QByteArray();
    // Duplicates sit next to each other once sorted; two characters at one offset would overwrite
    // each other.
    for (int i = 1; i < pos.size(); ++i)
        if (pos[i] == pos[i - 1])
            return QByteArray();
    // Each character must fit one byte and must not be zero.
    for (QChar c : code)
        if (c.unicode() > 0xFF || c.unicode() == 0)
            return QByteArray();
    // Filler: bytes that look like the rest of a small data file.
    const int size = std::max(128, int(pos.last()) + 1 + 37);
    // Size is at least 128 and 37 bytes past the last offset: last offset 90 gives max(128, 128) =
    // 128, last offset 200 gives 238.
    QByteArray data(size, '\0');
    QRandomGenerator *rng = QRandomGenerator::global();
    for (int i = 0; i < size; ++i)
        data[i] = char(rng->bounded(256));
    // Written after the filler, so these bytes replace random ones.
    for (int i = 0; i < pos.size(); ++i)
        data[pos[i]] = char(code.at(i).unicode());
    return data;
}

} // namespace qv
