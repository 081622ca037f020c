#include "account/stations.h"

#include "client/session.h"
#include "account/datachannel.h"
#include "chat/engine.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "platform/wait.h"
#include "client/clientui.h"
#include "client/services.h"
#include "store/db.h"
#include "store/keyed.h"

namespace qv {

namespace {
constexpr double kRefreshSeconds = 21;

struct SwitchMark {
    bool &flag;
    bool old;
    explicit SwitchMark(bool &f) : flag(f), old(f) { flag = true; }
    ~SwitchMark() { flag = old; }
};
} // namespace

bool refreshStationList(DataChannel &channel)
{
    QSqlDatabase db = dataDb();
    if (db.isOpen())
        deleteAll(db, QStringLiteral("DSRV_C"));
    channel.startStationList();
    ClientUi::of(channel.session().ui).showConnecting();
    const bool done = waitUntil([&] { return channel.tag().isEmpty(); }, kRefreshSeconds);
    if (!done)
        channel.abandon();
    ClientUi::of(channel.session().ui).hideConnecting();
    return done;
}

SwitchResult switchStation(Services &services, const QString &addressIn)
{
    const QString address = trimBlanks(addressIn);
    ChatEngine &engine = services.chatEngine();
    QvSocket *gateway = engine.gateway();
    if (address == gateway->remoteHost() && gateway->isConnected()) {
        msgOk(QStringLiteral("这个游戏站已连上！"));
        return SwitchResult::AlreadyConnected;
    }
    SwitchMark mark(services.session().switching);
    engine.connectGateway(address);
    for (;;) {
        waitUntil([&] { return engine.gatewayWelcomed(); }, kSwitchWaitSeconds);
        if (engine.gatewayWelcomed()) {
            // The station that now serves this client becomes the own gateway
            // everywhere: foreign registrations name it, so that peers behind
            // another gateway are told the station this client can be reached
            // through (not one it has left), and only its tools may lock the
            // account from a chat socket (the station left behind no longer
            // can).
            engine.identity().gatewayIp = address;
            services.statusReport().reportAgain();
            msgOk(QStringLiteral("游戏站连接成功！"));
            return SwitchResult::Connected;
        }
        if (msgYesNo(QStringLiteral("连代理服务器失败，是否重试？")) != Answer::Yes) {
            gateway->close();
            return SwitchResult::GaveUp;
        }
        // A failed attempt never connects: a retry starts a new one.
        const int st = gateway->state();
        if (st == QvSocket::Error || st == QvSocket::Closed || st == QvSocket::Closing)
            engine.connectGateway(address);
    }
}

} // namespace qv
