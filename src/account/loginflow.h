#pragma once
// The log-in as one sequential flow: the boxes' checks, the check of account
// and password at the home site, the local profile row, the profile on
// request, the choice of a station and the wait for its gateway's welcome.
// Waits run the event loop. The flow shows boxes itself (platform/msgbox.h)
// and reaches the windows only through LoginScreen, which the account's
// windows implement.
#include <QString>
#include <optional>

namespace qv {

class ChatEngine;
class Services;
struct ClientSession;

// What the log-in window holds when 确定 is pressed.
struct LoginInput {
    QString account;        // IDname
    QString password;       // IDpassWord
    QString passwordMark;   // txtPassword ("********" once a password was typed)
    QString displayName;    // txtUserName
    QString ownAddress;     // Combo1
};

class LoginScreen {
public:
    virtual ~LoginScreen() = default;
    // The log-in window waits (disabled) or takes input again.
    virtual void setLoginEnabled(bool enabled) = 0;
    // A station record of the home site's answer was stored.
    virtual void stationStored() = 0;
    // Shows the own profile for editing; returns once it was closed.
    virtual void editProfile() = 0;
    // Hides the log-in window, lets the user choose a station and returns its
    // address; nullopt when the user gave up (取消: the log-in window is back).
    virtual std::optional<QString> chooseStation() = 0;
    // The chosen station's address, for the log-in window's gateway box.
    virtual void showGateway(const QString &address) = 0;
    // Everything is in place: the main window takes over.
    virtual void enterMain() = 0;
};

enum class LoginOutcome {
    Refused,    // a box was empty, or the home site did not accept
    GaveUp,     // the user cancelled the station choice
    LoggedIn,
};

// Runs the log-in of the client whose services are given: its session's
// identity, its engine's gateway, its status report and Wskz1.
LoginOutcome runLogin(Services &services, const LoginInput &input, LoginScreen &screen);

} // namespace qv
