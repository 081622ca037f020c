/*
 * Builds the login window's controls at fixed twip positions, passes the boxes' edits and the 确定,
 * 密码修改 and 我要留言 presses on as signals, and handles 取消 and the help and upgrade-info buttons
 * itself. While it exists it is the UI's fillIdentityLists target. load() hands the start-up
 * sequence its hooks and returns that sequence's result. A show, and each activation after the
 * window was left, hides the splash, makes sure the main window is loaded and emits activated().
 * Closing it ends the program with the normal exit code.
 */
#include "shell/loginwindow.h"

#include "client/session.h"
#include "platform/settings.h"
#include "client/config.h"
#include "client/exitcodes.h"
#include "shell/common.h"
#include "client/services.h"
#include "shell/pageview.h"
#include "shell/shapedwindow.h"
#include "shell/shellwindows.h"
#include "shell/forms.h"
#include "shell/keys.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>

namespace qv::ui {

LoginWindow::LoginWindow(Forms &forms, QWidget *parent) : QWidget(parent), m_forms(forms)
{
    setObjectName(QStringLiteral("ALogin"));
    setWindowTitle(QStringLiteral("Qelvara之登入窗口"));
    setFixedSize(px(9000), px(6300));

    m_welcome = placeControl(new QTextBrowser(this), "WebBrowser1", twipsRect(120, 120, 8760, 2640));
    m_welcome->setOpenLinks(false);
    m_welcome->setOpenExternalLinks(false);

    m_accountLabel = placeControl(new QLabel(QStringLiteral("帐号:"), this), "Label1", twipsRect(240, 3000, 1200, 300));
    m_account = placeControl(new QLineEdit(this), "IDname", twipsRect(1500, 2960, 1800, 330));
    m_passwordLabel = placeControl(new QLabel(QStringLiteral("密码:"), this), "Label2", twipsRect(240, 3480, 1200, 300));
    m_password = placeControl(new QLineEdit(this), "IDpassWord", twipsRect(1500, 3440, 1800, 330));
    m_password->setEchoMode(QLineEdit::Password);
    m_userNameLabel = placeControl(new QLabel(QStringLiteral("用户网名"), this), "Label3", twipsRect(240, 3960, 1200, 300));
    m_userName = placeControl(new QLineEdit(this), "txtUserName", twipsRect(1500, 3920, 1800, 330));
    // Two tiny hidden boxes hold the password mark; setPasswordMark fills both, passwordMark()
    // reads only the first.
    m_passwordMark = placeControl(new QLineEdit(this), "txtPassword", twipsRect(0, 0, 10, 10));
    m_passwordMark->hide();
    m_passwordMarkCheck = placeControl(new QLineEdit(this), "Text3", twipsRect(0, 0, 10, 10));
    m_passwordMarkCheck->hide();

    m_ownAddressLabel = placeControl(new QLabel(QStringLiteral("本机IP地址"), this), "Label4", twipsRect(3600, 3000, 1500, 300));
    m_ownAddress = placeControl(new QComboBox(this), "Combo1", twipsRect(5160, 2960, 2400, 330));
    m_ownAddress->setEditable(true);
    m_gateway = placeControl(new QComboBox(this), "Combo2", twipsRect(5160, 3440, 2400, 330));
    m_gateway->setEditable(true);
    // The gateway box and the LAN box cannot be changed by the user; fillIdentityLists and
    // showGateway set them.
    m_gateway->setEnabled(false);
    m_lanUser = placeControl(new QCheckBox(QStringLiteral("网吧、局域网用户"), this), "Check1", twipsRect(5160, 3920, 2400, 330));
    m_lanUser->setChecked(true);
    m_lanUser->setEnabled(false);

    m_ok = placeControl(new QPushButton(QStringLiteral("确定"), this), "cmdOK", twipsRect(600, 4680, 1500, 420));
    m_ok->setDefault(true);
    m_cancel = placeControl(new QPushButton(QStringLiteral("　取消"), this), "cmdCancel", twipsRect(2400, 4680, 1500, 420));
    m_changePassword = placeControl(new QPushButton(QStringLiteral("密码修改"), this), "Command1", twipsRect(4200, 4680, 1500, 420));
    m_leaveMessage = placeControl(new QPushButton(QStringLiteral(" 我 要 留 言　"), this), "command3", twipsRect(6000, 4680, 1800, 420));
    m_installHelp = placeControl(new QPushButton(QStringLiteral("软件安装和使用说明"), this), "Command4", twipsRect(600, 5400, 3300, 420));
    m_upgradeInfo = placeControl(new QPushButton(QStringLiteral("升级信息和报告错误"), this), "Command2", twipsRect(4200, 5400, 3600, 420));

    connect(m_account, &QLineEdit::textChanged, this, &LoginWindow::accountEdited);
    connect(m_userName, &QLineEdit::textChanged, this, &LoginWindow::userNameEdited);
    connect(m_password, &QLineEdit::textChanged, this, &LoginWindow::passwordEdited);
    connect(m_ok, &QPushButton::clicked, this, &LoginWindow::okPressed);
    connect(m_changePassword, &QPushButton::clicked, this, &LoginWindow::changePasswordPressed);
    connect(m_leaveMessage, &QPushButton::clicked, this, &LoginWindow::leaveMessagePressed);

    // Cleared again in the destructor, so the UI's call does not stay bound to a destroyed window.
    m_forms.services().ui().fillIdentityLists = [this](int entries) { fillIdentityLists(entries); };

    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // Hidden first, then the program ends with kExitNormal.
        hide();
        m_forms.services().ui().end(kExitNormal);
    });
    connect(m_installHelp, &QPushButton::clicked, this, [this] {
        hide();
        m_forms.installHelpWindow()->show();
    });
    connect(m_upgradeInfo, &QPushButton::clicked, this, [this] {
        // The login window is disabled while the info window shows the download address.
        setEnabled(false);
        m_forms.sysInfoWindow()->showAddress(m_forms.services().network(), settings().downloadUrl);
        m_forms.sysInfoWindow()->show();
    });
    // Esc is 取消; the account and name may come filled, the password never.
    WindowKeys::of(this).enter({m_ok}).escape({m_cancel}).firstFocus({m_account, m_password, m_userName});
}

