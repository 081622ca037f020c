/*
 * Keeps one lazily built instance of each shell window in a file-level slot of guarded pointer and
 * hook list. Each accessor builds its window on first call, wires what closing it does, then runs
 * the stored hooks; a hook added later runs at once on an existing window. The background window
 * instead runs its hooks from its own load callback, at first show. destroyWindows clears the core
 * callbacks before deleting every window.
 */
#include "start/ui/windows.h"

#include "start/connecting.h"
#include "start/eventlog.h"
#include "start/startup.h"
#include "start/ui/common.h"
#include "start/ui/connectingwindow.h"
#include "start/ui/loginwindow.h"
#include "start/ui/mainwindow.h"
#include "start/ui/shapedwindow.h"
#include "start/ui/shellwindows.h"
#include "store/assets.h"
#include "store/install.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <vector>

namespace qv::ui {

namespace {
// QPointer turns null when its window is deleted, so the next accessor call builds a fresh window
// and replays every stored hook on it.
template <typename W>
struct Slot {
    QPointer<W> window;
    std::vector<std::function<void(W *)>> hooks;
};

Slot<SplashWindow> gSt;
Slot<ConnectingWindow> gForm3;
Slot<LogViewerWindow> gRz;
Slot<TextWindow> gHelp2, gHelp1, gForm14;
Slot<SysInfoWindow> gSyshtm1;
Slot<InfoPageWindow> gXinxi;
Slot<BackgroundWindow> gShouf1;
Slot<LoginWindow> gALogin;
Slot<MainWindow> gForm1;

// Builds the window only while the slot is empty; with hooksAtCreation false the window itself
// must run the hooks later.
template <typename W, typename Make>
W *get(Slot<W> &slot, Make make, bool hooksAtCreation = true)
{
    if (!slot.window) {
        slot.window = make();
        if (hooksAtCreation)
            for (auto &hook : slot.hooks)
                hook(slot.window);
    }
    return slot.window;
}

template <typename W>
void addHook(Slot<W> &slot, std::function<void(W *)> hook)
{
    // Storing before running means the hook also reaches any window built after a deletion,
    // whatever the order of registration and creation.
    slot.hooks.push_back(hook);
    if (slot.window)
        hook(slot.window);
}

// The text a window shows when its shipped file is missing.
QString builtInText(const char *name)
{
    // Joins the shipped lines with newlines; an unknown name gives an empty list and so an empty
    // string.
    return assets::shippedText(QString::fromLatin1(name)).join(QLatin1Char('\n'));
}
} // namespace

SplashWindow *stWindow()
{
    return get(gSt, [] { return new SplashWindow; });
}

ConnectingWindow *form3()
{
    return get(gForm3, [] { return new ConnectingWindow; });
}

LogViewerWindow *rzWindow()
{
    return get(gRz, [] {
        auto *w = new LogViewerWindow;
        // Closing the log viewer re-enables the main window only if it already exists, without
        // creating it.
        w->onClosed = [] {
            if (form1Loaded())
                form1()->setEnabled(true);
        };
        return w;
    });
}

TextWindow *help2()
{
    return get(gHelp2, [] {
        // The last argument is the built-in text shown when the named shipped file is missing.
        auto *w = new TextWindow(QStringLiteral("HELP2"), QStringLiteral("软件安装与使用"), QStringLiteral("关 闭"),
                                 QString::fromLatin1(shipped::kHelp2Text), builtInText(shipped::kHelp2Text));
        // At 15 twips to the pixel, 120, 120, 7560, 4440 become 8, 8, 504, 296.
        w->Text1->setGeometry(twipsRect(120, 120, 7560, 4440));
        w->Label1 = new QLabel(QStringLiteral("注意：一个帐号不能同时上网，否则系统将被锁住，或发生未知错误。"), w);
        w->Label1->setObjectName(QStringLiteral("Label1"));
        w->Label1->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
        // The red label sits under the text box: top 4680 twips is 312 px, height 600 twips is 40
        // px.
        w->Label1->setGeometry(twipsRect(120, 4680, 7560, 600));
        w->Label1->setWordWrap(true);
        // Closing this help window shows the login window again, creating it if needed.
        w->onClosed = [] { aLogin()->show(); };
        return w;
    });
}

TextWindow *help1()
{
    return get(gHelp1, [] {
        auto *w = new TextWindow(QStringLiteral("HELP1"), QStringLiteral("帮助 -- Qelvara"), QStringLiteral("关    闭"),
                                 QString::fromLatin1(shipped::kHelp1Text), builtInText(shipped::kHelp1Text));
        // "关    闭" brings back the window that opened it (the information board).
        w->onClosed = [w] {
            // The opener is cleared after each close, so the next close restores only a window set
            // afresh before it.
            if (w->opener) {
                w->opener->setEnabled(true);
                w->opener->show();
                w->opener->raise();
            }
            w->opener = nullptr;
        };
        return w;
    });
}

TextWindow *form14()
{
    return get(gForm14, [] {
        auto *w = new TextWindow(QStringLiteral("Form14"), QStringLiteral("网络与法律"), QStringLiteral("关  闭"),
                                 QString::fromLatin1(shipped::kLawText), builtInText(shipped::kLawText));
        w->onClosed = [w] {
            // Recentred on close, so the hidden window reappears centred when shown again.
            centreOnScreen(w);
            if (form1Loaded())
                form1()->setEnabled(true);
        };
        return w;
    });
}

SysInfoWindow *syshtm1()
{
    return get(gSyshtm1, [] {
        auto *w = new SysInfoWindow;
        // Closing the system information window re-enables the login window, creating it if it
        // does not exist.
        w->onClosed = [] { aLogin()->setEnabled(true); };
        return w;
    });
}

InfoPageWindow *xinxi()
{
    return get(gXinxi, [] {
        auto *w = new InfoPageWindow;
        w->onClosed = [] {
            if (form1Loaded())
                form1()->setEnabled(true);
        };
        return w;
    });
}

BackgroundWindow *shouf1()
{
    return get(gShouf1, [] {
        auto *w = new BackgroundWindow;
        // The hooks of the scanner run at the window's load (first show).
        w->onLoad = [](BackgroundWindow *self) {
            for (auto &hook : gShouf1.hooks)
                hook(self);
        };
        return w;
    }, false);
}

LoginWindow *aLogin()
{
    return get(gALogin, [] { return new LoginWindow; });
}

MainWindow *form1()
{
    return get(gForm1, [] { return new MainWindow; });
}

// Checks for the main window without creating it, unlike form1().
bool form1Loaded() { return !gForm1.window.isNull(); }

void onForm1Load(std::function<void(MainWindow *)> hook) { addHook(gForm1, std::move(hook)); }
void onALoginCreated(std::function<void(LoginWindow *)> hook) { addHook(gALogin, std::move(hook)); }

void onShouf1Load(std::function<void(BackgroundWindow *)> hook)
{
    // Unlike addHook, a window that exists but has not loaded yet does not get the hook now; its
    // onLoad will run it.
    gShouf1.hooks.push_back(hook);
    // Already loaded (shown once): run now.
    if (gShouf1.window && gShouf1.window->isLoaded())
        hook(gShouf1.window);
}

void installShellHooks()
{
    // form3() is called inside each lambda, so the connecting window is created only at the first
    // show request.
    setConnectingHooks({
        [] { form3()->showWindow(); },
        [] { form3()->hideWindow(); },
    });
}

void destroyWindows()
{
    // The core callbacks are cleared first so no call reaches a window during its deletion.
    setConnectingHooks({});
    setNotifyHooks({});
    setExitHooks({});
    // Deleting a QPointer deletes the window it tracks; a slot that is already null deletes
    // nothing.
    delete gForm1.window;
    delete gALogin.window;
    delete gShouf1.window;
    delete gXinxi.window;
    delete gSyshtm1.window;
    delete gForm14.window;
    delete gHelp1.window;
    delete gHelp2.window;
    delete gRz.window;
    delete gForm3.window;
    delete gSt.window;
}

} // namespace qv::ui
