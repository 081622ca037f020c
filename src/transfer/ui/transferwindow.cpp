/*
 * Builds the file-transfer window and connects it to the main window and the transfer core.
 * attachTransfer adds the 传送/接收文件 and 检测 buttons to the main window. It then fills the core's
 * hooks so the core can enable those buttons, enable or hide this window, and ask the
 * save-location window for a target path. prepareAndShow resets the window each time it opens and
 * disables the main status; cancelPressed and the close box undo that. Every caller reaches the
 * window through Forms::transferWindow, which creates it once. Service mode is reached only
 * through the std::function members, each tested before it is called.
 */
#include "transfer/ui/transferwindow.h"

#include "client/mainstatus.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "shell/common.h"
#include "shell/mainwindow.h"
#include "shell/forms.h"
#include "shell/keys.h"
#include "client/services.h"
#include "transfer/peer.h"
#include "transfer/ui/filelists.h"
#include "transfer/ui/servicewindow.h"
#include "transfer/ui/tofile.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

namespace qv::ui {

namespace {

// Shared by the button's creation and by the Failed and Idle cases of the check, so the caption
// always returns to the text it started with.
const QString kCheckCaption = QStringLiteral("检测");

} // namespace

TransferWindow::TransferWindow(Forms &forms, QWidget *parent) : QWidget(parent), m_forms(forms)
{
    setObjectName(QStringLiteral("Form12"));
    setWindowTitle(QStringLiteral("文件传送窗"));
    setFixedSize(px(6300), px(5100));
    Text1 = placeControl(new QLineEdit(this), "Text1", twipsRect(120, 120, 2880, 330));
    File1 = placeControl(new QListWidget(this), "File1", twipsRect(120, 540, 2880, 2880));
    Drive1 = placeControl(new QComboBox(this), "Drive1", twipsRect(3120, 120, 3000, 330));
    Dir1 = placeControl(new QListWidget(this), "Dir1", twipsRect(3120, 540, 3000, 2880));
    Option1 = placeControl(new QRadioButton(QStringLiteral("服务方式传送"), this), "Option1",
                           twipsRect(240, 3600, 2400, 330));
    Option2 = placeControl(new QRadioButton(QStringLiteral("点对点方式传送"), this), "Option2",
                           twipsRect(3120, 3600, 2400, 330));
    Command1 = placeControl(new QPushButton(QStringLiteral("开始传送"), this), "Command1", twipsRect(240, 4200, 1800, 420));
    Command2 = placeControl(new QPushButton(QStringLiteral("接收文件"), this), "Command2", twipsRect(2220, 4200, 1800, 420));
    Command3 = placeControl(new QPushButton(QStringLiteral("取消"), this), "Command3", twipsRect(4200, 4200, 1800, 420));
    m_options = new QButtonGroup(this);
    m_options->addButton(Option1);
    m_options->addButton(Option2);
    m_lists = new FileLists(Drive1, Dir1, File1, this);
    // Clicking a file copies its name into the name box, which is what checkSend and sourcePath
    // read.
    connect(m_lists, &FileLists::fileClicked, Text1, &QLineEdit::setText);
    connect(Command1, &QPushButton::clicked, this, &TransferWindow::startPressed);
    // Without serviceReceive, set by service mode, 接收文件 does nothing.
    connect(Command2, &QPushButton::clicked, this, [this] {
        if (serviceReceive)
            serviceReceive(this);
    });
    connect(Command3, &QPushButton::clicked, this, &TransferWindow::cancelPressed);
    WindowKeys::of(this).enter({Command1}).escape({Command3});
    // The start folder is created before the lists are pointed at it, so they open on an existing
    // folder even in a new installation.
    QDir().mkpath(startFolder());
    m_lists->setFolder(startFolder());
    centreOnScreen(this);
}

QString TransferWindow::startFolder() { return installPath(QStringLiteral("kdat2")); }

// The send and the checks use the same folder and name box, so sendFile gets the path that
// checkSend accepted.
QString TransferWindow::sourcePath() const { return PeerTransfer::sourcePath(m_lists->folder(), Text1->text()); }

void TransferWindow::clearOptions()
{
    // An exclusive QButtonGroup will not let its checked button be unchecked, so exclusivity is
    // lifted while both options are cleared and then restored.
    m_options->setExclusive(false);
    Option1->setChecked(false);
    Option2->setChecked(false);
    m_options->setExclusive(true);
}

// Undoes showReceiveStarted: the lists are shown again, 开始传送 is enabled, the 接收文件 caption is
// restored and receiveReady becomes true. servicePrepare runs before the options are cleared.
void TransferWindow::prepareAndShow()
{
    Text1->setVisible(true);
    File1->setVisible(true);
    Dir1->setVisible(true);
    Drive1->setVisible(true);
    Command1->setEnabled(true);
    Command2->setText(QStringLiteral("接收文件"));
    m_receiveStarted = false;
    if (servicePrepare)
        servicePrepare(this);
    clearOptions();
    m_lists->refresh();
    setEnabled(true);
    if (m_checkButton)
        m_checkButton->setEnabled(true);
    show();
    raise();
    activateWindow();
    // The main status stays disabled while this window is open; only cancelPressed enables it
    // again.
    m_forms.mainStatus().setEnabled(false);
}

void TransferWindow::startPressed()
{
    // Needs attachTransfer to have set transfer first.
    Q_ASSERT(transfer);
    PeerTransfer &t = *transfer;
    const bool chosen = Option1->isChecked() || Option2->isChecked();
    // A non-empty answer from checkSend is the message shown, and it stops the send.
    const QString problem = t.checkSend(chosen, m_lists->folder(), Text1->text());
    if (!problem.isEmpty()) {
        msgOk(problem);
        return;
    }
    // Option1 takes the service-mode send; any other state that passed the checks falls through to
    // the point-to-point send.
    if (Option1->isChecked()) {
        if (serviceSend)
            serviceSend(this);
        return;
    }
    t.sendFile(sourcePath());
}

void TransferWindow::cancelPressed()
{
    hide();
    setOpenButtonEnabled(true);
    m_forms.mainStatus().setEnabled(true);
    // Events are processed after the main status is enabled and before its status line is cleared.
    QCoreApplication::processEvents();
    m_forms.mainStatus().setStatusLine(QString());
}

void TransferWindow::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // The window is recentred on every show and, in changeEvent, whenever it becomes active.
    centreOnScreen(this);
}

