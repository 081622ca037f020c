#include "cards/cardstore.h"

#include "cards/card.h"
#include "platform/msgbox.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace qv::cards {

QString cardFolder() { return installPath(QStringLiteral("kdat1")); }

FreeName nextFreeName(const QString &folder)
{
    const QDir dir(folder);
    for (int n = 1; n <= kCardNames; ++n) {
        const QString path = dir.filePath(QStringLiteral("%1.ka").arg(n, 3, 10, QLatin1Char('0')));
        if (!QFileInfo::exists(path))
            return {path, false};
    }
    return {dir.filePath(QStringLiteral("%1.ka").arg(kCardNames)), true};
}

QString tooManyCardsText() { return QStringLiteral("文件太多了，将替换“文件名=500” 的文件"); }

QString storeArrivingCard(const QString &senderName, const QString &payload)
{
    const QString folder = cardFolder();
    QDir().mkpath(folder);
    const FreeName name = nextFreeName(folder);
    if (name.replacing) {
        // Cards that keep arriving while the box is open replace 500.ka
        // without stacking one box on another.
        static bool boxOpen = false;
        if (!boxOpen) {
            boxOpen = true;
            msgOk(tooManyCardsText());
            boxOpen = false;
        }
    }
    const QByteArray bytes = cardFileBytes(senderName, payload);
    QSaveFile f(name.path);
    // Unbuffered: with its own buffer QSaveFile's commit() misses a write
    // that failed on a full disk and puts an empty file in place.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || f.write(bytes) != bytes.size() || !f.commit())
        return QString();
    return name.path;
}

QString cardNotStoredText() { return QStringLiteral(":有贺卡送来,但无法保存,请检查磁盘空间是否足够!"); }

QString enqueue(const QString &queue, const QString &path) { return queue + path + QLatin1Char('\n'); }

QString takeFirst(QString *queue)
{
    const int lf = queue->indexOf(QLatin1Char('\n'));
    const QString first = lf < 0 ? *queue : queue->left(lf);
    queue->remove(0, lf < 0 ? queue->size() : lf + 1);
    return first;
}

} // namespace qv::cards
