#pragma once
// Form4 "Qelvara之个人资料窗": the own profile kept in the account's SYSUSE
// row. Shown after log-in on request (the log-in waits on gProfileWait) or
// from the main window's 我的资料.
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace qv {
struct ClientSession;
}

namespace qv::ui {

class Forms;

class ProfileWindow : public QWidget {
    Q_OBJECT
public:
    // Works on the given session's identity.
    ProfileWindow(Forms &forms, ClientSession &session, QWidget *parent = nullptr);

    // 我的资料 of the main window.
    void openFromMain();
    // Fills the fields from the matching profile row (emptied first when
    // clearFirst).
    void fill(bool clearFirst);

    QLineEdit *IDname;        // 帐 号 (locked)
    QLineEdit *txtUserName;   // 用户名 (locked)
    QLineEdit *txtPassword;   // hidden password mark
    QLineEdit *Text1;         // 电子邮箱 LX
    QLineEdit *Text2;         // 密码 lxm (private, shown as a password)
    QLineEdit *Text3;         // 年龄 NL
    QComboBox *Combo1;        // 性别 XCW
    QLineEdit *Text6;         // 电话 DH
    QLineEdit *Text5;         // 邮编 LP
    QPlainTextEdit *Text4;    // 地址 DZ
    QPushButton *Command1;    // 提交
    QPushButton *Command2;    // 取消

protected:
    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Forms &m_forms;
    ClientSession &m_session;
    void submit();
    void cancel();
    void closeWindow();
    void applyCaretRule(QLineEdit *box);
};


} // namespace qv::ui
