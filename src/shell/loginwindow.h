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

    QLineEdit *IDname;        // "帐号:"
    QLineEdit *IDpassWord;    // "密码:"
    QLineEdit *txtUserName;   // "用户网名"
    QLineEdit *txtPassword;   // hidden password mark
    QLineEdit *Text3;         // hidden confirmation of the mark
    QComboBox *Combo1;        // "本机IP地址"
    QComboBox *Combo2;        // gateway (disabled)
    QCheckBox *Check1;        // "网吧、局域网用户"
    QPushButton *cmdOK;       // "确定"
    QPushButton *cmdCancel;   // "　取消"
    QPushButton *Command1;    // "密码修改"
    QPushButton *command3;    // " 我 要 留 言　"
    QPushButton *Command4;    // "软件安装和使用说明"
    QPushButton *Command2;    // "升级信息和报告错误"
    QTextBrowser *WebBrowser1;
    QLabel *Label1, *Label2, *Label3, *Label4;

signals:
    // Each activation (after the splash is hidden and the main window loaded).
    void activated();

protected:
    bool event(QEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void onActivate();
    Forms &m_forms;
    bool m_left = false;
};

} // namespace qv::ui
