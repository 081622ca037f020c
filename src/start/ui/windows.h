#pragma once
// The windows of the client, each created on first use and then kept (a
// closed window is hidden, never destroyed). Other parts attach their
// behaviour with the load hooks, which run right after a window's load
// (at once when the window is already loaded).
#include <functional>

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

SplashWindow *stWindow();          // ST
ConnectingWindow *form3();         // Form3
LogViewerWindow *rzWindow();       // RZ
TextWindow *help2();               // HELP2
TextWindow *help1();               // HELP1
TextWindow *form14();              // Form14
SysInfoWindow *syshtm1();          // SYSHTM1
InfoPageWindow *xinxi();           // XINXI
BackgroundWindow *shouf1();        // shouf1
LoginWindow *aLogin();             // ALogin
MainWindow *form1();               // Form1 (its load runs on first use)
bool form1Loaded();

void onForm1Load(std::function<void(MainWindow *)> hook);
// Runs when the login window is created, before its load (the start-up sequence).
void onALoginCreated(std::function<void(LoginWindow *)> hook);
void onShouf1Load(std::function<void(BackgroundWindow *)> hook);

// Connects the core's connecting-window calls to Form3.
void installShellHooks();
// Destroys every window created (before the application object goes).
void destroyWindows();

} // namespace qv::ui
