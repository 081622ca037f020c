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
    // Written whole or not at all (a full or read-only folder): a card that
    // is not on disk is never reported as stored. Unbuffered, and the
    // flush checked on its own: with its own buffer QSaveFile's commit() can
    // report success for a write the full disk refused.
    const QByteArray bytes = cardFileBytes(senderName, payload);
    QSaveFile f(name.path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return QString();
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        f.cancelWriting();
        f.commit();  // drops the unfinished copy; the name is left as it was
        return QString();
    }
    return f.commit() ? name.path : QString();
}

QString cardNotStoredText() { return QStringLiteral(":有贺卡送来,但贺卡文件夹kdat1已满或不能写入,贺卡未能保存!"); }

QString enqueue(const QString &queue, const QString &path) { return queue + path + QLatin1Char('\n'); }

QString takeFirst(QString *queue)
{
    const int lf = queue->indexOf(QLatin1Char('\n'));
    const QString first = lf < 0 ? *queue : queue->left(lf);
    queue->remove(0, lf < 0 ? queue->size() : lf + 1);
    return first;
}

} // namespace qv::cards
