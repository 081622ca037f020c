#pragma once
// The connecting window with its moving bar (Form3): what the core asks of
// it. The hooks are part of the client's ClientUi (client/clientui.h).
#include <functional>

namespace qv {

struct ConnectingHooks {
    std::function<void()> show;
    std::function<void()> hide;
};

} // namespace qv
