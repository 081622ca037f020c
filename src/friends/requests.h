#pragma once
// 加为好友 and 对方信息页 of the action window: ask the chosen user's client
// for its profile or its information page, on the route its relay address
// names (the own gateway, a new chat socket to the user, or a chat socket
// to the user's gateway), and wait three seconds for the reply. The reply is
// shown by the dispatch meanwhile (add-friend window, information-page
// window); after the wait the action reports a user that did not answer.
#include <QString>

namespace qv {

class ChatEngine;
struct ChatPartner;

enum class PeerRequest { Profile, InfoPage };

enum class RequestRoute { None, Gateway, NewSocket, SharedSocket };

struct RequestOutcome {
    RequestRoute route = RequestRoute::None;
    bool replied = false;
};

// Runs the whole action with its messages. The main window stays disabled
// when a reply window was shown (its 关闭 enables it again).
RequestOutcome requestFromUser(ChatEngine &engine, const ChatPartner &partner, PeerRequest kind,
                               double waitSeconds = 3);

} // namespace qv
