/*
 * Wires the account's windows to the client's services. installAccountUi is guarded by
 * forms.firstInstall; it registers attachLogin and attachMain for when the log-in and main windows
 * are created, and sets the chat engine's account hooks. The station window is attached when
 * stationWindow first builds it. loginPressed gathers the log-in window's boxes into a LoginInput
 * and passes it to runLogin with a WindowLoginScreen. Through that screen the flow disables the
 * log-in window, lets the user choose a station and opens the main window.
 */
#include "account/ui/accountui.h"

#include "client/session.h"
#include "account/datachannel.h"
#include "account/login.h"
#include "account/loginflow.h"
#include "account/stations.h"
#include "account/ui/passwordwindow.h"
#include "account/ui/profilewindow.h"
#include "account/ui/stationwindow.h"
#include "chat/engine.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "platform/wait.h"
#include "client/connecting.h"
#include "client/eventlog.h"
#include "client/services.h"
#include "shell/common.h"
#include "shell/loginwindow.h"
#include "shell/mainwindow.h"
#include "shell/forms.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <functional>

namespace qv::ui {

namespace {
// A wait for the user (station choice, profile): as long as it takes.
constexpr double kUserWaitSeconds = 365.0 * 24 * 3600;
// The press effect of 确定.
constexpr double kPressEffectSeconds = 0.2;

// A rule's refusal: the box shows why and gets the fixed text. True when the text passed.
bool applyRule(const RuleResult &r, const std::function<void(const QString &)> &fix)
{
    if (r.ok)
        return true;
    msgOk(r.message);
    fix(r.fixed);
    return false;
}

// A complete account typed into an empty display-name box brings the display
// name of that account's last log-in on this machine.
void fillLastDisplayName(LoginWindow *w)
{
    // An account counts as complete at exactly five characters after trimming, e.g. "12345".
    const QString account = trimBlanks(w->account());
    // Only an empty display-name box is filled, so a typed name is never replaced.
    if (account.size() != 5 || !w->userName().isEmpty())
        return;
    const QString name = lastDisplayName(account);
    if (!name.isEmpty())
        w->setUserName(name);
}

void attachLogin(Forms &forms, LoginWindow *w)
{
    Services &services = forms.services();
    QObject::connect(w, &LoginWindow::accountEdited, w, [w](const QString &text) {
        // The last display name is looked up only for an account text that passed its rule.
        if (applyRule(loginAccountRule(text), [w](const QString &t) { w->setAccount(t); }))
            fillLastDisplayName(w);
    });
    QObject::connect(w, &LoginWindow::userNameEdited, w, [w](const QString &text) {
        applyRule(loginNameRule(text), [w](const QString &t) { w->setUserName(t); });
    });
    QObject::connect(w, &LoginWindow::passwordEdited, w, [w](const QString &text) {
        // Passing the rule sets the mark box to kPasswordMark; loginPressed puts that mark, not
        // the password, into LoginInput.passwordMark.
        if (applyRule(loginPasswordRule(text), [w](const QString &t) { w->setPassword(t); }))
            w->setPasswordMark(QString::fromLatin1(kPasswordMark));
    });
    // These lambdas hold forms by reference, so the Forms must outlive the windows.
    QObject::connect(w, &LoginWindow::okPressed, w, [&forms, w] { loginPressed(forms, w); });
    QObject::connect(w, &LoginWindow::changePasswordPressed, w, [&forms] { forms.passwordWindow()->open(); });
    QObject::connect(w, &LoginWindow::leaveMessagePressed, w, [&forms, w] { boardEntryPressed(forms, w); });
    QObject::connect(w, &LoginWindow::activated, w, [&services] { services.statusReport().clearTimerTag(); });
    // The one account that has logged in on this machine comes up filled in,
    // with its display name; the password is always typed.
    if (w->account().isEmpty())
        w->setAccount(onlyLoggedInAccount());
}

// The main window's first activation starts the status report.
class MainActivation : public QObject {
public:
    MainActivation(StatusReport &report, QObject *parent) : QObject(parent), m_report(report) {}
protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        // Runs on every Show and WindowActivate, not only the first; the filter stays installed.
        if (e->type() == QEvent::Show || e->type() == QEvent::WindowActivate)
            m_report.mainActivated();
        // The base returns false, so the main window still handles the event.
        return QObject::eventFilter(o, e);
    }
private:
    StatusReport &m_report;
};

void attachMain(Forms &forms, MainWindow *m)
{
    // Because it is parented to the main window, the filter is deleted with it.
    m->installEventFilter(new MainActivation(forms.services().statusReport(), m));
    // The account's buttons on the main window's first button row.
    auto *station = placeControl(new QPushButton(QStringLiteral("登入网吧站"), m), "Command1", MainWindow::buttonPlace(0, 0));
    auto *profile = placeControl(new QPushButton(QStringLiteral("我的资料"), m), "Command3", MainWindow::buttonPlace(0, 1));
    QObject::connect(station, &QPushButton::clicked, m, [&forms] { stationLoginPressed(forms); });
    QObject::connect(profile, &QPushButton::clicked, m, [&forms] { forms.profileWindow()->openFromMain(); });
}

// The main window's grid goes back to the station's users.
void mainGridToStationUsers(Forms &forms)
{
    MainWindow *m = forms.mainWindow();
    m->setGridSource(MainWindow::stationUsersSql());
    m->writeGridHeader();
}

void attachStations(Forms &forms, StationWindow *w)
{
    Services &services = forms.services();
    QObject::connect(w, &StationWindow::activated, w, [&services] { services.statusReport().clearTimerTag(); });
    QObject::connect(w, &StationWindow::stationUsersWanted, w, [&forms] { mainGridToStationUsers(forms); });
    QObject::connect(w, &StationWindow::mainWindowFreed, w, [&forms] {
        // Only a loaded main window gets its status bar enabled again; stationLoginPressed
        // disabled it before opening the station window.
        if (forms.mainWindowLoaded())
            forms.mainStatus().setEnabled(true);
    });
    QObject::connect(w, &StationWindow::nothingToChoose, w, [&forms] { forms.loginWindow()->hide(); });
    QObject::connect(w, &StationWindow::closedByUser, w, [&forms] { forms.loginWindow()->show(); });
    // A station switched to shows in the log-in window's gateway box.
    QObject::connect(w, &StationWindow::switchedTo, w, [&forms](const QString &address) { forms.loginWindow()->showGateway(address); });
}

void failLogin(const ClientUi &ui, LoginWindow *w, const QString &message)
{
    w->setEnabled(true);
    ui.hideConnecting();
    msgOk(message);
}

// The log-in flow's screen: the log-in, station, profile and main windows.
class WindowLoginScreen : public LoginScreen {
public:
    WindowLoginScreen(Forms &forms, LoginWindow *w) : m_forms(forms), m_w(w) {}

