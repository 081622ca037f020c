#pragma once
// The event log RZ.DAT and the notify-or-log reporting rule.
//
// RZ.DAT is re-created at every start with its header line; afterwards each
// message is appended as one GBK line ending in CR LF, exactly the text that
// a box would have shown (no time stamp, no prefix). Each append opens the
// file, writes the line and closes it. Passwords and site codes are never
// written here.
#include <QString>
#include <functional>

namespace qv {

extern const char *const kEventLogName;    // "RZ.DAT"
QString eventLogHeader();                  // "**********日志文件***************"

// Creates RZ.DAT afresh with its header line. false when it cannot be written.
bool createEventLog();
// Appends one line. false when the file cannot be opened.
bool appendEventLog(const QString &text);

// What the reporting rule needs to know of the main window; the main window
// sets these when it loads (ClientUi::notify, client/clientui.h). Without them
// every text goes to a box.
struct NotifyHooks {
    std::function<QString()> statusLine;                 // text of the status line Label4
    std::function<void(const QString &)> setStatusLine;  // writes Label4
    std::function<bool()> mainEnabled;                   // the main window is enabled
    std::function<void()> markLogUnread;                 // Label6 turns red
};

} // namespace qv
