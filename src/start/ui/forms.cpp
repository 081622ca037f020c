/*
 * Keeps the client's windows for one ClientServices, each slot pairing a guarded window pointer
 * with a list of hooks. Registering a hook stores it in the slot and runs it at once on a window
 * that already exists; for the background window it runs at once only when that window has already
 * loaded. firstInstall remembers area names so each area's setup runs once. The destructor first
 * empties the ClientUi callbacks, then deletes the area windows and after them the shell windows.
 */
#include "start/ui/forms.h"

#include "account/ui/passwordwindow.h"
#include "account/ui/profilewindow.h"
#include "account/ui/stationwindow.h"
#include "cards/ui/cardviewer.h"
#include "cards/ui/cardworkshop.h"
#include "cards/ui/iconwindow.h"
#include "chat/ui/chatwindows.h"
#include "friends/ui/addfriendwindow.h"
#include "friends/ui/frienddatawindow.h"
#include "friends/ui/importwindow.h"
#include "infoboard/ui/infoboardwindow.h"
#include "messageboard/ui/boardwindow.h"
#include "presence/ui/presenceui.h"
#include "presence/ui/userlists.h"
#include "start/services.h"
#include "start/ui/connectingwindow.h"
#include "start/ui/loginwindow.h"
#include "start/ui/mainwindow.h"
#include "start/ui/shapedwindow.h"
#include "start/ui/shellwindows.h"
#include "transfer/ui/tofile.h"
#include "transfer/ui/transferwindow.h"

namespace qv::ui {

Forms::Forms(ClientServices &services) : m_services(services) {}

// The callbacks are emptied first because lambdas such as those of installShellHooks capture this
// Forms by reference and must not be called once it is gone.
Forms::~Forms()
{
    // What the core asks of the screen no longer reaches these windows.
    ClientUi &ui = m_services.ui();
    ui.connecting = {};
    ui.notify = {};
    ui.exit = {};
    ui.fillIdentityLists = {};
    // The areas' forms first: they may reach the shell's on the way out.
    delete m_form12.data();
    // Deleting through data() accepts a window that is already gone: a cleared QPointer gives
    // null, and deleting null does nothing.
    delete m_toFile.data();
    delete m_form8W.data();
    delete m_form9.data();
    delete m_form7.data();
    delete m_form11.data();
    delete m_form4_1.data();
    delete m_form10.data();
    delete m_form13.data();
    delete m_form15.data();
    delete m_luyan.data();
    delete m_form5.data();
    delete m_form4.data();
    delete m_form6.data();
    delete m_form1.window.data();
    delete m_aLogin.window.data();
    delete m_shouf1.window.data();
    delete m_xinxi.window.data();
    delete m_syshtm1.window.data();
    delete m_form14.window.data();
    delete m_help1.window.data();
    delete m_help2.window.data();
    delete m_rz.window.data();
    delete m_form3.window.data();
    delete m_st.window.data();
}

UserLists *Forms::userLists() const
{
    // Looks only among the main window's direct children; gives null when the main window does not
    // exist or has no such child.
    return m_form1.window ? m_form1.window->findChild<UserLists *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

ChatWindows *Forms::chatWindows() const
{
    return m_form1.window ? m_form1.window->findChild<ChatWindows *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void Forms::onForm1Load(std::function<void(MainWindow *)> hook)
{
    // The hook stays in the list after running, so it is kept for later as well as run now.
    m_form1.hooks.push_back(hook);
    if (m_form1.window)
        hook(m_form1.window);
}

void Forms::onALoginCreated(std::function<void(LoginWindow *)> hook)
{
    m_aLogin.hooks.push_back(hook);
    if (m_aLogin.window)
        hook(m_aLogin.window);
}

void Forms::onShouf1Load(std::function<void(BackgroundWindow *)> hook)
{
    m_shouf1.hooks.push_back(hook);
    // Already loaded (shown once): run now.
    if (m_shouf1.window && m_shouf1.window->isLoaded())
        hook(m_shouf1.window);
}

// Returns true only on the first call with a given area name, so an area's setup guarded by it
// runs once; a repeated name returns false.
bool Forms::firstInstall(const char *area)
{
    const QString name = QString::fromLatin1(area);
    if (m_installed.contains(name))
        return false;
    m_installed.insert(name);
    return true;
}

// Both lambdas look up form3() on each call rather than holding a window, and capture forms by
// reference, so forms must outlive them; the destructor clears them.
void installShellHooks(Forms &forms)
{
    forms.services().ui().connecting = {
        [&forms] { forms.form3()->showWindow(); },
        [&forms] { forms.form3()->hideWindow(); },
    };
}

} // namespace qv::ui
