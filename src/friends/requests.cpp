#include "friends/requests.h"

#include "chat/engine.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "platform/wait.h"

namespace qv {

namespace {

const QString kOk = QStringLiteral("OK");

} // namespace

RequestOutcome requestFromUser(ChatEngine &engine, const ChatPartner &partner, PeerRequest kind,
                               double waitSeconds)
{
    const bool profile = kind == PeerRequest::Profile;
    const QString mark = profile ? QStringLiteral("FL") : QStringLiteral("XINXI");
    const QString noLine = profile ? QStringLiteral("线路不够用！") : QStringLiteral(" WSCKSRV 数据线不够！");
    Identity &id = engine.identity();
    RequestOutcome out;

    engine.setMainEnabled(false);
    id.infoPageArrived.clear();
    if (partner.ip.isEmpty()) {
        msgOk(QStringLiteral("没有选用户"));
        engine.setMainEnabled(true);
        return out;
    }
    const QString request = profile ? wire::buildProfileRequest(id.myAccount, partner.account)
                                    : wire::buildInfoRequest(id.myAccount, partner.account);
    const QString relay = trimBlanks(partner.relay);
    QvSocket *gateway = engine.gateway();
    int socket = -1;
    // The times the request's own chat socket index has started over since
    // it was opened: the opening itself is the first; any later one (it
    // failed or closed, or a caller was accepted there meanwhile) means the
    // index no longer holds the request's connection, and the end of the
    // wait must leave it alone.
    int restarts = -1;
    const auto restarted = QObject::connect(&engine.connections(), &ChatConnections::connectionReset, &engine,
                                            [&](int index) {
        if (restarts >= 0 && index == socket)
            ++restarts;
    });
    auto ownConnection = [&] { return restarts == 1; };

    if (!relay.isEmpty() && relay == gateway->remoteHost()) {
        // Behind the own gateway.
        out.route = RequestRoute::Gateway;
        if (gateway->isConnected()) {
            engine.expectGatewayReply(true);
            gateway->sendText(request);
        } else {
            msgOk(QStringLiteral("你已继线了!"));
        }
    } else {
        // A chat socket already connected to the user's gateway carries the
        // request; its purpose mark tells the dispatch to take the reply.
        if (!relay.isEmpty()) {
            for (int n = 0; n < kChatSockets && socket < 0; ++n) {
                QvSocket *s = engine.chatSocket(n);
                if (s->isConnected() && s->remoteHost() == relay && s->remotePort() == engine.options().gatewayPort)
                    socket = n;
            }
        }
        if (socket >= 0) {
            out.route = RequestRoute::SharedSocket;
            engine.chatSocket(socket)->setTag(mark);
            engine.chatSocket(socket)->sendText(request);
        } else {
            socket = engine.chatSockets()->firstClosed(0, kChatSockets - 1);
            if (socket < 0) {
                QObject::disconnect(restarted);
                msgOk(noLine);
                engine.setMainEnabled(true);
                return out;
            }
            out.route = RequestRoute::NewSocket;
            restarts = 0;
            // The request goes out when the socket connects.
            if (relay.isEmpty())
                engine.openChatSocket(socket, partner.ip, engine.options().peerPort, mark, partner.account);
            else
                engine.openChatSocket(socket, relay, engine.options().gatewayPort, mark, partner.account);
        }
    }

    // On a chat socket the dispatch takes the reply and clears the mark; a
    // socket that closes loses its mark too, so the reply itself is watched.
    bool socketReply = false;
    const wire::PeerKind wanted = profile ? wire::PeerKind::ProfileReply : wire::PeerKind::InfoReply;
    const auto watch = QObject::connect(&engine, &ChatEngine::messageHandled, &engine,
                                        [&](int connection, const QString &text) {
        if (socket >= 0 && connection == socket && (out.route != RequestRoute::NewSocket || ownConnection())
            && wire::classifyPeer(text) == wanted
            && engine.chatSocket(socket)->tag() != mark)
            socketReply = true;
    });
    auto replied = [&] {
        if (out.route == RequestRoute::Gateway)
            return id.infoPageArrived == kOk;
        return socketReply;
    };
    engine.ui().showConnecting();
    waitUntil(replied, waitSeconds);
    QObject::disconnect(watch);
    QObject::disconnect(restarted);
    engine.ui().hideConnecting();
    out.replied = replied();

    switch (out.route) {
    case RequestRoute::NewSocket:
        if (ownConnection())
            engine.resetChatSocket(socket);
        break;
    case RequestRoute::SharedSocket:
        // The socket carries chats too: it stays open, only the mark goes.
        if (engine.chatSocket(socket)->tag() == mark)
            engine.chatSocket(socket)->setTag(QString());
        break;
    default:
        engine.expectGatewayReply(false);
        break;
    }
    if (!out.replied)
        msgOk(QStringLiteral("用户已断线!"));
    // A reply window keeps the main window disabled until it is closed.
    if (!out.replied)
        engine.setMainEnabled(true);
    return out;
}

} // namespace qv
