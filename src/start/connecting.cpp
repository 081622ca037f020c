/*
 * Runs the connecting window's optional show and hide callbacks, doing nothing when one is unset.
 */
#include "start/clientui.h"

namespace qv {

void ClientUi::showConnecting() const
{
    if (connecting.show)
        connecting.show();
}

void ClientUi::hideConnecting() const
{
    if (connecting.hide)
        connecting.hide();
}

const ClientUi &ClientUi::of(const ClientUi *ui)
{
    // Null maps to an empty shared ClientUi, so callers need no null check.
    static const ClientUi none;
    return ui ? *ui : none;
}

} // namespace qv
