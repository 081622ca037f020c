#pragma once
// Form1: the main window. Its load applies the fixed set-up every other part
// relies on: parked chat boxes, the user grid bound to the station users'
// list, the status line and the log label. Chat slots, lists, sockets and
// actions are attached by their own parts.
#include "client/mainstatus.h"
#include "client/slots.h"
#include "shell/boxtext.h"
#include "store/gridmodel.h"

#include <QColor>
#include <QPoint>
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

    // The chat places. Slot n (1..24) shows its place on its label and the
    // button over it; chat box k (0..23) shows its text, centred or parked,
    // in the colours and size the pop-up menu chose.
    void showSlotPlace(int n, const SlotPlace &place);
    void showChatBoxText(int box, const QString &text);
    void setChatBoxShown(int box, bool shown);
    void setChatBoxColour(int box, const QColor &c);
    void setChatBoxTextColour(int box, const QColor &c);
    void setChatBoxFontSize(int box, int points);

    // The user grid: rows are model rows (-1: none).
    QString gridSource() const { return m_gridSql; }
    int gridRowCount() const;
    int gridCurrentRow() const;
    void setGridCurrentRow(int row);
    QString gridCell(int row, int column) const;
    int gridRowPixels(int row) const;
    void setGridRowPixels(int row, int pixels);
    // Every row's height, whatever the font asks for.
    void setGridRowHeight(int pixels);
    QPoint gridTopLeftOnScreen() const;
    // The pointer on the grid, or a scroll of it, holds the grid (its tag
    // "ON_R"); the pointer on the window itself lets it go.
    bool gridHeld() const;
    // The grid's periodic refresh.
    void startGridRefresh(int milliseconds);
    void stopGridRefresh();
    bool gridRefreshRunning() const;

    QLabel *Label4;          // status line
    QLabel *Label6;          // "->双击查看日志"

signals:
    // A left press on slot n's label, or its button clicked.
    void slotPressed(int n);
    // A left press in chat box k.
    void chatBoxPressed(int box);
    // 保存谈话; 站内网友, 找到网友, 我的好友.
    void saveConversationPressed();
    void stationUsersPressed();
    void onlineUsersPressed();
    void friendsPressed();
    // A left press on grid row `row` (-1 below the rows), or Enter on it.
    void gridRowPressed(int row);
    // The periodic refresh is due.
    void gridRefreshDue();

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
    void makeChatPlaces();
    void makeGrid();
    bool chatPlaceEvent(QObject *watched, QEvent *event);
    bool gridEvent(QObject *watched, QEvent *event);
    QPlainTextEdit *chatBox(int box) const;
    Forms &m_forms;

    // The system's names of the controls are their objectNames.
    std::array<QPlainTextEdit *, kChatBoxes> m_chatBoxes{};   // "T_t(0)".."T_t(23)"
    std::array<BoxText, kChatBoxes> m_boxTexts;
    std::array<QLabel *, kSlots + 1> m_slotLabels{};          // L_t1..L_t24 (index 1..24)
    std::array<QPushButton *, kSlots + 1> m_slotButtons{};    // CL_t1..CL_t24 (index 1..24)
    QTableView *m_grid;              // GLIST1
    GridModel *m_gridData;           // Data1, every row of the list shown
    QString m_gridSql;
    QVariantList m_gridParams;
    QPushButton *m_exit;             // Command2 "退出"
    QPushButton *m_saveConversation; // Command4 "保存谈话"
    QPushButton *m_law;              // Command7 "网络法律"
    QPushButton *m_stationUsers;     // Command8 "站内网友"
    QPushButton *m_onlineUsers;      // Command9 "找到网友"
    QPushButton *m_friends;          // Command10 "我的好友"
    QTimer *m_gridRefresh;           // Timer1, 900 ms (started by the user lists)
};

} // namespace qv::ui
