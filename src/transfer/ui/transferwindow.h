#pragma once
// Form12 "文件传送窗": the transfer window, opened by 传送/接收文件
// (Command12) of the main window, with 检测 (Command13) beside it.
//
// Controls: the file-name box Text1, the file list File1, the folder list
// Dir1 and the drive list Drive1 (starting at the program folder's
// "kdat2"); the options Option1 "服务方式传送" and Option2 "点对点方式传送";
// the buttons Command1 "开始传送", Command2 "接收文件" and Command3 "取消".
//
// 开始传送 runs the checks, then the point-to-point send of the transfer
// core, or the service-mode send when Option1 is chosen. Service mode (its
// send and 接收文件) plugs in through serviceSend / serviceReceive
// (transfer/ui/servicewindow.cpp); the window keeps the option and the
// button for it.
#include <QPointer>
#include <QWidget>
#include <functional>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace qv {
class PeerTransfer;
}

namespace qv::ui {

class FileLists;
class Forms;
class MainWindow;

class TransferWindow : public QWidget {
    Q_OBJECT
public:
    explicit TransferWindow(Forms &forms, QWidget *parent = nullptr);

    // The folder the window starts in: the program folder's "kdat2".
    static QString startFolder();
    FileLists *lists() const { return m_lists; }
    // The source path from the folder and the name box.
    QString sourcePath() const;

    // 传送/接收文件: prepares the window and shows it (main window disabled).
    void prepareAndShow();
    // 开始传送, 取消.
    void startPressed();
    void cancelPressed();

    // The main window's 传送/接收文件 (Command12) and 检测 (Command13), which
    // attachTransfer places there for this window.
    void setMainButtons(QPushButton *open, QPushButton *check);
    void setOpenButtonEnabled(bool on);
    // Service mode: 服务方式传送 is chosen; the receive has started (the
    // lists hide, 开始传送 rests, 接收文件 reads 开始接收).
    void chooseServiceMode();
    void showReceiveStarted();
    // True until the receive has started since the window was prepared.
    bool receiveReady() const { return !m_receiveStarted; }

    // The client's point-to-point transfer (set by attachTransfer).
    PeerTransfer *transfer = nullptr;

    // Service mode (set by attachServiceMode): 开始传送 with Option1 chosen, once the
    // common checks passed; 接收文件; preparing the window clears its step.
    std::function<void(TransferWindow *)> serviceSend;
    std::function<void(TransferWindow *)> serviceReceive;
    std::function<void(TransferWindow *)> servicePrepare;
    // True while the window's FTP client runs a command (检测).
    std::function<bool()> ftpExecuting;

    QLineEdit *Text1;         // file-name box
    QListWidget *File1;       // file list
    QListWidget *Dir1;        // folder list
    QComboBox *Drive1;        // drive list
    QRadioButton *Option1;    // 服务方式传送
    QRadioButton *Option2;    // 点对点方式传送
    QPushButton *Command1;    // 开始传送
    QPushButton *Command2;    // 接收文件
    QPushButton *Command3;    // 取消

protected:
    void showEvent(QShowEvent *e) override;
    void changeEvent(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void clearOptions();

    Forms &m_forms;
    FileLists *m_lists;
    QButtonGroup *m_options;
    QPointer<QPushButton> m_openButton;
    QPointer<QPushButton> m_checkButton;
    bool m_receiveStarted = false;
};

// Adds 传送/接收文件 (Command12) and 检测 (Command13) to the main window's
// second button row and connects the transfer core to the windows. Runs at the main window's load.
void attachTransfer(Forms &forms, PeerTransfer &transfer, MainWindow *form);
// Registers attachTransfer with the main window's load.
void installTransferUi(Forms &forms);

} // namespace qv::ui
