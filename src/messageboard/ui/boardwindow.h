#pragma once
// luyan "向用户留言" (title "Qelvara留言板"): leave a message for an account,
// collect the messages left for the own account. Opened from the log-in
// window, which stays disabled while the board is shown.
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace qv {
class QvSocket;
}

namespace qv {
struct ClientSession;
}

namespace qv::ui {

class Forms;

class BoardWindow : public QWidget {
    Q_OBJECT
public:
    // Works on the given session's home-site fields.
    BoardWindow(Forms &forms, ClientSession &session, QWidget *parent = nullptr);

    // Opens the board: sender = a confirmed account (收取留言 enabled), or
    // anonymous ("-----", 收取留言 disabled).
    void openFor(const QString &confirmedAccount);

    QLabel *Label1;           // 收留言人帐号
    QLineEdit *Text1;         // recipient
    QLabel *Label2;           // 发留言人帐号
    QLineEdit *Text2;         // sender (read-only)
    QLabel *Label3;           // 留言内容：
    QPlainTextEdit *Text3;    // content
    QPushButton *Command1;    // 发送留言
    QPushButton *Command2;    // 收取留言
    QPushButton *Command3;    // 关　闭
    QvSocket *Winsock1;

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    Forms &m_forms;
    ClientSession &m_session;
    void send();
    void collect();
    void closeBoard();
    bool m_filling = false;
};


} // namespace qv::ui
