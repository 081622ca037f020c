#pragma once
// The client's forms: each window exists once and is made on its first use
// (a closed window is hidden, never destroyed), from the client's services
// (the port client/services.h). The program owns one Forms next to its
// ClientServices; a window that opens or enables another gets the Forms
// when it is made, and the areas' install functions attach their behaviour
// through it. Other parts attach to a window with the load hooks, which run
// right after the window's load (at once when the window is already loaded).
//
// Each area makes its own forms: the factory of a form lives in its area's
// file (Forms::stationWindow in account/ui/accountui.cpp, ...), the instance
// here.
#include "client/mainstatus.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <vector>

namespace qv {
class Services;
}

namespace qv::ui {

class SplashWindow;
class ConnectingWindow;
class LogViewerWindow;
class TextWindow;
class SysInfoWindow;
class InfoPageWindow;
class BackgroundWindow;
class LoginWindow;
class MainWindow;
class StationWindow;
class ProfileWindow;
class PasswordWindow;
class BoardWindow;
class FindWindow;
class InfoBoardWindow;
class FriendDataWindow;
class AddFriendWindow;
class ImportWindow;
class IconWindow;
class CardViewer;
class CardWorkshop;
class SaveLocationWindow;
class TransferWindow;
class UserLists;
class ChatWindows;

class Forms {
public:
    explicit Forms(Services &services);
    // Destroys every window made (before the application object goes).
    ~Forms();
    Forms(const Forms &) = delete;
    Forms &operator=(const Forms &) = delete;

    Services &services() const { return m_services; }

    // The shell (shell/windows.cpp).
    SplashWindow *splashWindow();          // ST
    ConnectingWindow *connectingWindow();         // Form3
    LogViewerWindow *logViewerWindow();       // RZ
    TextWindow *installHelpWindow();               // HELP2
    TextWindow *helpWindow();               // HELP1
    TextWindow *lawWindow();              // Form14
    SysInfoWindow *sysInfoWindow();          // SYSHTM1
    InfoPageWindow *infoPageWindow();           // XINXI
    BackgroundWindow *backgroundWindow();        // shouf1
    LoginWindow *loginWindow();             // ALogin
    MainWindow *mainWindow();               // Form1 (its load runs on first use)
    bool mainWindowLoaded() const { return !m_mainWindow.window.isNull(); }
    // The main window's status line and enabled state, for every window
    // (kept until the main window loads).
    MainStatus &mainStatus() const;

    // The areas' forms, each made in its area's file.
    StationWindow *stationWindow();            // Form6, account/ui/accountui.cpp
    ProfileWindow *profileWindow();            // Form4, account/ui/profilewindow.cpp
    PasswordWindow *passwordWindow();           // Form5, account/ui/passwordwindow.cpp
    BoardWindow *boardWindow();              // luyan, messageboard/ui/boardwindow.cpp
    // Opens the board for the account the home site confirmed ("" for an
    // anonymous sender), for windows of other areas.
    void openBoardWindow(const QString &confirmedAccount);
    FindWindow *findWindow();              // Form15, presence/ui/presenceui.cpp
    InfoBoardWindow *infoBoardWindow();         // Form13, infoboard/ui/infoboardwindow.cpp
    FriendDataWindow *friendDataWindow();        // Form10, friends/ui/frienddatawindow.cpp
    AddFriendWindow *addFriendWindow();        // Form4_1, friends/ui/addfriendwindow.cpp
    ImportWindow *importWindow();            // Form11, friends/ui/importwindow.cpp
    IconWindow *iconWindow();               // Form7, cards/ui/iconwindow.cpp
    CardViewer *cardViewer();               // Form9, cards/ui/cardviewer.cpp
    CardWorkshop *cardWorkshop();            // Form8W, cards/ui/cardworkshop.cpp
    SaveLocationWindow *saveLocationWindow();      // ToFile, transfer/ui/tofile.cpp
    TransferWindow *transferWindow();          // Form12, transfer/ui/transferwindow.cpp

