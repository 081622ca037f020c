#pragma once
// Form1: the main window. Its load applies the fixed set-up every other part
// relies on: parked chat boxes, the user grid bound to the station users'
// list, the status line and the log label. Chat slots, lists, sockets and
// actions are attached by their own parts.
#include "client/mainstatus.h"
#include "store/gridmodel.h"

#include <QRect>
#include <QVariantList>
#include <QWidget>
#include <array>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace qv::ui {

class Forms;

// The window is the view of the main-window port (client/mainstatus.h):
// it attaches at its load, detaches when it goes.
class MainWindow : public QWidget, private MainStatusView {
    Q_OBJECT
public:
    explicit MainWindow(Forms &forms, QWidget *parent = nullptr);
    ~MainWindow() override;

    static constexpr int kChatBoxes = 24;
    static constexpr int kSlots = 24;
    // The station users' list, the grid's first data source.
    static QString stationUsersSql();

    // Parks a chat box: hidden, disabled, read-only, 180 x 180 twips at 7700, 10.
    static void parkChatBox(QPlainTextEdit *box);
    // Shows a chat box in the centre: 1800, 600, 4575 x 4335 twips.
    static void showChatBox(QPlainTextEdit *box);

    // Places below the chat box, right of the slot column, so that no two
    // controls of the window overlap:
    //   input row    the expression box Combo2 and the input line T_Send
    //   button row 0 登入网吧站, 我的资料, 保存谈话, 网络法律, 退出
    //   button row 1 发贺卡, 阅贺卡, 发图标, 看图标, 传送/接收文件
    //   status row   the status line Label4 and the log label Label6
    static QRect expressionPlace();
    static QRect inputPlace();
    static QRect buttonPlace(int row, int column);   // row 0..1, column 0..4
    static QRect statusPlace();
    static QRect logLabelPlace();

    // Sets the grid's data source and reads it. params are bound to the
    // text's "?" placeholders (the owner account of the friends' lists).
    void setGridSource(const QString &sql, const QVariantList &params = {});
    // Reads the source again when the data may have changed; the grid keeps
    // its scroll position and current row.
    void refreshGrid();
    // The heading row; friendsList: "性别" and "年龄" instead of "上机时间".
    void writeGridHeader(bool friendsList = false);

    // "Qelvara - ACCOUNT NAME", or "Qelvara" before log-in.
    static QString captionFor(const QString &account, const QString &name);

    // Double-click on Label6: the event-log viewer.
    void showLogViewer();

    std::array<QPlainTextEdit *, kChatBoxes> T_t{};      // "T_t(0)".."T_t(23)"
    std::array<QLabel *, kSlots + 1> L_t{};              // L_t1..L_t24 (index 1..24)
    std::array<QPushButton *, kSlots + 1> CL_t{};        // CL_t1..CL_t24 (index 1..24)
    QTableView *GLIST1;
    GridModel *Data1;        // every row of the list shown
    QString Data1Sql;
    QVariantList Data1Params;
    QLabel *Label4;          // status line
    QLabel *Label6;          // "->双击查看日志"
    QPushButton *Command2;   // "退出"
    QPushButton *Command4;   // "保存谈话"
    QPushButton *Command7;   // "网络法律"
    QPushButton *Command8;   // "站内网友"
    QPushButton *Command9;   // "找到网友"
    QPushButton *Command10;  // "我的好友"
    QTimer *Timer1;          // grid refresh, 900 ms (started by the user lists)

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *e) override;
    // The caption names the account the window belongs to, so that two
    // clients on one desktop are told apart.
    void showEvent(QShowEvent *e) override;

private:
    // The port's view: Label4, the window's enabled state, Label6.
    QString statusText() const override;
    void showStatusText(const QString &text) override;
    bool windowEnabled() const override;
    void setWindowEnabled(bool on) override;
    void showLogUnread() override;

    void exitPressed();
    Forms &m_forms;
};

} // namespace qv::ui
