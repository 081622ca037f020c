#include "start/connecting.h"

namespace qv {

namespace {
ConnectingHooks &hooks()
{
    static ConnectingHooks h;
    return h;
}
} // namespace

void setConnectingHooks(ConnectingHooks h) { hooks() = std::move(h); }

void showConnecting()
{
    if (hooks().show)
        hooks().show();
}

void hideConnecting()
{
    if (hooks().hide)
        hooks().hide();
}

} // namespace qv
