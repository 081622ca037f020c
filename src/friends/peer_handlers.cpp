// The friends' messages of the peer dispatch. A client answers profile and
// information-page requests about its own account, and takes the replies to
// the requests it sent itself (the add-friend window, the information-page
// window); a reply nobody asked for is dropped.
#include "chat/connections.h"
#include "chat/dispatch.h"
#include "chat/handlers.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "start/connecting.h"
#include "store/db.h"
#include "store/keyed.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qv {

namespace {

const QString kXinxi = QStringLiteral("XINXI");
const QString kFl = QStringLiteral("FL");

void setMainEnabled(ChatEngine &engine, bool on)
{
    if (engine.hooks().setMainEnabled)
        engine.hooks().setMainEnabled(on);
}

// The own profile from the local profile table; nothing when it has no row.
std::optional<wire::Profile> ownProfile(const QString &account)
{
    DbSession session(DbFile::StrSysU);
    if (!session.isOpen())
        return std::nullopt;
    const auto row = findRow(session.db(), QStringLiteral("SYSUSE"), {{QStringLiteral("zh"), account}});
    if (!row)
        return std::nullopt;
    wire::Profile p;
    p.userName = fieldText(*row, QStringLiteral("YHM"));
    p.sex = fieldText(*row, QStringLiteral("XCW"));
    p.age = fieldText(*row, QStringLiteral("NL"));
    p.phone = fieldText(*row, QStringLiteral("DH"));
    p.email = fieldText(*row, QStringLiteral("LX"));
    p.postcode = fieldText(*row, QStringLiteral("LP"));
    p.address = fieldText(*row, QStringLiteral("DZ"));
    return p;
}

// The lines of the own information page; a missing page is created holding
// "没有信息!".
QStringList ownPageLines(const QString &account)
{
    if (!isAccountText(account))
        return {};
    const QString path = installPath(infoPageFileName(account));
    QFile f(path);
    if (!f.exists()) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (f.open(QIODevice::WriteOnly))
            f.write(toGbk(QStringLiteral("没有信息!\r\n")));
        f.close();
    }
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return readLines(fromGbk(f.readAll()));
}

const RegisterHandler infoRequest(wire::PeerKind::InfoRequest, "friends/info-request", [](Inbound &in) {
    const auto req = wire::parseInfoRequest(in.text);
    if (req) {
        const QString me = in.identity().myAccount;
        in.reply(wire::buildInfoReply(me, wire::infoPageText(ownPageLines(me)), req->requester));
    }
    return true;
});

const RegisterHandler profileRequest(wire::PeerKind::ProfileRequest, "friends/profile-request", [](Inbound &in) {
    const auto req = wire::parseProfileRequest(in.text);
    const QString me = in.identity().myAccount;
    // Only the own profile is ever given out.
    if (req && !me.isEmpty() && req->addressee == me)
        in.reply(wire::buildProfileReply(me, ownProfile(me), req->requester));
    return true;
});

// The information page: shown, or for the board's silent fetch (the status
// line's second character is "+") only filled in.
const RegisterHandler infoReply(wire::PeerKind::InfoReply, "friends/info-reply", [](Inbound &in) {
    ChatHooks &h = in.engine.hooks();
    const QString status = h.statusLine ? h.statusLine() : QString();
    const bool silent = status.size() >= 2 && status.at(1) == QLatin1Char('+');
    if (!in.replyExpected(kXinxi) && !silent)
        return true;
    const auto reply = wire::parseInfoReply(in.text);
    if (!reply)
        return true;
    setMainEnabled(in.engine, false);
    in.settleReply();
    if (silent) {
        if (h.setStatusLine)
            h.setStatusLine(status.mid(1));
    } else {
        hideConnecting();
    }
    if (h.showInfoPage)
        h.showInfoPage(reply->senderAccount, reply->pageText, !silent);
    return true;
});

const RegisterHandler profileReply(wire::PeerKind::ProfileReply, "friends/profile-reply", [](Inbound &in) {
    if (!in.replyExpected(kFl))
        return true;
    const auto reply = wire::parseProfileReply(in.text);
    if (!reply) {
        msgOk(QStringLiteral("对方信息错误，不能加为好友!"));
        return true;
    }
    setMainEnabled(in.engine, false);
    in.settleReply();
    hideConnecting();
    if (in.engine.hooks().showProfile)
        in.engine.hooks().showProfile(*reply);
    return true;
});

} // namespace

} // namespace qv
