#pragma once
// The connecting window with its moving bar, shown before every network wait
// and hidden on every way out of it. Core code calls these; the window
// itself is installed by the user interface (without it they do nothing).
#include <functional>

namespace qv {

struct ConnectingHooks {
    std::function<void()> show;
    std::function<void()> hide;
};
void setConnectingHooks(ConnectingHooks hooks);

void showConnecting();
void hideConnecting();

} // namespace qv
