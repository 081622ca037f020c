#pragma once
// The account lock notice ("SYSTEM-LOCK-!!!" and its reason) from the own
// station: the account's local profile row goes, the reason is shown and the
// client ends. A handler of the chat dispatch (chat/handlers.h).
#include <QChar>
#include <QString>

namespace qv {

// The account lock notice's text for its reason character.
QString lockReasonText(QChar reason);

} // namespace qv
