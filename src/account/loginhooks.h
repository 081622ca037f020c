#pragma once
// Other areas follow the log-in and a password change here without the
// account area knowing them: each registers a hook at load time. The
// password reaches the hooks as typed; the account area keeps it nowhere.
#include <QString>
#include <functional>

namespace qv {

class ChatEngine;
struct Identity;

// The home site accepted account and password for the client of `engine`.
using LoginHook = std::function<void(ChatEngine &engine, const QString &account, const QString &password)>;
// The home site accepted a new password for the account logged in on `identity`.
using PasswordHook = std::function<void(Identity &identity, const QString &newPassword)>;

void addLoginHook(LoginHook hook);
void addPasswordHook(PasswordHook hook);
void runLoginHooks(ChatEngine &engine, const QString &account, const QString &password);
void runPasswordHooks(Identity &identity, const QString &newPassword);

} // namespace qv