void TransferWindow::changeEvent(QEvent *e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && isActiveWindow())
        centreOnScreen(this);
}

void TransferWindow::closeEvent(QCloseEvent *e)
{
    // The title bar's close acts as 取消.
    e->ignore();
    // The close is refused and the window only hidden, so the one instance held by Forms keeps its
    // state for the next opening.
    cancelPressed();
}

void TransferWindow::setMainButtons(QPushButton *open, QPushButton *check)
{
    // QPointer members turn null if the buttons are destroyed, which the null tests in
    // setOpenButtonEnabled and prepareAndShow rely on.
    m_openButton = open;
    m_checkButton = check;
}

void TransferWindow::setOpenButtonEnabled(bool on)
{
    if (m_openButton)
        m_openButton->setEnabled(on);
}

void TransferWindow::showReceiveStarted()
{
    // The casts give the four differently typed controls one common element type for the braced
    // list.
    for (QWidget *c : {static_cast<QWidget *>(Text1), static_cast<QWidget *>(File1), static_cast<QWidget *>(Dir1),
                       static_cast<QWidget *>(Drive1)})
        c->setVisible(false);
    Command1->setEnabled(false);
    Command2->setText(QStringLiteral("开始接收"));
    m_receiveStarted = true;
}

void TransferWindow::chooseServiceMode() { Option1->setChecked(true); }

TransferWindow *Forms::transferWindow()
{
    // The window is created on first use without a parent, and every later call returns the same
    // one.
    if (!m_transferWindow)
        m_transferWindow = new TransferWindow(*this);
    return m_transferWindow;
}

void attachTransfer(Forms &forms, PeerTransfer &transfer, MainWindow *form)
{
    forms.transferWindow()->transfer = &transfer;
    auto *open = new QPushButton(QStringLiteral("传送/接收文件"), form);
    open->setObjectName(QStringLiteral("Command12"));
    open->setGeometry(MainWindow::buttonPlace(1, 0));
    auto *check = new QPushButton(kCheckCaption, form);
    check->setObjectName(QStringLiteral("Command13"));
    check->setGeometry(MainWindow::buttonPlace(1, 1));
    forms.transferWindow()->setMainButtons(open, check);

    QObject::connect(open, &QPushButton::clicked, form, [&forms, t = &transfer] {
        // While the core reports itself busy, the window is not opened.
        if (t->busy()) {
            msgOk(QStringLiteral("系统正忙........."));
            return;
        }
        forms.transferWindow()->prepareAndShow();
    });
    QObject::connect(check, &QPushButton::clicked, form, [&forms, open, check] {
        MainStatus &status = forms.mainStatus();
        const auto &ftp = forms.transferWindow()->ftpExecuting;
        // ftpExecuting may be unset, and then the check is given false. Only Failed re-enables the
        // open button.
        switch (PeerTransfer::check(status.statusLine(), ftp && ftp())) {
        case PeerTransfer::Check::Failed:
            status.setStatusLine(QStringLiteral("任务已失败!"));
            open->setEnabled(true);
            check->setText(kCheckCaption);
            break;
        case PeerTransfer::Check::Idle:
            check->setText(kCheckCaption);
            break;
        case PeerTransfer::Check::Normal:
            check->setText(QStringLiteral("正常"));
            break;
        }
    });

    TransferHooks &h = transfer.hooks();
    // The hooks hold QPointers, so a call that comes after a button is gone does nothing.
    h.setCheckEnabled = [check = QPointer<QPushButton>(check)](bool on) {
        if (check)
            check->setEnabled(on);
    };
    h.setOpenEnabled = [open = QPointer<QPushButton>(open)](bool on) {
        if (open)
            open->setEnabled(on);
    };
    h.setWindowEnabled = [&forms](bool on) { forms.transferWindow()->setEnabled(on); };
    h.hideWindow = [&forms] { forms.transferWindow()->hide(); };
    // choosePath waits, letting events run, until the save-location window answers this request,
    // and the path is returned to the core.
    h.chooseTarget = [&forms](const QString &pattern, const QString &proposed) {
        return forms.saveLocationWindow()->choosePath(pattern, proposed);
    };
}

void installTransferUi(Forms &forms)
{
    // firstInstall lets a repeated call return here, so the load handler is registered once.
    if (!forms.firstInstall("transfer"))
        return;
    forms.onForm1Load([&forms](MainWindow *form) {
        attachTransfer(forms, forms.services().peerTransfer(), form);
        attachServiceMode(forms, form);
    });
}

} // namespace qv::ui
