// The history window is opened from the main window (Ctrl+H) and from the
// chat box's pop-up menu (聊天记录). Both are added when an account logs in,
// through the account area's log-in hook, so the chat windows do not know
// the history.
#include "account/loginhooks.h"
#include "chat/engine.h"
#include "chat/ui/chatcommand.h"
#include "history/ui/historywindow.h"

#include <QPointer>

namespace qv::history {

namespace {

const bool installed = [] {
    addLoginHook([](ChatEngine &engine, const QString &, const QString &) {
        QPointer<ChatEngine> e(&engine);
        ui::addChatCommand({QStringLiteral("Ctrl+H"), "historyShortcut", QStringLiteral("聊天记录"), "mnuHistory"}, [e] {
            if (e)
                openHistoryWindow(*e);
        });
    });
    return true;
}();

} // namespace

} // namespace qv::history
