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

    WebBrowser1 = placeControl(new QTextBrowser(this), "WebBrowser1", twipsRect(120, 120, 8760, 2640));
    WebBrowser1->setOpenLinks(false);
    WebBrowser1->setOpenExternalLinks(false);

    Label1 = placeControl(new QLabel(QStringLiteral("帐号:"), this), "Label1", twipsRect(240, 3000, 1200, 300));
    IDname = placeControl(new QLineEdit(this), "IDname", twipsRect(1500, 2960, 1800, 330));
    Label2 = placeControl(new QLabel(QStringLiteral("密码:"), this), "Label2", twipsRect(240, 3480, 1200, 300));
    IDpassWord = placeControl(new QLineEdit(this), "IDpassWord", twipsRect(1500, 3440, 1800, 330));
    IDpassWord->setEchoMode(QLineEdit::Password);
    Label3 = placeControl(new QLabel(QStringLiteral("用户网名"), this), "Label3", twipsRect(240, 3960, 1200, 300));
    txtUserName = placeControl(new QLineEdit(this), "txtUserName", twipsRect(1500, 3920, 1800, 330));
    txtPassword = placeControl(new QLineEdit(this), "txtPassword", twipsRect(0, 0, 10, 10));
    txtPassword->hide();
    Text3 = placeControl(new QLineEdit(this), "Text3", twipsRect(0, 0, 10, 10));
    Text3->hide();

    Label4 = placeControl(new QLabel(QStringLiteral("本机IP地址"), this), "Label4", twipsRect(3600, 3000, 1500, 300));
    Combo1 = placeControl(new QComboBox(this), "Combo1", twipsRect(5160, 2960, 2400, 330));
    Combo1->setEditable(true);
    Combo2 = placeControl(new QComboBox(this), "Combo2", twipsRect(5160, 3440, 2400, 330));
    Combo2->setEditable(true);
    Combo2->setEnabled(false);
    Check1 = placeControl(new QCheckBox(QStringLiteral("网吧、局域网用户"), this), "Check1", twipsRect(5160, 3920, 2400, 330));
    Check1->setChecked(true);
    Check1->setEnabled(false);

    cmdOK = placeControl(new QPushButton(QStringLiteral("确定"), this), "cmdOK", twipsRect(600, 4680, 1500, 420));
    cmdOK->setDefault(true);
    cmdCancel = placeControl(new QPushButton(QStringLiteral("　取消"), this), "cmdCancel", twipsRect(2400, 4680, 1500, 420));
    Command1 = placeControl(new QPushButton(QStringLiteral("密码修改"), this), "Command1", twipsRect(4200, 4680, 1500, 420));
    command3 = placeControl(new QPushButton(QStringLiteral(" 我 要 留 言　"), this), "command3", twipsRect(6000, 4680, 1800, 420));
    Command4 = placeControl(new QPushButton(QStringLiteral("软件安装和使用说明"), this), "Command4", twipsRect(600, 5400, 3300, 420));
    Command2 = placeControl(new QPushButton(QStringLiteral("升级信息和报告错误"), this), "Command2", twipsRect(4200, 5400, 3600, 420));

    m_forms.services().ui().fillIdentityLists = [this](int entries) { fillIdentityLists(entries); };

    connect(cmdCancel, &QPushButton::clicked, this, [this] {
        hide();
        m_forms.services().ui().end(kExitNormal);
    });
    connect(Command4, &QPushButton::clicked, this, [this] {
        hide();
        m_forms.installHelpWindow()->show();
    });
    connect(Command2, &QPushButton::clicked, this, [this] {
        setEnabled(false);
        showPage(m_forms.services().network(), m_forms.sysInfoWindow()->WebBrowser1, settings().downloadUrl);
        m_forms.sysInfoWindow()->show();
    });
    // Esc is 取消; the account and name may come filled, the password never.
    WindowKeys::of(this).enter({cmdOK}).escape({cmdCancel}).firstFocus({IDname, IDpassWord, txtUserName});
}

LoginWindow::~LoginWindow()
{
    m_forms.services().ui().fillIdentityLists = {};
}

int LoginWindow::load()
{
    StartupHooks hooks;
    hooks.showWelcomeAndSplash = [this] {
        showPage(m_forms.services().network(), WebBrowser1, QString());
        showPage(m_forms.services().network(), WebBrowser1, m_forms.services().session().osKind != QLatin1String("WINNT") ? settings().welcomeUrl98 : settings().welcomeUrl);
        m_forms.splashWindow()->show();
    };
    hooks.prepareLoginWindow = [this] {
        centreOnScreen(this);
        Combo2->setEnabled(false);
        QPalette pal = Combo2->palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::Window));
        Combo2->setPalette(pal);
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
    Combo1->clear();
    Combo2->clear();
    Combo1->addItems(lists.ips);
    Combo2->addItems(lists.gateways);
    Combo1->setCurrentIndex(lists.ips.indexOf(lists.shownIp));
    Combo1->setEditText(lists.shownIp);
    Combo2->setCurrentIndex(lists.gatewayChosen ? 0 : -1);
    Combo2->setEditText(lists.shownGateway);
    if (lists.gatewayChosen)
        Check1->setChecked(true);
}

void LoginWindow::showGateway(const QString &address) { Combo2->setEditText(address); }

void LoginWindow::onActivate()
{
    m_forms.splashWindow()->hide();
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
    m_left = false;
    onActivate();
}

void LoginWindow::closeEvent(QCloseEvent *e)
{
    e->accept();
    m_forms.services().ui().end(kExitNormal);
}

} // namespace qv::ui
