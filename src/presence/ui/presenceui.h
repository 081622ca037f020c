#pragma once
// The presence side of the windows: the LAN scanner, the web user lists and
// the friend address lookup live in the background window shouf1, which is
// also shown as the floating indicator (two alternating pictures, tooltip
// with the address probed and the number on line, paused while the pointer
// moves over it, dragged with the left button); and the find-user window
// Form15 ("查找网友").
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace qv {
struct Identity;
class Services;
class Scanner;
class WebLists;
class FindUser;
} // namespace qv

namespace qv::ui {

class Forms;

// Installs everything above (once, before the log-in window loads): the
// background window's load, the log-in hook that starts the scan, and the
// user list actions 刷新用户 and 查找网友.
void installPresenceUi(Forms &forms);

// The indicator parts added to shouf1 at its load.
class ScanIndicator : public QObject {
    Q_OBJECT
public:
    ScanIndicator(QWidget *window, Scanner *scanner);
    QLabel *Image1;
    QLabel *Image2;
    QLineEdit *Text1;   // hidden: "正搜索的IP:" + address
    QTimer *Timer2;     // animation, 300 ms
    QTimer *Timer3;     // animation restart, 2500 ms, one shot
    // Both tooltips from Text1 and the number on line.
    void refreshTooltips();
    // One step of the animation.
    void swap();
    // Runs the animation while the window is shown and not minimised, and
    // stops it otherwise.
    void followWindow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    QPointer<Scanner> m_scanner;
    QPoint m_pressOffset;
};

// Form15: find a user.
class FindWindow : public QWidget {
    Q_OBJECT
public:
    // Looks users up for the given identity.
    FindWindow(Forms &forms, Identity &identity, QWidget *parent = nullptr);
    QLineEdit *IDname;
    QPushButton *Command1;  // 开始查找
    QPushButton *Command2;  // 取　消
    FindUser *finder() const { return m_find; }

    // Opened by 查找网友: the main window is disabled, the account box emptied.
    void open();
    void startPressed();
    void cancelPressed();

protected:
    bool event(QEvent *e) override;

private:
    void centre();
    void hideAndClear();
    Forms &m_forms;
    FindUser *m_find;
};

} // namespace qv::ui
