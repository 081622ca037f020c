#pragma once
// The log-in as a user does it, for end-to-end tests: fill the log-in
// window, press 确定, answer the profile question, double-click the station
// in the station window, and wait for the main window.
#include "client_process.h"
#include "driver_client.h"

#include <QString>
#include <memory>

namespace qvtest {

struct LoginUser {
    QString account;
    QString password;
    QString name;   // 用户网名
};

struct LoginOptions {
    QString station;                              // the station's gateway address (IP column)
    QString profileAnswer = QStringLiteral("No"); // to "你现在是不是要编缉个人信息？"
    bool autoAnswerAfter = false;                 // answer later boxes at once (scan cycles)
    bool waitMain = true;                         // wait for the main window at the end
};

// Fills account, password and display name of the log-in window.
bool fillLogin(DriverClient &d, const QString &account, const QString &password, const QString &name);

// Row of the station window's list whose IP column holds the address, or -1.
int stationRow(DriverClient &d, const QString &address);

// Double-clicks the station's row once the list shows it; autoAnswerAfter:
// boxes from then on are answered at once.
bool chooseStation(DriverClient &d, const QString &address, bool autoAnswerAfter, QString *why);

// The whole log-in on a client whose log-in window is up. With the profile
// answered "Yes" it stops after the answer (the profile window comes next).
// False with the reason in *why when a step did not happen.
bool logIn(DriverClient &d, const LoginUser &u, const LoginOptions &o, QString *why);

// Starts a client in the installation and logs in; nullptr (and *why) when
// any step failed.
std::unique_ptr<ClientProcess> startLoggedIn(const QString &folder, const LoginUser &u, const LoginOptions &o,
                                             QString *why);

} // namespace qvtest