    void setLoginEnabled(bool enabled) override { m_w->setEnabled(enabled); }
    void stationStored() override { m_forms.stationWindow()->refreshList(); }
    void editProfile() override
    {
        m_forms.profileWindow()->show();
        m_forms.profileWindow()->raise();
    }
    std::optional<QString> chooseStation() override
    {
        m_w->hide();
        StationWindow *stations = m_forms.stationWindow();
        std::optional<QString> chosen;
        bool cancelled = false;
        // The connections belong to this local object, so they end when chooseStation returns and
        // later signals no longer write to its dead locals.
        QObject context;
        QObject::connect(stations, &StationWindow::chosenForLogin, &context, [&](const QString &a) { chosen = a; });
        QObject::connect(stations, &StationWindow::loginCancelled, &context, [&] { cancelled = true; });
        // Set before the list is refreshed and shown; stationLoginPressed sets "Form1" instead.
        stations->setTag(QStringLiteral("Alongin"));
        stations->refreshList();
        stations->show();
        stations->raise();
        // kUserWaitSeconds is a year, so in practice only a choice or 取消 ends the wait.
        waitUntil([&] { return chosen.has_value() || cancelled; }, kUserWaitSeconds);
        if (!chosen) {
            // 取消: the log-in window takes input again.
            stations->setTag(QString());
            m_w->show();
        }
        return chosen;
    }
    void showGateway(const QString &address) override { m_w->showGateway(address); }
    void enterMain() override
    {
        // The loggedIn hook, when set, runs before the log-in window hides and the main window
        // shows.
        if (m_forms.loggedIn)
            m_forms.loggedIn();
        m_w->hide();
        MainWindow *m = m_forms.mainWindow();
        m_forms.mainStatus().setEnabled(true);
        m->show();
        m->raise();
        m->activateWindow();
    }

private:
    Forms &m_forms;
    LoginWindow *m_w;
};
} // namespace

// A later call replaces the earlier hook.
void setLoggedInHook(Forms &forms, std::function<void()> hook) { forms.loggedIn = std::move(hook); }

