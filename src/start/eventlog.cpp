/*
 * Writes the event log file in the installation folder and routes user messages to a message box,
 * the status line or that log. Each write opens the file, writes one GBK-encoded line ending in
 * CRLF and closes it again. createEventLog truncates the file and writes the header; later writes
 * append. The routing reads screen state through NotifyHooks set by setNotifyHooks, any of which
 * may be empty.
 */
#include "start/eventlog.h"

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
NotifyHooks &hooks()
{
    static NotifyHooks h;
    return h;
}

bool writeLine(QIODevice::OpenMode mode, const QString &text)
{
    QFile f(installPath(QString::fromLatin1(kEventLogName)));
    if (!f.open(mode))
        return false;
    const QByteArray line = toGbk(text) + "\r\n";
    // Succeeds only when every byte of the line was written.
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

void setNotifyHooks(NotifyHooks h) { hooks() = std::move(h); }

bool statusBusy()
{
    const NotifyHooks &h = hooks();
    // Busy means the status line starts with '>'; with no hook it is never busy.
    return h.statusLine && h.statusLine().startsWith(QLatin1Char('>'));
}

void logEvent(const QString &text)
{
    appendEventLog(text);
    if (hooks().markLogUnread)
        hooks().markLogUnread();
}

void notifyOrLog(const QString &text)
{
    const NotifyHooks &h = hooks();
    // A missing hook counts as the main window being enabled.
    const bool mainEnabled = !h.mainEnabled || h.mainEnabled();
    // A box appears unless a transfer runs while the main window is disabled; in that case the
    // text goes to the log.
    if (!statusBusy() || mainEnabled)
        msgOk(text);
    else
        logEvent(text);
}

void notifyOrStatus(const QString &text)
{
    if (!statusBusy() && hooks().setStatusLine)
        hooks().setStatusLine(text);
    else if (!statusBusy())
        msgOk(text);
    else
        logEvent(text);
}

} // namespace qv
