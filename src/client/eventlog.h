#pragma once
// The event log RZ.DAT and the notify-or-log reporting rule.
//
// RZ.DAT is re-created at every start with its header line; afterwards each
// message is appended as one GBK line ending in CR LF, exactly the text that
// a box would have shown (no time stamp, no prefix). Each append opens the
// file, writes the line and closes it. Passwords and site codes are never
// written here.
#include <QString>

namespace qv {

extern const char *const kEventLogName;    // "RZ.DAT"
QString eventLogHeader();                  // "**********日志文件***************"

// Creates RZ.DAT afresh with its header line. false when it cannot be written.
bool createEventLog();
// Appends one line. false when the file cannot be opened.
bool appendEventLog(const QString &text);

} // namespace qv
