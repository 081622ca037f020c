/*
 * Writes one conversation as a GBK text file in the installation's savet folder. conversationFile
 * reverses the oldest-first list into the file's bytes, and exportConversation checks the partner
 * account, makes the folder, replaces any earlier file and returns the message to show.
 */
#include "history/export.h"

#include "platform/gbk.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qv::history {

QByteArray conversationFile(const QList<Line> &oldestFirst)
{
    QString text;
    // Walks the list backwards: lines A then B (A older) give "B\r\nA\r\n\r\n".
    for (auto it = oldestFirst.crbegin(); it != oldestFirst.crend(); ++it)
        text += it->text + QStringLiteral("\r\n");
    return toGbk(text + QStringLiteral("\r\n"));
}

QString exportConversation(const QString &partnerAccount, const QList<Line> &oldestFirst)
{
    const QString nothing = QStringLiteral("没有要存的内容");
    // Spaces are removed before the account is checked and used in the file name.
    const QString account = QString(partnerAccount).remove(QLatin1Char(' '));
    // Only a real account names a file.
    if (oldestFirst.isEmpty() || !isAccountText(account, 1, 5))
        return nothing;
    // Succeeds as well when the folder already exists.
    QDir().mkpath(installPath(QStringLiteral("savet")));
    QFile f(installPath(QStringLiteral("savet\\") + account + QStringLiteral("_history.TXT")));
    // Truncate replaces an earlier export for the same partner.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return nothing;
    f.write(conversationFile(oldestFirst));
    f.close();
    return QStringLiteral("以上谈话内容已存入") + QFileInfo(f.fileName()).absoluteFilePath() + QStringLiteral(" 文件.");
}

} // namespace qv::history
