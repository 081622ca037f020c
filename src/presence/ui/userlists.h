#pragma once
// The user lists of the main window: the grid GLIST1 shows one of three
// lists (station users, users found on line, friends); a left press on a
// row marks it (400 twips high) and opens the pop-up action window Form2
// ("请选择") just left of the grid. The actions read the chosen user from the
// marked row: column 0 address, 1 name, 2 account, 4 relay address.
// Timer1 refreshes the grid every 900 ms unless a row is marked or the
// pointer is on the grid (GLIST1's tag "ON_R"); it rests while the main
// window is hidden or minimised.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>

class QPushButton;
class QTimer;

namespace qv {
class ChatEngine;
struct ClientSession;
struct ChatPartner;
}

namespace qv::ui {

class MainWindow;

enum class UserList { StationUsers, OnlineUsers, Friends, FriendsOnline };

// Form2: the pop-up action window.
class ActionWindow : public QWidget {
    Q_OBJECT
public:
    explicit ActionWindow(QWidget *parent = nullptr);

    // The enabling rules by the list shown (the window's tag).
    void applyListRules();
    // 上线好友 / 所有好友: the caption flips; true when it offered 上线好友.
    bool flipFriendsToggle();

    // Runs when the window loses the focus (it hides and clears itself).
    std::function<void()> onDeactivated;

signals:
    // The buttons (objectNames Command1..Command9).
    void chatPressed();           // 聊天
    void addFriendPressed();      // 加为好友
    void deleteFriendPressed();   // 删除好友
    void toggleFriendsPressed();  // 上线好友 / 所有好友
    void refreshPressed();        // 刷新用户
    void findUserPressed();       // 查找网友
    void storeDataPressed();      // 存个人数据
    void infoPagePressed();       // 对方信息页
    void infoBoardPressed();      // 信息管理

protected:
    bool event(QEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    QPushButton *m_chat;           // Command1
    QPushButton *m_addFriend;      // Command2
    QPushButton *m_deleteFriend;   // Command8
    QPushButton *m_friendsToggle;  // Command4
    QPushButton *m_refresh;        // Command3
    QPushButton *m_findUser;       // Command9
    QPushButton *m_storeData;      // Command5
    QPushButton *m_infoPage;       // Command6
    QPushButton *m_infoBoard;      // Command7
};

// What the other parts do for Form2's buttons. An action left empty only
// hides the window.
struct UserListActions {
    std::function<void()> addFriend;        // 加为好友
    std::function<void()> deleteFriend;     // 删除好友
    std::function<void()> toggleFriends;    // 上线好友 / 所有好友
    std::function<void()> findUser;         // 查找网友 (after the busy check)
    std::function<void()> storeData;        // 存个人数据 (after the busy check)
    std::function<void()> infoPage;         // 对方信息页
    std::function<void()> infoBoard;        // 信息管理 (after the busy check)
    // 刷新用户: ask the home site for the web user list again (the
    // background window's WckL, when it is closed or in error).
    std::function<void()> refreshWebList;
};

class UserLists : public QObject {
    Q_OBJECT
public:
    // Chats are started on the given engine.
    UserLists(ClientSession &session, ChatEngine &engine, MainWindow *form);
    ~UserLists() override;

    MainWindow *form() const { return m_form; }
    ActionWindow *form2() const { return m_form2; }
    UserListActions &actions() { return m_actions; }

    // Chooses a list: data source, refresh, gSelectedRow 0, heading row,
    // widths of columns 1 and 2, tag of Form2.
    void chooseList(UserList list);
    UserList list() const { return m_list; }
    static QString tableOf(UserList list);

    // Refreshes the data source and writes the heading row again (the
    // widths too for the friends' lists).
    void refresh();
    // True while the current row is marked (400 twips high).
    bool rowMarked() const;
    // Stops Timer1 while the main window is hidden or minimised; starts it
    // again, with a pass at once, when it is shown.
    void followWindow();
    // One pass of Timer1.
    void timerPass();

    // A left press on grid row `row` (model row; -1 or beyond the last:
    // below the rows): marks it and opens Form2 beside it.
    void pressRow(int row);
    // Hides and clears Form2; the current row is 225 twips high again.
    void hideForm2();

    // The chosen user: the cells of the grid's current row.
    QString cell(int column) const;
    ChatPartner chosenPartner() const;

    // "状态栏有任务未完成，请立即继续!" when a long task runs (the status line
    // begins with ">"); true when the action may go on.
    bool notBusy();

    // Form2's buttons.
    void chatPressed();
    void refreshPressed();

    // Row heights in pixels of the marked and the other rows.
    static int markedRowHeight();
    static int rowHeight();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void form2Deactivated();
    void followSource();
    int currentGridRow() const;  // heading row 0, data rows from 1
    void setRowPixels(int gridRow, int pixels);
    int rowPixels(int gridRow) const;
    void busyAction(const std::function<void()> &then);
    void plainAction(const std::function<void()> &then);

    MainWindow *m_form;
    ClientSession &m_session;
    ChatEngine &m_engine;
    ActionWindow *m_form2;
    // When the grid was last pressed: the main window's activation that a
    // window manager sends after such a press must not hide Form2 again.
    QElapsedTimer m_pressed;
    UserListActions m_actions;
    UserList m_list = UserList::StationUsers;
};

// Attaches the user lists to the main window and starts Timer1. Called by
// the main window's load.
void attachUserLists(ClientSession &session, ChatEngine &engine, MainWindow *form);

} // namespace qv::ui
