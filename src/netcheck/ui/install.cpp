// The network check window is opened from the main window (Ctrl+J) and from
// the chat box's pop-up menu (网络检测). Both are added when an account logs
// in, through the account area's log-in hook, so the chat windows do not
// know the check.
#include "account/loginhooks.h"
#include "chat/engine.h"
#include "netcheck/ui/netcheckwindow.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

namespace qv::netcheck {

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
        if (!form || form->findChild<QShortcut *>(QStringLiteral("netcheckShortcut")))
            return;
        QPointer<ChatEngine> e(&engine);
        const auto open = [e] {
            if (e)
                openNetCheckWindow(*e);
        };
        auto *shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+J")), form);
        shortcut->setObjectName(QStringLiteral("netcheckShortcut"));
        QObject::connect(shortcut, &QShortcut::activated, form, open);
        if (auto *menu = form->findChild<QMenu *>(QStringLiteral("popm1"))) {
            QAction *a = menu->addAction(QStringLiteral("网络检测"));
            a->setObjectName(QStringLiteral("mnuNetcheck"));
            QObject::connect(a, &QAction::triggered, form, open);
        }
    });
    return true;
}();

} // namespace

} // namespace qv::netcheck