void loginPressed(Forms &forms, LoginWindow *w)
{
    // The press effect.
    w->showOkPressed(true);
    // The button shows pressed for 0.2 seconds before anything else happens.
    waitSeconds(kPressEffectSeconds);
    w->showOkPressed(false);
    // The main window's grid lists the station's users.
    forms.mainWindow()->setGridSource(MainWindow::stationUsersSql());
    LoginInput input;
    input.account = w->account();
    input.password = w->password();
    input.passwordMark = w->passwordMark();
    input.displayName = w->userName();
    input.ownAddress = w->ownAddress();
    // The screen lives on the stack only for runLogin; the outcome is not used here, as the flow
    // shows its own boxes and windows.
    WindowLoginScreen screen(forms, w);
    runLogin(forms.services(), input, screen);
}

void boardEntryPressed(Forms &forms, LoginWindow *w)
{
    Services &services = forms.services();
    const QString account = w->account();
    const QString password = w->password();
    QString confirmed;
    // Both boxes must hold text other than blanks for a check; otherwise the board opens with an
    // empty confirmed account.
    if (!trimBlanks(account).isEmpty() && !trimBlanks(password).isEmpty()) {
        w->setEnabled(false);
        services.ui().showConnecting();
        // The callback given refreshes the station window's list, as stationStored does for the
        // log-in flow.
        const LoginCheck check = checkAtHomeSite(services.session(), &services.statusReportSocket(), account, password, [&forms] { forms.stationWindow()->refreshList(); });
        switch (check) {
        case LoginCheck::Accepted:
            services.ui().hideConnecting();
            confirmed = account;
            break;
        // Refused is the only outcome that returns without opening the board.
        case LoginCheck::Refused:
            failLogin(services.ui(), w, loginCheckMessage(check));
            return;
        // Here and below the board still opens, with confirmed empty: e.g. NoAnswer shows its box,
        // then openBoardWindow("").
        case LoginCheck::NoHomeSite:
            failLogin(services.ui(), w, loginCheckMessage(check));
            break;
        case LoginCheck::NoConnection:
        case LoginCheck::NoAnswer:
            failLogin(services.ui(), w, QStringLiteral("连接失败，你可能无法接收留言！"));
            break;
        }
    }
    forms.openBoardWindow(confirmed);
}

bool stationLoginPressed(Forms &forms)
{
    // A busy status bar refuses, and false tells the caller, such as the chat engine's
    // stationLogin hook, that nothing opened.
    if (forms.mainStatus().busy()) {
        msgOk(QStringLiteral("状态栏有任务未完成，请立即继续!"));
        return false;
    }
    StationWindow *stations = forms.stationWindow();
    stations->setChoiceButtonsEnabled(true);
    msgOk(QStringLiteral("注意：登入其它站点时当前站的户用会继线!"));
    // The main status bar stays disabled while the station window is open; mainWindowFreed enables
    // it again.
    forms.mainStatus().setEnabled(false);
    stations->setTag(QStringLiteral("Form1"));
    stations->refreshList();
    stations->show();
    stations->raise();
    return true;
}

StationWindow *Forms::stationWindow()
{
    // Created on first request and attached once, right after creation.
    if (!m_stationWindow) {
        m_stationWindow = new StationWindow(m_services);
        attachStations(*this, m_stationWindow);
    }
    return m_stationWindow;
}

void installAccountUi(Forms &forms)
{
    // A second install on the same Forms does nothing, so no signal is hooked twice.
    if (!forms.firstInstall("account"))
        return;
    Services &services = forms.services();
    forms.onALoginCreated([&forms](LoginWindow *w) { attachLogin(forms, w); });
    forms.onForm1Load([&forms](MainWindow *m) { attachMain(forms, m); });
    installExitReport(services.ui(), services.exitReportSocket(), services.session());
    // The data channel's stationStored refreshes the station window's list, building that window
    // if needed.
    services.dataChannel().stationStored = [&forms] { forms.stationWindow()->refreshList(); };

    ChatHooks &h = services.chatEngine().hooks();
    h.statusReportsRunning = [&services] {
        // Status reports count as running only while no station switch is under way; switchStation
        // sets session.switching for its duration.
        return services.statusReport().running() && !services.session().switching;
    };
    h.clearStatusReportMark = [&services] { services.statusReport().clearMainTag(); };
    h.stationLogin = [&forms] { return stationLoginPressed(forms); };
    h.refreshStationView = [&forms] { forms.stationWindow()->refreshUsers(); };
    // A locked account ends the client once its notice was shown.
    QObject::connect(&services.chatEngine(), &ChatEngine::endRequested, [&services](int code) { services.ui().end(code); });
}

} // namespace qv::ui
