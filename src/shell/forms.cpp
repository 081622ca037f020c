/*
 * Forms owns the shell's windows and the hooks that run on them, and ties the client's UI
 * callbacks to those windows. A hook is stored, and it also runs at once when its window already
 * exists. Main-window parts register through RegisterMainWindowPart objects into one shared list
 * and are attached in order. The destructor cuts the ClientUi callbacks before it deletes any
 * window.
 */
#include "shell/forms.h"

#include "client/services.h"
#include "shell/connectingwindow.h"
#include "shell/loginwindow.h"
#include "shell/mainwindow.h"
#include "shell/shapedwindow.h"
#include "shell/shellwindows.h"

#include <algorithm>

namespace qv::ui {

Forms::Forms(Services &services) : m_services(services) {}

MainStatus &Forms::mainStatus() const { return m_services.ui().mainStatus; }

Forms::~Forms()
{
    // What the core asks of the screen no longer reaches these windows.
    ClientUi &ui = m_services.ui();
    // Cleared first so that no callback from the core reaches a window about to be deleted.
    ui.connecting = {};
    ui.mainStatus.detach();
    ui.fillIdentityLists = {};
    // The areas' forms first: they may reach the shell's on the way out.
    for (auto it = m_areaForms.rbegin(); it != m_areaForms.rend(); ++it)
        delete it->data();
    // data() of a pointer to an already gone window is null, and deleting null does nothing.
    delete m_mainWindow.window.data();
    delete m_loginWindow.window.data();
    delete m_backgroundWindow.window.data();
    delete m_infoPageWindow.window.data();
    delete m_sysInfoWindow.window.data();
    delete m_lawWindow.window.data();
    delete m_helpWindow.window.data();
    delete m_installHelpWindow.window.data();
    delete m_rz.window.data();
    delete m_connectingWindow.window.data();
    delete m_st.window.data();
}

void Forms::onForm1Load(std::function<void(MainWindow *)> hook)
{
    m_mainWindow.hooks.push_back(hook);
    // The hook is kept in either case; it runs here only when the window exists.
    if (m_mainWindow.window)
        hook(m_mainWindow.window);
}

void Forms::onALoginCreated(std::function<void(LoginWindow *)> hook)
{
    m_loginWindow.hooks.push_back(hook);
    if (m_loginWindow.window)
        hook(m_loginWindow.window);
}

void Forms::onShouf1Load(std::function<void(BackgroundWindow *)> hook)
{
    m_backgroundWindow.hooks.push_back(hook);
    // Already loaded (shown once): run now.
    if (m_backgroundWindow.window && m_backgroundWindow.window->isLoaded())
        hook(m_backgroundWindow.window);
}

bool Forms::firstInstall(const char *area)
{
    const QString name = QString::fromLatin1(area);
    // True only on the first call for a given name.
    if (m_installed.contains(name))
        return false;
    m_installed.insert(name);
    return true;
}

namespace {
struct MainWindowPart {
    int order;
    std::function<void(Forms &, MainWindow *)> attach;
};
std::vector<MainWindowPart> &mainWindowParts()
{
    // A function-local static is built on first use, so parts registered from static objects in
    // other files find it regardless of initialisation order.
    static std::vector<MainWindowPart> parts;
    return parts;
}
} // namespace

RegisterMainWindowPart::RegisterMainWindowPart(int order, std::function<void(Forms &, MainWindow *)> attach)
{
    mainWindowParts().push_back({order, std::move(attach)});
}

void attachMainWindowParts(Forms &forms, MainWindow *form)
{
    // Sorts a copy, so the registry keeps its order. The stable sort keeps registration order
    // among parts with equal order values.
    std::vector<MainWindowPart> parts = mainWindowParts();
    std::stable_sort(parts.begin(), parts.end(),
                     [](const MainWindowPart &a, const MainWindowPart &b) { return a.order < b.order; });
    for (const MainWindowPart &part : parts)
        part.attach(forms, form);
}

void installShellHooks(Forms &forms)
{
    // The lambdas hold forms by reference, which is why the Forms destructor clears them.
    forms.services().ui().connecting = {
        [&forms] { forms.connectingWindow()->showWindow(); },
        [&forms] { forms.connectingWindow()->hideWindow(); },
    };
}

} // namespace qv::ui
