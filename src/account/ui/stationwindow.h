#pragma once
// Form6 "游戏站名窗": the game stations (GLIST1 on DSRV_C) and the users of
// the current station (GLIST2 on DATA_DSRV). Its tag tells why it is open:
//   "Alongin"  choosing the station during log-in (the log-in waits for
//              chosenForLogin or loginCancelled)
//   "CAL"      取消 during log-in: the log-in gives up
//   "Form1"    switching the station from the main window
//   "Form10"   picking a station for the friend-data store
//   ""         a station was chosen during log-in
// The window touches only its own controls: what the main and log-in
// windows do in answer is its owner's (signals below; Forms::stationWindow() makes
// the window and attaches it).
#include "store/gridmodel.h"

#include <QWidget>
#include <functional>

class QPushButton;
class QTableView;
class QLabel;

namespace qv {
class Services;
}

namespace qv::ui {

class StationWindow : public QWidget {
    Q_OBJECT
public:
    // Lists and switches stations through the client's services.
    explicit StationWindow(Services &services, QWidget *parent = nullptr);

    QString tag() const;
    void setTag(const QString &tag);

    // Reloads GLIST1 from DSRV_C and sets its header row.
    void refreshList();
    // Reloads GLIST2 (the station's users).
    void refreshUsers();
    // Double-click on GLIST1 (also 登入 during log-in): row -1 is the header.
    void choose(int row);
    // 登入 and 取消 take presses (switching) or not (picking for the friend data).
    void setChoiceButtonsEnabled(bool on);

    QTableView *GLIST1;
    GridModel *Data1;
    QTableView *GLIST2;
    GridModel *Data2;
    QLabel *Label1;          // "当前站人员"
    QPushButton *Command1;   // 登入
    QPushButton *Command2;   // 取消
    QPushButton *Command3;   // 刷新

    // The friend-data window's choice ("Form10"): name and address.
    std::function<void(const QString &name, const QString &address)> pickedForFriendData;

signals:
    // During log-in ("Alongin"): a station was chosen, or 取消 gave up.
    void chosenForLogin(const QString &address);
    void loginCancelled();
    // Switching ("Form1"): the gateway now is the station at the address.
    void switchedTo(const QString &address);
    // Shown or activated (the status report's timer tag is emptied).
    void activated();
    // The main window's grid goes back to the station's users.
    void stationUsersWanted();
    // The main window takes input again (登入 and 取消 while switching, close).
    void mainWindowFreed();
    // Nothing could be chosen: the log-in window steps aside for the box.
    void nothingToChoose();
    // Closed by the user: the log-in window comes back.
    void closedByUser();

protected:
    void showEvent(QShowEvent *e) override;
    bool event(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void loginPressed();
    void cancelPressed();
    void refreshPressed();
    void hideAndClear();

    Services &m_services;
};

} // namespace qv::ui
