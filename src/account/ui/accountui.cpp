#include "account/ui/accountui.h"

#include "account/session.h"
#include "account/datachannel.h"
#include "account/login.h"
#include "account/stations.h"
#include "account/ui/passwordwindow.h"
#include "account/ui/profilewindow.h"
#include "account/ui/stationwindow.h"
#include "chat/engine.h"
#include "chat/session.h"
#include "messageboard/ui/boardwindow.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "platform/wait.h"
#include "start/connecting.h"
#include "start/eventlog.h"
#include "start/sockets.h"
#include "start/startup.h"
#include "start/ui/common.h"
#include "start/ui/loginwindow.h"
#include "start/ui/mainwindow.h"
#include "start/ui/windows.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>

namespace qv::ui {

namespace {
constexpr double kGatewayWelcomeSeconds = 11;
// A wait for the user (station choice, profile): as long as it takes.
constexpr double kUserWaitSeconds = 365.0 * 24 * 3600;
// The press effect of 确定.
constexpr double kPressEffectSeconds = 0.2;

std::function<void()> &loggedInHook()
{
    static std::function<void()> f;
    return f;
}

void applyRule(QLineEdit *box, const RuleResult &r)
{
    if (r.ok)
        return;
    msgOk(r.message);
    box->setText(r.fixed);
}

void attachLogin(LoginWindow *w)
{
    QObject::connect(w->IDname, &QLineEdit::textChanged, w, [w] { applyRule(w->IDname, loginAccountRule(w->IDname->text())); });
    QObject::connect(w->txtUserName, &QLineEdit::textChanged, w,
                     [w] { applyRule(w->txtUserName, loginNameRule(w->txtUserName->text())); });
    QObject::connect(w->IDpassWord, &QLineEdit::textChanged, w, [w] {
        const RuleResult r = loginPasswordRule(w->IDpassWord->text());
        if (!r.ok) {
            applyRule(w->IDpassWord, r);
            return;
        }
        w->txtPassword->setText(QString::fromLatin1(kPasswordMark));
        w->Text3->setText(QString::fromLatin1(kPasswordMark));
    });
    QObject::connect(w->cmdOK, &QPushButton::clicked, w, [w] { loginPressed(w); });
    QObject::connect(w->Command1, &QPushButton::clicked, w, [] { form5()->open(); });
    QObject::connect(w->command3, &QPushButton::clicked, w, [w] { boardEntryPressed(w); });
    QObject::connect(w, &LoginWindow::activated, w, [] { StatusReport::instance().clearTimerTag(); });
}

// The main window's first activation starts the status report.
class MainActivation : public QObject {
public:
    using QObject::QObject;
protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Show || e->type() == QEvent::WindowActivate)
            StatusReport::instance().mainActivated();
        return QObject::eventFilter(o, e);
    }
};

QPushButton *mainButton(MainWindow *m, const char *name, const QString &caption, const QRect &geometry)
{
    auto *b = m->findChild<QPushButton *>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    if (!b) {
        b = new QPushButton(caption, m);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(geometry);
    }
    return b;
}

void attachMain(MainWindow *m)
{
    m->installEventFilter(new MainActivation(m));
    QPushButton *station = mainButton(m, "Command1", QStringLiteral("登入网吧站"), MainWindow::buttonPlace(0, 0));
    QPushButton *profile = mainButton(m, "Command3", QStringLiteral("我的资料"), MainWindow::buttonPlace(0, 1));
    QObject::connect(station, &QPushButton::clicked, m, [] { stationLoginPressed(); });
    QObject::connect(profile, &QPushButton::clicked, m, [] { form4()->openFromMain(); });
}

void stopReports() { StatusReport::instance().stop(); }

void failLogin(LoginWindow *w, const QString &message)
{
    w->setEnabled(true);
    hideConnecting();
    msgOk(message);
}
} // namespace

void setLoggedInHook(std::function<void()> hook) { loggedInHook() = std::move(hook); }

