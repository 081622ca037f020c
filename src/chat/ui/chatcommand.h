#pragma once
// A command of another area offered where the user talks: a key on the main
// window and an item of the chat box's pop-up menu. Areas add theirs when an
// account logs in, so the chat windows do not know them.
#include <QString>
#include <functional>

namespace qv::ui {

struct ChatCommand {
    QString key;              // e.g. "Ctrl+H"
    const char *shortcutName; // objectName of the key's QShortcut
    QString menuCaption;      // the pop-up menu item's text
    const char *menuName;     // objectName of the menu item
};

// Adds the key and the menu item to the main window once (a second call for
// the same shortcutName does nothing); open runs on either. Without the main
// window (no widgets) it does nothing.
void addChatCommand(const ChatCommand &command, std::function<void()> open);

} // namespace qv::ui
