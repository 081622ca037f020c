// Info-page requests and replies between peers: a peer asks for the own
// information page; the reply to this client's own request shows the peer's
// page.
#include "chat/engine.h"
#include "chat/handlers.h"
#include "infoboard/page.h"

namespace qv {
namespace {

const RegisterHandler pageRequest(
    wire::PeerKind::InfoRequest, "infoboard/page-request",
    [](Inbound &in) {
        const auto req = wire::parseInfoRequest(in.text);
        if (!req)
            return true;
        const QString own = in.identity().myAccount;
        in.reply(wire::buildInfoReply(own, wire::infoPageText(pageForPeers(own)), req->requester));
        return true;
    },
    kStandardAnswer);

// A reply is taken only while this client waits for one: the purpose mark
// "XINXI" on the chat socket, a request on the gateway, or the board's
// silent search (the status line's second character is "+"; the page is
// handed over without a window and the status line loses its first
// character).
const RegisterHandler pageReply(
    wire::PeerKind::InfoReply, "infoboard/page-reply",
    [](Inbound &in) {
        ChatEngine &engine = in.engine;
        MainStatus &mainStatus = engine.mainStatus();
        const QString status = mainStatus.statusLine();
        const bool silent = status.size() >= 2 && status.at(1) == QLatin1Char('+');
        if (!in.replyExpected(QStringLiteral("XINXI")) && !silent)
            return true;
        const auto reply = wire::parseInfoReply(in.text);
        if (!reply)
            return true;
        engine.setMainEnabled(false);
        in.settleReply();
        if (silent) {
            mainStatus.setStatusLine(status.mid(1));
            emit engine.infoPageReplied(reply->senderAccount, reply->pageText, false);
            return true;
        }
        engine.ui().hideConnecting();
        emit engine.infoPageReplied(reply->senderAccount, reply->pageText, true);
        return true;
    },
    kStandardAnswer);

} // namespace
} // namespace qv
