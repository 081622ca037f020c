#pragma once
// Form5 "Qelvara之修改帐号密码窗": changes an account's password at its home
// site (GMM.asp). Needs no log-in; the local SYSUSE row is not touched.
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qv {
class QvSocket;
}

namespace qv {
struct ClientSession;
}

namespace qv::ui {

class Forms;

class PasswordWindow : public QWidget {
    Q_OBJECT
public:
    // Works on the given session's home-site fields.
    PasswordWindow(Forms &forms, ClientSession &session, QWidget *parent = nullptr);

    // 密码修改 of the log-in window.
    void open();

    QLineEdit *IDname;     // 帐 号
    QLineEdit *Text2;      // 原密码
    QLineEdit *Text3;      // 新密码
    QLineEdit *Text4;      // 较验密码
    QPushButton *Command1; // 确定修改
    QPushButton *Command2; // 关闭
    QvSocket *Winsock1;

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    Forms &m_forms;
    ClientSession &m_session;
    void change();
    void closeWindow();
};


} // namespace qv::ui
