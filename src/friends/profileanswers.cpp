// Profile requests and replies between peers: a peer that wants to add this
// user as a friend asks for the own profile; the reply to this client's own
// request fills the add-friend window.
#include "account/profile.h"
#include "chat/engine.h"
#include "chat/handlers.h"
#include "platform/msgbox.h"

namespace qv {
namespace {

// Only the own profile is ever given out, and only to a request addressed to
// the own account.
const RegisterHandler profileRequest(
    wire::PeerKind::ProfileRequest, "friends/profile-request",
    [](Inbound &in) {
        const auto req = wire::parseProfileRequest(in.text);
        const QString own = in.identity().myAccount;
        if (!req || req->addressee != own || own.isEmpty())
            return true;
        in.reply(wire::buildProfileReply(own, profileForPeers(own), req->requester));
        return true;
    },
    kStandardAnswer);

// A reply is taken only while this client waits for one: the purpose mark
// "FL" on the chat socket, or a request on the gateway.
const RegisterHandler profileReply(
    wire::PeerKind::ProfileReply, "friends/profile-reply",
    [](Inbound &in) {
        if (!in.replyExpected(QStringLiteral("FL")))
            return true;
        const auto reply = wire::parseProfileReply(in.text);
        if (!reply) {
            msgOk(QStringLiteral("对方信息错误，不能加为好友!"));
            return true;
        }
        in.engine.setMainEnabled(false);
        in.settleReply();
        in.engine.ui().hideConnecting();
        emit in.engine.profileReplied(*reply);
        return true;
    },
    kStandardAnswer);

} // namespace
} // namespace qv
