#include "account/loginflow.h"
#include "account/loginhooks.h"

#include "account/datachannel.h"
#include "account/login.h"
#include "client/session.h"
#include "chat/engine.h"
#include "platform/msgbox.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/wait.h"
#include "client/clientui.h"
#include "client/services.h"

namespace qv {

namespace {
// A wait for the user (the profile): as long as it takes.
constexpr double kUserWaitSeconds = 365.0 * 24 * 3600;

LoginOutcome fail(const ClientUi &ui, LoginScreen &screen, const QString &message)
{
    screen.setLoginEnabled(true);
    ui.hideConnecting();
    msgOk(message);
    return LoginOutcome::Refused;
}

// The profile on request: the flow waits until the profile window that the
// log-in opened was closed (it sets the session's profile wait to "OK").
void offerProfile(ClientSession &session, LoginScreen &screen)
{
    if (msgYesNo(QStringLiteral("你现在是不是要编缉个人信息？")) != Answer::Yes)
        return;
    session.profileWait = QStringLiteral("NO");
    screen.editProfile();
    waitUntil([&session] { return session.profileWait != QLatin1String("NO"); }, kUserWaitSeconds);
    session.profileWait.clear();
}

// The station chosen, its gateway connected and welcoming; false when the
// user gave up.
bool connectStation(Services &services, const LoginInput &input, LoginScreen &screen)
{
    ClientSession &session = services.session();
    ChatEngine &engine = services.chatEngine();
    Identity &id = session.identity;
    for (;;) {
        services.ui().hideConnecting();
        const std::optional<QString> address = screen.chooseStation();
        if (!address) {
            screen.setLoginEnabled(true);
            services.ui().hideConnecting();
            return false;
        }
        screen.showGateway(*address);
        id.myIp = input.ownAddress;
        id.myUserName = input.displayName;
        id.gatewayIp = *address;
        id.gatewayMark.clear();
        engine.connectGateway(id.gatewayIp);
        services.ui().showConnecting();
        // The welcome either gives a relay address or none at all; the
        // gateway's mark tells that it has welcomed this client.
        const bool welcomed =
            waitUntil([&] { return !id.gatewayMark.isEmpty() || engine.gatewayWelcomed(); }, settings().gatewayWelcomeSeconds);
        if (welcomed)
            return true;
        engine.gateway()->close();
        services.ui().hideConnecting();
        msgOk(QStringLiteral("连代理服务器失败，请重试？"));
        services.statusReport().stop();
    }
}
} // namespace

LoginOutcome runLogin(Services &services, const LoginInput &input, LoginScreen &screen)
{
    ClientSession &session = services.session();
    const auto stopReports = [&services] { services.statusReport().stop(); };
    if (trimBlanks(input.displayName).isEmpty() || input.passwordMark.isEmpty()) {
        stopReports();
        msgOk(QStringLiteral(" 用户名、或密码不能为空!"));
        return LoginOutcome::Refused;
    }
    if (trimBlanks(input.account).isEmpty() || trimBlanks(input.password).isEmpty()) {
        stopReports();
        msgOk(QStringLiteral(" 帐号、或密码不能为空!"));
        return LoginOutcome::Refused;
    }
    // The check at the home site; station records of its answer are stored
    // as they come.
    screen.setLoginEnabled(false);
    services.ui().showConnecting();
    const LoginCheck check = checkAtHomeSite(services.session(), &services.statusReportSocket(), input.account, input.password, [&screen] { screen.stationStored(); });
    if (check != LoginCheck::Accepted) {
        if (check == LoginCheck::NoConnection)
            stopReports();
        return fail(services.ui(), screen, loginCheckMessage(check));
    }
    storeLoginRow(input.account, input.displayName);
    session.identity.myAccount = input.account;
    runLoginHooks(services.chatEngine(), input.account, input.password);
    services.ui().hideConnecting();
    offerProfile(session, screen);
    if (!connectStation(services, input, screen))
        return LoginOutcome::GaveUp;
    services.statusReportSocket().close();
    services.ui().hideConnecting();
    screen.enterMain();
    return LoginOutcome::LoggedIn;
}

} // namespace qv
