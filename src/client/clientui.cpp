/*
 * Routes the core's screen calls through hooks that may be empty: an empty connecting hook does
 * nothing, of() turns a null pointer into one shared empty ClientUi, and end() prefers a
 * replacement end.
 */
#include "client/clientui.h"

#include "client/exitcodes.h"
#include "client/instance.h"
#include "store/db.h"

#include <cstdio>
#include <unistd.h>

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
    static const ClientUi none;
    return ui ? *ui : none;
}

void ClientUi::end(int code) const
{
    if (endProcess)
        endProcess(code);
    else
        qv::endProcess(code);
}

void endProcess(int code)
{
    // Databases and the lock are closed here because _exit below runs no destructors or atexit
    // handlers.
    closeAllDbs();
    releaseInstanceLock();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

} // namespace qv
