#pragma once
// ALogin: the login window "Qelvara之登入窗口". Its load is the start-up
// sequence; the login itself is attached by the login logic.
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextBrowser;

namespace qv::ui {

class Forms;

class LoginWindow : public QWidget {
    Q_OBJECT
public:
    explicit LoginWindow(Forms &forms, QWidget *parent = nullptr);
    ~LoginWindow() override;

    // The load: runs the start-up sequence. Returns -1 when the window is
    // ready to show, otherwise the exit code of the process.
    int load();
    // Replaces the lists' entries with the identity read back from LDSYS.DAT.
    void fillIdentityLists(int entriesReadBack);
    // The gateway box shows the station the client works through.
    void showGateway(const QString &address);

    // The boxes: account "帐号:", password "密码:", display name "用户网名",
    // the hidden password mark, the own address "本机IP地址".
    QString account() const;
    QString password() const;
    QString passwordMark() const;
    QString userName() const;
    QString ownAddress() const;
    void setAccount(const QString &text);
    void setPassword(const QString &text);
    void setUserName(const QString &text);
    // The hidden mark of a typed password and its confirmation.
    void setPasswordMark(const QString &mark);
    // 确定 looks pressed (cyan) or released (blue).
    void showOkPressed(bool pressed);

signals:
    // Each activation (after the splash is hidden and the main window loaded).
    void activated();
    // The user edits a box (also when the text is set).
    void accountEdited(const QString &text);
    void userNameEdited(const QString &text);
    void passwordEdited(const QString &text);
    // 确定, 密码修改, 我要留言.
    void okPressed();
    void changePasswordPressed();
    void leaveMessagePressed();

protected:
    bool event(QEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void onActivate();
    Forms &m_forms;
    bool m_left = false;

    // The system's names of the controls are their objectNames.
    QLineEdit *m_account;            // IDname
    QLineEdit *m_password;           // IDpassWord
    QLineEdit *m_userName;           // txtUserName
    QLineEdit *m_passwordMark;       // txtPassword, hidden
    QLineEdit *m_passwordMarkCheck;  // Text3, hidden
    QComboBox *m_ownAddress;         // Combo1
    QComboBox *m_gateway;            // Combo2, disabled
    QCheckBox *m_lanUser;            // Check1 "网吧、局域网用户"
    QPushButton *m_ok;               // cmdOK "确定"
    QPushButton *m_cancel;           // cmdCancel "　取消"
    QPushButton *m_changePassword;   // Command1 "密码修改"
    QPushButton *m_leaveMessage;     // command3 " 我 要 留 言　"
    QPushButton *m_installHelp;      // Command4 "软件安装和使用说明"
    QPushButton *m_upgradeInfo;      // Command2 "升级信息和报告错误"
    QTextBrowser *m_welcome;         // WebBrowser1
    QLabel *m_accountLabel, *m_passwordLabel, *m_userNameLabel, *m_ownAddressLabel;   // Label1..Label4
};

} // namespace qv::ui
