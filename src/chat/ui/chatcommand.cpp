/*
 * Registers another area's command on the main window. It finds the top-level widget named Form1
 * and gives it one QShortcut per shortcut name. When a ChatWindows is a direct child of that
 * window, it also adds a matching pop-up menu item, and both run the same callback.
 */
#include "chat/ui/chatcommand.h"
#include "chat/ui/chatwindows.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace qv::ui {

namespace {

QWidget *mainWindow()
{
    // Without a QApplication there are no widgets to search, so the command is not added.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("Form1"))
            return w;
    return nullptr;
}

} // namespace

void addChatCommand(const ChatCommand &command, std::function<void()> open)
{
    QWidget *form = mainWindow();
    const QString shortcutName = QString::fromLatin1(command.shortcutName);
    if (!form || form->findChild<QShortcut *>(shortcutName))
        return;
    auto *shortcut = new QShortcut(QKeySequence(command.key), form);
    shortcut->setObjectName(shortcutName);
    QObject::connect(shortcut, &QShortcut::activated, form, open);
    if (auto *chat = form->findChild<ChatWindows *>(QString(), Qt::FindDirectChildrenOnly)) {
        QAction *a = chat->addPopupAction(command.menuCaption, command.menuName);
        QObject::connect(a, &QAction::triggered, form, open);
    }
}

} // namespace qv::ui