    // The parts the main window's load attaches to it; null before (each
    // defined in its area's file).
    UserLists *userLists() const;      // presence/ui/userlists.cpp
    ChatWindows *chatWindows() const;  // chat/ui/chatwindows.cpp

    void onForm1Load(std::function<void(MainWindow *)> hook);
    // Runs when the login window is created, before its load (the start-up sequence).
    void onALoginCreated(std::function<void(LoginWindow *)> hook);
    void onShouf1Load(std::function<void(BackgroundWindow *)> hook);

    // What runs once the log-in has finished, before the main window shows
    // (the LAN scanner starts here; its part sets it).
    std::function<void()> loggedIn;

    // True the first time an area installs itself on these forms.
    bool firstInstall(const char *area);

private:
    template <typename W>
    struct Slot {
        QPointer<W> window;
        std::vector<std::function<void(W *)>> hooks;
    };
    template <typename W, typename Make>
    W *get(Slot<W> &slot, Make make, bool hooksAtCreation = true);

    Services &m_services;
    QSet<QString> m_installed;

    Slot<SplashWindow> m_st;
    Slot<ConnectingWindow> m_connectingWindow;
    Slot<LogViewerWindow> m_rz;
    Slot<TextWindow> m_installHelpWindow, m_helpWindow, m_lawWindow;
    Slot<SysInfoWindow> m_sysInfoWindow;
    Slot<InfoPageWindow> m_infoPageWindow;
    Slot<BackgroundWindow> m_backgroundWindow;
    Slot<LoginWindow> m_loginWindow;
    Slot<MainWindow> m_mainWindow;

    // The areas' forms in the order they were made: the destructor deletes
    // them (last made first) without knowing their classes.
    std::vector<QPointer<QObject>> m_areaForms;
    // An area's form as its factory (in the area's file) sees it: a guarded
    // pointer that enters m_areaForms when the form is made.
    template <typename W>
    class AreaForm {
    public:
        explicit AreaForm(std::vector<QPointer<QObject>> &made) : m_made(made) {}
        AreaForm &operator=(W *window)
        {
            m_window = window;
            m_made.push_back(window);
            return *this;
        }
        operator W *() const { return m_window; }
        W *operator->() const { return m_window; }

    private:
        QPointer<W> m_window;
        std::vector<QPointer<QObject>> &m_made;
    };

    AreaForm<StationWindow> m_stationWindow{m_areaForms};
    AreaForm<ProfileWindow> m_profileWindow{m_areaForms};
    AreaForm<PasswordWindow> m_passwordWindow{m_areaForms};
    AreaForm<BoardWindow> m_boardWindow{m_areaForms};
    AreaForm<FindWindow> m_findWindow{m_areaForms};
    AreaForm<InfoBoardWindow> m_infoBoardWindow{m_areaForms};
    AreaForm<FriendDataWindow> m_friendDataWindow{m_areaForms};
    AreaForm<AddFriendWindow> m_addFriendWindow{m_areaForms};
    AreaForm<ImportWindow> m_importWindow{m_areaForms};
    AreaForm<IconWindow> m_iconWindow{m_areaForms};
    AreaForm<CardViewer> m_cardViewer{m_areaForms};
    AreaForm<CardWorkshop> m_cardWorkshop{m_areaForms};
    AreaForm<SaveLocationWindow> m_saveLocationWindow{m_areaForms};
    AreaForm<TransferWindow> m_transferWindow{m_areaForms};
};

} // namespace qv::ui

namespace qv::ui {
// Connects the core's connecting-window calls to Form3.
void installShellHooks(Forms &forms);

// A part the main window's load attaches to it (the chat windows, the user
// lists), registered at load time in the part's own file and run by the
// load in `order` (lower first). Keep the object at namespace scope.
struct RegisterMainWindowPart {
    RegisterMainWindowPart(int order, std::function<void(Forms &, MainWindow *)> attach);
};
// Runs the registered parts on the main window (its load).
void attachMainWindowParts(Forms &forms, MainWindow *form);
} // namespace qv::ui
