/*
 * Keeps two process-wide callback lists, one for accepted log-ins and one for accepted password
 * changes; adding appends, and a run calls each hook of its list in the order added.
 */
#include "account/loginhooks.h"

#include <vector>

namespace qv {

namespace {
std::vector<LoginHook> &loginHooks()
{
    // Built on first use, so hooks added at load time find it ready.
    static std::vector<LoginHook> hooks;
    return hooks;
}
std::vector<PasswordHook> &passwordHooks()
{
    static std::vector<PasswordHook> hooks;
    return hooks;
}
} // namespace

void addLoginHook(LoginHook hook) { loginHooks().push_back(std::move(hook)); }
void addPasswordHook(PasswordHook hook) { passwordHooks().push_back(std::move(hook)); }

void runLoginHooks(ChatEngine &engine, const QString &account, const QString &password)
{
    for (const LoginHook &h : loginHooks())
        h(engine, account, password);
}

void runPasswordHooks(Identity &identity, const QString &newPassword)
{
    for (const PasswordHook &h : passwordHooks())
        h(identity, newPassword);
}

} // namespace qv
