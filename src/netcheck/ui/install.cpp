// The network check window is opened from the main window (Ctrl+J) and from
// the chat box's pop-up menu (网络检测). Both are added when an account logs
// in, through the account area's log-in hook, so the chat windows do not
// know the check.
#include "account/loginhooks.h"
#include "chat/engine.h"
#include "chat/ui/chatcommand.h"
#include "netcheck/ui/netcheckwindow.h"

#include <QPointer>

namespace qv::netcheck {

namespace {

const bool installed = [] {
    addLoginHook([](ChatEngine &engine, const QString &, const QString &) {
        QPointer<ChatEngine> e(&engine);
        ui::addChatCommand({QStringLiteral("Ctrl+J"), "netcheckShortcut", QStringLiteral("网络检测"), "mnuNetcheck"}, [e] {
            if (e)
                openNetCheckWindow(*e);
        });
    });
    return true;
}();

} // namespace

} // namespace qv::netcheck
