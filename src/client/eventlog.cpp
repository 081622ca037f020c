/*
 * Writes RZ.DAT through one helper that opens the file in the given mode, writes one GBK line with
 * CR LF and closes it again. On top of it sits ClientUi's reporting rule, which sends a text to a
 * box, to the status line or to the log with Label6 marked unread.
 */
#include "client/eventlog.h"

#include "client/clientui.h"

#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/paths.h"

#include <QFile>

namespace qv {

const char *const kEventLogName = "RZ.DAT";

QString eventLogHeader()
{
    return QStringLiteral("**********日志文件***************");
}

namespace {
bool writeLine(QIODevice::OpenMode mode, const QString &text)
{
    QFile f(installPath(QString::fromLatin1(kEventLogName)));
    if (!f.open(mode))
        return false;
    const QByteArray line = toGbk(text) + "\r\n";
    // false also when fewer bytes than the line went out.
    const bool ok = f.write(line) == line.size();
    f.close();
    return ok;
}
} // namespace

bool createEventLog()
{
    return writeLine(QIODevice::WriteOnly | QIODevice::Truncate, eventLogHeader());
}

bool appendEventLog(const QString &text)
{
    return writeLine(QIODevice::WriteOnly | QIODevice::Append, text);
}

void ClientUi::logEvent(const QString &text) const
{
    appendEventLog(text);
    mainStatus.markLogUnread();
}

void ClientUi::notifyOrLog(const QString &text) const
{
    // A box still shows during a long task while the main window is enabled; the text is only
    // logged when the task is busy and the window is disabled.
    if (!statusBusy() || mainStatus.enabled())
        msgOk(text);
    else
        logEvent(text);
}

void ClientUi::notifyOrStatus(const QString &text) const
{
    // Before the main window is there, the text goes to a box.
    if (!statusBusy() && mainStatus.attached())
        mainStatus.setStatusLine(text);
    else if (!statusBusy())
        msgOk(text);
    else
        logEvent(text);
}

} // namespace qv