LoginWindow::~LoginWindow()
{
    m_forms.services().ui().fillIdentityLists = {};
}

int LoginWindow::load()
{
    // The start-up sequence calls these hooks; each reaches this window through the captured
    // pointer.
    StartupHooks hooks;
    hooks.showWelcomeAndSplash = [this] {
        showPage(m_forms.services().network(), m_welcome, QString());
        // The page is first set empty, then to the welcome address; any OS kind other than "WINNT"
        // gets welcomeUrl98.
        showPage(m_forms.services().network(), m_welcome, m_forms.services().session().osKind != QLatin1String("WINNT") ? settings().welcomeUrl98 : settings().welcomeUrl);
        m_forms.splashWindow()->show();
    };
    hooks.prepareLoginWindow = [this] {
        centreOnScreen(this);
        m_gateway->setEnabled(false);
        QPalette pal = m_gateway->palette();
        // The disabled gateway box takes the window's background as its base colour.
        pal.setColor(QPalette::Base, pal.color(QPalette::Window));
        m_gateway->setPalette(pal);
    };
    hooks.showBackgroundWindow = [this] { m_forms.backgroundWindow()->show(); };
    hooks.fillIdentityLists = [this](int entries) { fillIdentityLists(entries); };
    return m_forms.services().startUp(hooks);
}

void LoginWindow::fillIdentityLists(int entriesReadBack)
{
    // The lists are rebuilt from the read-back, so a later probe (after a
    // lost gateway) does not add its entries a second time.
    const IdentityLists lists = identityLists(m_forms.services().session(), entriesReadBack);
    m_ownAddress->clear();
    m_gateway->clear();
    m_ownAddress->addItems(lists.ips);
    m_gateway->addItems(lists.gateways);
    // indexOf gives -1 when shownIp is not in the list, leaving no item chosen; setEditText still
    // shows the address.
    m_ownAddress->setCurrentIndex(lists.ips.indexOf(lists.shownIp));
    m_ownAddress->setEditText(lists.shownIp);
    // With a gateway chosen the first entry is current, otherwise none; the shown text is set
    // after either way.
    m_gateway->setCurrentIndex(lists.gatewayChosen ? 0 : -1);
    m_gateway->setEditText(lists.shownGateway);
    // The LAN box is only ever checked here, never cleared.
    if (lists.gatewayChosen)
        m_lanUser->setChecked(true);
}

void LoginWindow::showGateway(const QString &address) { m_gateway->setEditText(address); }

QString LoginWindow::account() const { return m_account->text(); }
QString LoginWindow::password() const { return m_password->text(); }
QString LoginWindow::passwordMark() const { return m_passwordMark->text(); }
QString LoginWindow::userName() const { return m_userName->text(); }
QString LoginWindow::ownAddress() const { return m_ownAddress->currentText(); }
void LoginWindow::setAccount(const QString &text) { m_account->setText(text); }
void LoginWindow::setPassword(const QString &text) { m_password->setText(text); }
void LoginWindow::setUserName(const QString &text) { m_userName->setText(text); }

void LoginWindow::setPasswordMark(const QString &mark)
{
    m_passwordMark->setText(mark);
    m_passwordMarkCheck->setText(mark);
}

void LoginWindow::showOkPressed(bool pressed)
{
    // The pressed look is only the text colour.
    m_ok->setStyleSheet(pressed ? QStringLiteral("color: cyan;") : QStringLiteral("color: blue;"));
}

void LoginWindow::onActivate()
{
    m_forms.splashWindow()->hide();
    // Made on first use; later activations get the window already made.
    m_forms.mainWindow();   // the main window's load runs now, hidden
    emit activated();
}

bool LoginWindow::event(QEvent *e)
{
    // A show counts as an activation (off-screen and some window managers
    // never activate); a later activation counts once the window was left.
    if (e->type() == QEvent::WindowDeactivate)
        m_left = true;
    if (e->type() == QEvent::WindowActivate && m_left) {
        m_left = false;
        onActivate();
    }
    return QWidget::event(e);
}

void LoginWindow::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Resetting m_left keeps the activation that follows the show from running onActivate a second
    // time.
    m_left = false;
    onActivate();
}

void LoginWindow::closeEvent(QCloseEvent *e)
{
    // The close box ends the program like 取消, without hiding the window first.
    e->accept();
    m_forms.services().ui().end(kExitNormal);
}

} // namespace qv::ui
