// The history window is opened from the main window (Ctrl+H) and from the
// chat box's pop-up menu (聊天记录). Both are added when an account logs in,
// through the account area's log-in hook, so the chat windows do not know
// the history.
#include "account/loginhooks.h"
#include "chat/engine.h"
#include "chat/ui/chatwindows.h"
#include "history/ui/historywindow.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

namespace qv::history {

namespace {

QWidget *mainWindow()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("Form1"))
            return w;
    return nullptr;
}

const bool installed = [] {
    addLoginHook([](ChatEngine &engine, const QString &, const QString &) {
        QWidget *form = mainWindow();
        if (!form || form->findChild<QShortcut *>(QStringLiteral("historyShortcut")))
            return;
        QPointer<ChatEngine> e(&engine);
        const auto open = [e] {
            if (e)
                openHistoryWindow(*e);
        };
        auto *shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+H")), form);
        shortcut->setObjectName(QStringLiteral("historyShortcut"));
        QObject::connect(shortcut, &QShortcut::activated, form, open);
        if (auto *chat = form->findChild<ui::ChatWindows *>(QString(), Qt::FindDirectChildrenOnly)) {
            QAction *a = chat->addPopupAction(QStringLiteral("聊天记录"), "mnuHistory");
            QObject::connect(a, &QAction::triggered, form, open);
        }
    });
    return true;
}();

} // namespace

} // namespace qv::history
