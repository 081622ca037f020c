#pragma once
// Form4_1 "网友资料": the profile another user's client sent back, in
// read-only boxes; 加为好友 stores it as a friend of the own account.
#include "friends/frienddata.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace qv::wire {
struct ProfileReply;
}

namespace qv {
struct ClientSession;
}

namespace qv::ui {

class Forms;

class AddFriendWindow : public QWidget {
    Q_OBJECT
public:
    // Works on the given session's identity.
    AddFriendWindow(Forms &forms, ClientSession &session, QWidget *parent = nullptr);

    // Fills the boxes from a profile reply and shows the window.
    void showProfile(const wire::ProfileReply &reply);
    // The boxes as shown.
    FriendFields shown() const;

    QLineEdit *IDname;      // 帐号
    QLineEdit *txtUserName; // 用户名
    QLineEdit *Text3;       // 年龄
    QLineEdit *Text2;       // 性别
    QLineEdit *Text6;       // 电话
    QLineEdit *Text1;       // 电子邮箱
    QLineEdit *Text5;       // 邮编
    QPlainTextEdit *Text4;  // 地址
    QPushButton *Command1;  // 加为好友
    QPushButton *Command2;  // 关闭

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    Forms &m_forms;
    ClientSession &m_session;
    void addPressed();
    void hideAndClear();
};


} // namespace qv::ui
