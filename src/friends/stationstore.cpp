/*
 * Stores the owner's friends and information page at a station and reads them back over the data
 * channel. Both flows check the host, require a closed channel, then connect with a job tag and
 * wait for the connection while the window is disabled and the connecting notice shows. Storing
 * then sends one GBK message and waits for the station to close; reading sends a request and waits
 * for the channel's tag to empty. Each path that gets past the connection step ends by abandoning
 * the channel and enabling the window again.
 */
#include "friends/stationstore.h"

#include "account/datachannel.h"
#include "infoboard/page.h"
#include "protocol/gateway_wire.h"
#include "friends/friendstore.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/wait.h"
#include "client/session.h"
#include "client/clientui.h"

#include <QFile>

namespace qv {

namespace {

const QString kStoreTag = QStringLiteral("SAVE_F_DAT0");
const QString kReadTag = QStringLiteral("SAVE_F_DAT1");

void enableWindow(const StationFlowHooks &hooks, bool on)
{
    if (hooks.setWindowEnabled)
        hooks.setWindowEnabled(on);
}

// Checks shared by both flows; false after showing why not.
bool stationUsable(const QString &host)
{
    // A host of blanks only counts as no station chosen.
    if (trimBlanks(host).isEmpty()) {
        msgOk(QStringLiteral("没有选择保存站点"));
        return false;
    }
    return true;
}

bool channelFree(DataChannel &dc)
{
    // Any state but Closed, including connecting, means another job still uses the channel.
    if (dc.socket()->state() != QvSocket::Closed) {
        msgOk(QStringLiteral("线路正忙，等一下再试!”"));
        return false;
    }
    return true;
}

// Connects the data channel with the job tag; false (after the message and
// clean-up) when the station did not answer in time.
bool connectChannel(DataChannel &dc, const QString &tag, const QString &host, const StationFlowHooks &hooks)
{
    dc.start(tag, trimBlanks(host), settings().gatewayPort);
    enableWindow(hooks, false);
    ClientUi::of(dc.session().ui).showConnecting();
    if (waitUntil([&] { return dc.socket()->isConnected(); }, settings().stationConnectSeconds))
        return true;
    msgOk(QStringLiteral("连接游戏站超时!"));
    dc.abandon();
    enableWindow(hooks, true);
    ClientUi::of(dc.session().ui).hideConnecting();
    return false;
}

} // namespace

QByteArray friendStoreMessage(const QString &account, const QList<FriendFields> &friends,
                              const QStringList &pageLines)
{
    QList<QByteArray> lines;
    for (const FriendFields &f : friends)
        lines << toGbk(friendLine(f));
    // Taken by value so the caret replacement changes a copy; page lines get the full-width caret
    // as friend values do, which keeps ASCII carets as the only separators.
    for (QString line : pageLines)
        lines << toGbk(line.replace(QLatin1Char('^'), QChar(0xFF3E)));
    return gatewire::buildStoreMessage(toGbk(account), lines);
}

QStringList ownPageLines(const QString &account)
{
    // A missing or unreadable page file gives no page lines; the friends are still sent.
    QFile f(pageFilePath(account));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return readLines(fromGbk(f.readAll()));
}

void storeAtStation(DataChannel &dc, const QString &host, const StationFlowHooks &hooks)
{
    if (!stationUsable(host))
        return;
    if (msgYesNo(QStringLiteral("你原来存在本站的好友资料将被覆盖，你是否要继续?"), Answer::No) != Answer::Yes)
        return;
    if (!channelFree(dc) || !connectChannel(dc, kStoreTag, host, hooks))
        return;
    const QString account = dc.ownAccount();
    const QList<FriendFields> friends = ownFriends(account);
    // With no friends, nothing is sent and the channel is dropped at once.
    if (friends.isEmpty()) {
        ClientUi::of(dc.session().ui).hideConnecting();
        msgOk(QStringLiteral("没有好友数据!"));
        dc.abandon();
        enableWindow(hooks, true);
        return;
    }
    dc.socket()->sendBytes(friendStoreMessage(account, friends, ownPageLines(account)));
    // The station closes the connection once it has stored the data.
    const bool closed = waitUntil([&] { return !dc.socket()->isConnected(); }, settings().stationStoreSeconds);
    dc.abandon();
    ClientUi::of(dc.session().ui).hideConnecting();
    if (closed)
        msgOk(QStringLiteral("好友数据已保存,但如站点机器故障使数据丢失，将无人对你负责!"));
    else
        msgOk(QStringLiteral("游戏站没有确认保存，好友数据可能没有存入，请稍后再试!"));
    enableWindow(hooks, true);
}

void readFromStation(DataChannel &dc, const QString &host, const StationFlowHooks &hooks)
{
    if (!stationUsable(host) || !channelFree(dc) || !connectChannel(dc, kReadTag, host, hooks))
        return;
    dc.socket()->sendBytes(gatewire::buildReadRequest(toGbk(dc.ownAccount())));
    // Done only when the tag empties without a read-back failure; a failure ends the wait early
    // but is still reported as a timeout.
    const bool done = waitUntil([&] { return dc.tag().isEmpty() || dc.readBackFailed(); },
                                settings().answerWaitSeconds)
        && !dc.readBackFailed();
    ClientUi::of(dc.session().ui).hideConnecting();
    if (!done) {
        dc.abandon();
        msgOk(QStringLiteral("取数据超时。"));
    } else {
        msgOk(QStringLiteral("取数据完成。"));
    }
    enableWindow(hooks, true);
    dc.abandon();
}

} // namespace qv
