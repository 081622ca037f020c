/*
 * Writes peer-pushed text files, at most one open per chat socket. "{" closes any file on that
 * socket and opens a new one under the pushed folder once the name passes nameAllowed. "+" appends
 * one line in GBK with CRLF, and "}" closes the file. close is also called for every socket by the
 * destructor.
 */
#include "chat/pushfiles.h"

#include "platform/gbk.h"
#include "platform/paths.h"
#include "client/eventlog.h"

#include <QDir>
#include <QFileInfo>

namespace qv {

PushFiles::~PushFiles()
{
    for (int i = 0; i < kChatSockets; ++i)
        close(i);
}

QString PushFiles::folder() { return installPath(QStringLiteral("pushed")); }

bool PushFiles::nameAllowed(const QString &name)
{
    if (name.isEmpty() || name.size() > 200)
        return false;
    if (name == QLatin1String(".") || name.contains(QLatin1String("..")))
        return false;
    for (const QChar c : name) {
        // Control characters, including DEL, are refused.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))
            return false;
    }
    return true;
}

void PushFiles::close(int index)
{
    // Out-of-range indexes are ignored, and it does nothing when no file is open.
    if (index < 0 || index >= kChatSockets)
        return;
    if (m_files[index]) {
        m_files[index]->close();
        m_files[index].reset();
    }
}

void PushFiles::handle(int index, const QString &text)
{
    const auto push = wire::parseTextFilePush(text);
    if (!push || index < 0 || index >= kChatSockets)
        return;
    if (push->op == QLatin1Char('{')) {
        // A file already open on this socket is closed first, even when the new name is then
        // refused.
        close(index);
        const QString name = push->argument;
        if (!nameAllowed(name)) {
            appendEventLog(QStringLiteral("拒绝写入文件: ") + name.left(80));
            return;
        }
        QDir().mkpath(folder());
        const QString path = QDir(folder()).filePath(name);
        // A symlink at the target path is abandoned; no file stays open, so the following "+"
        // lines are dropped.
        if (QFileInfo(path).isSymLink())
            return;
        auto f = std::make_unique<QFile>(path);
        // Truncate overwrites any existing file of that name.
        if (!f->open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        m_files[index] = std::move(f);
    } else if (push->op == QLatin1Char('+')) {
        // A "+" with no open file on the socket is dropped.
        if (m_files[index])
            m_files[index]->write(toGbk(push->argument + QStringLiteral("\r\n")));
    } else if (push->op == QLatin1Char('}')) {
        close(index);
    }
}

} // namespace qv
