// The shell's forms (splash, connecting, log viewer, texts, pages, the
// background, log-in and main windows), each made on first use.
#include "shell/forms.h"

#include "client/connecting.h"
#include "client/eventlog.h"
#include "shell/common.h"
#include "shell/connectingwindow.h"
#include "shell/loginwindow.h"
#include "shell/mainwindow.h"
#include "shell/shapedwindow.h"
#include "shell/shellwindows.h"
#include "store/assets.h"
#include "store/install.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <vector>

namespace qv::ui {

// Makes the slot's window on the first call only and returns the same pointer afterwards. The
// slot's hooks run once, right after creation, unless hooksAtCreation is false; backgroundWindow
// passes false and runs them from onLoad instead. Windows are made without a parent.
template <typename W, typename Make>
W *Forms::get(Slot<W> &slot, Make make, bool hooksAtCreation)
{
    if (!slot.window) {
        slot.window = make();
        if (hooksAtCreation)
            for (auto &hook : slot.hooks)
                hook(slot.window);
    }
    return slot.window;
}

namespace {
// The text a window shows when its shipped file is missing.
QString builtInText(const char *name)
{
    // The fallback is the shipped text's lines joined with line feeds, matching how
    // readShippedText joins the file.
    return assets::shippedText(QString::fromLatin1(name)).join(QLatin1Char('\n'));
}
} // namespace

SplashWindow *Forms::splashWindow()
{
    return get(m_st, [] { return new SplashWindow; });
}

ConnectingWindow *Forms::connectingWindow()
{
    return get(m_connectingWindow, [] { return new ConnectingWindow; });
}

LogViewerWindow *Forms::logViewerWindow()
{
    return get(m_rz, [this] {
        auto *w = new LogViewerWindow;
        // Checked first, so closing the log before the main window is loaded touches nothing
        // there.
        w->onClosed = [this] {
            if (mainWindowLoaded())
                mainStatus().setEnabled(true);
        };
        return w;
    });
}

TextWindow *Forms::installHelpWindow()
{
    return get(m_installHelpWindow, [this] {
        auto *w = new TextWindow(QStringLiteral("HELP2"), QStringLiteral("软件安装与使用"), QStringLiteral("关 闭"),
                                 QString::fromLatin1(shipped::kHelp2Text), builtInText(shipped::kHelp2Text));
        // The text shrinks from height 4800 to 4440 and ends at 4560; the warning starts at 4680
        // and is 600 high.
        w->addWarning(QStringLiteral("注意：一个帐号不能同时上网，否则系统将被锁住，或发生未知错误。"),
                      twipsRect(120, 120, 7560, 4440), twipsRect(120, 4680, 7560, 600));
        // Closing the install help shows the log-in window, creating it through get if it does not
        // exist yet.
        w->onClosed = [this] { loginWindow()->show(); };
        return w;
    });
}

TextWindow *Forms::helpWindow()
{
    return get(m_helpWindow, [] {
        auto *w = new TextWindow(QStringLiteral("HELP1"), QStringLiteral("帮助 -- Qelvara"), QStringLiteral("关    闭"),
                                 QString::fromLatin1(shipped::kHelp1Text), builtInText(shipped::kHelp1Text));
        // "关    闭" brings back the window that opened it (the information board).
        w->onClosed = [w] {
            if (w->opener) {
                w->opener->setEnabled(true);
                w->opener->show();
                w->opener->raise();
            }
            // Cleared, so a later close without showFor does not bring back an earlier opener.
            w->opener = nullptr;
        };
        return w;
    });
}

TextWindow *Forms::lawWindow()
{
    return get(m_lawWindow, [this] {
        auto *w = new TextWindow(QStringLiteral("Form14"), QStringLiteral("网络与法律"), QStringLiteral("关  闭"),
                                 QString::fromLatin1(shipped::kLawText), builtInText(shipped::kLawText));
        w->onClosed = [this, w] {
            // The window is recentred on close, even though it is already hidden.
            centreOnScreen(w);
            if (mainWindowLoaded())
                mainStatus().setEnabled(true);
        };
        return w;
    });
}

SysInfoWindow *Forms::sysInfoWindow()
{
    return get(m_sysInfoWindow, [this] {
        auto *w = new SysInfoWindow;
        // Closing re-enables the log-in window, creating it through get if it does not exist yet.
        w->onClosed = [this] { loginWindow()->setEnabled(true); };
        return w;
    });
}

InfoPageWindow *Forms::infoPageWindow()
{
    return get(m_infoPageWindow, [this] {
        auto *w = new InfoPageWindow;
        w->onClosed = [this] {
            if (mainWindowLoaded())
                mainStatus().setEnabled(true);
        };
        return w;
    });
}

BackgroundWindow *Forms::backgroundWindow()
{
    return get(m_backgroundWindow, [this] {
        auto *w = new BackgroundWindow;
        // The hooks of the scanner run at the window's load (first show).
        w->onLoad = [this](BackgroundWindow *self) {
            for (auto &hook : m_backgroundWindow.hooks)
                hook(self);
        };
        return w;
    }, false);
}

LoginWindow *Forms::loginWindow()
{
    return get(m_loginWindow, [this] { return new LoginWindow(*this); });
}

MainWindow *Forms::mainWindow()
{
    return get(m_mainWindow, [this] { return new MainWindow(*this); });
}

} // namespace qv::ui