void loginPressed(LoginWindow *w)
{
    // The press effect.
    w->cmdOK->setStyleSheet(QStringLiteral("color: cyan;"));
    waitSeconds(kPressEffectSeconds);
    w->cmdOK->setStyleSheet(QStringLiteral("color: blue;"));
    // The main window's grid lists the station's users.
    MainWindow *m = form1();
    m->setGridSource(MainWindow::stationUsersSql());
    // The boxes the log-in shows.
    if (trimBlanks(w->txtUserName->text()).isEmpty() || w->txtPassword->text().isEmpty()) {
        stopReports();
        msgOk(QStringLiteral(" 用户名、或密码不能为空!"));
        return;
    }
    const QString account = w->IDname->text();
    const QString password = w->IDpassWord->text();
    if (trimBlanks(account).isEmpty() || trimBlanks(password).isEmpty()) {
        stopReports();
        msgOk(QStringLiteral(" 帐号、或密码不能为空!"));
        return;
    }
    // 5-10. The check at the home site.
    w->setEnabled(false);
    showConnecting();
    const LoginCheck check = checkAtHomeSite(account, password, [] { form6()->refreshList(); });
    if (check != LoginCheck::Accepted) {
        if (check == LoginCheck::NoConnection)
            stopReports();
        if (check == LoginCheck::NoHomeSite) {
            w->setEnabled(true);
            hideConnecting();
        }
        failLogin(w, loginCheckMessage(check));
        return;
    }
    // The local profile row.
    const QString displayName = w->txtUserName->text();
    storeLoginRow(account, displayName);
    processIdentity().myAccount = account;
    // The profile, on request.
    hideConnecting();
    if (msgYesNo(QStringLiteral("你现在是不是要编缉个人信息？")) == Answer::Yes) {
        clientSession().profileWait = QStringLiteral("NO");
        form4()->show();
        form4()->raise();
        waitUntil([] { return clientSession().profileWait != QLatin1String("NO"); }, kUserWaitSeconds);
        clientSession().profileWait.clear();
    }
    // 13.
    w->hide();
    // Station and gateway.
    StationWindow *stations = form6();
    ChatEngine &engine = chatEngine();
    for (;;) {
        w->hide();
        stations->setTag(QStringLiteral("Alongin"));
        hideConnecting();
        stations->refreshList();
        stations->show();
        stations->raise();
        waitUntil([stations] { return stations->tag() != QLatin1String("Alongin"); }, kUserWaitSeconds);
        if (stations->tag() == QLatin1String("CAL")) {
            stations->setTag(QString());
            w->setEnabled(true);
            hideConnecting();
            return;
        }
        processIdentity().myIp = w->Combo1->currentText();
        processIdentity().myUserName = displayName;
        processIdentity().gatewayIp = w->Combo2->currentText();
        processIdentity().gatewayMark.clear();
        engine.connectGateway(processIdentity().gatewayIp);
        showConnecting();
        // The welcome either gives a relay address or none at all; the
        // gateway's mark tells that it has welcomed this client.
        const bool welcomed = waitUntil([&engine] { return !processIdentity().gatewayMark.isEmpty() || engine.gatewayWelcomed(); },
                                        kGatewayWelcomeSeconds);
        if (welcomed)
            break;
        engine.gateway()->close();
        hideConnecting();
        msgOk(QStringLiteral("连代理服务器失败，请重试？"));
        stopReports();
    }
    // Into the main window.
    wskz1()->close();
    if (loggedInHook())
        loggedInHook()();
    hideConnecting();
    w->hide();
    m->setEnabled(true);
    m->show();
    m->raise();
    m->activateWindow();
}

void boardEntryPressed(LoginWindow *w)
{
    const QString account = w->IDname->text();
    const QString password = w->IDpassWord->text();
    QString confirmed;
    if (!trimBlanks(account).isEmpty() && !trimBlanks(password).isEmpty()) {
        w->setEnabled(false);
        showConnecting();
        const LoginCheck check = checkAtHomeSite(account, password, [] { form6()->refreshList(); });
        switch (check) {
        case LoginCheck::Accepted:
            hideConnecting();
            confirmed = account;
            break;
        case LoginCheck::Refused:
            failLogin(w, loginCheckMessage(check));
            return;
        case LoginCheck::NoHomeSite:
            failLogin(w, loginCheckMessage(check));
            break;
        case LoginCheck::NoConnection:
        case LoginCheck::NoAnswer:
            failLogin(w, QStringLiteral("连接失败，你可能无法接收留言！"));
            break;
        }
    }
    luyan()->openFor(confirmed);
}

bool stationLoginPressed()
{
    if (statusBusy()) {
        msgOk(QStringLiteral("状态栏有任务未完成，请立即继续!"));
        return false;
    }
    StationWindow *stations = form6();
    stations->Command1->setEnabled(true);
    stations->Command2->setEnabled(true);
    msgOk(QStringLiteral("注意：登入其它站点时当前站的户用会继线!"));
    form1()->setEnabled(false);
    stations->setTag(QStringLiteral("Form1"));
    stations->refreshList();
    stations->show();
    stations->raise();
    return true;
}

void installAccountUi()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    onALoginCreated(attachLogin);
    onForm1Load(attachMain);
    installExitReport();
    DataChannel::instance().stationStored = [] { form6()->refreshList(); };

    ChatHooks &h = chatEngine().hooks();
    h.lockAccount = [](const QString &account) { lockSys(account); };
    h.statusReportsRunning = [] { return StatusReport::instance().running() && !stationSwitchRunning(); };
    h.clearStatusReportMark = [] { StatusReport::instance().clearMainTag(); };
    h.stationLogin = [] { return stationLoginPressed(); };
    h.refreshStationView = [] { form6()->refreshUsers(); };
    // A locked account ends the client once its notice was shown.
    QObject::connect(&chatEngine(), &ChatEngine::endRequested, [](int code) { endProcess(code); });
}

} // namespace qv::ui
