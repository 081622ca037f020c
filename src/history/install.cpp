// The history follows the account area's log-in and password change: the
// hooks are registered when the program loads, so neither the account nor
// the chat area refers to the history.
#include "account/loginhooks.h"
#include "chat/engine.h"
#include "history/client.h"
#include "platform/paths.h"

namespace qv::history {

namespace {

// The file of the installation folder that holds every account's lines.
QString storePath() { return installPath(QStringLiteral("history.db")); }

const bool installed = [] {
    addLoginHook([](ChatEngine &engine, const QString &account, const QString &password) {
        Client *c = Client::of(engine);
        if (!c) {
            const Options options = Options::fromSettingsFile(installPath(QStringLiteral("qelvara.ini")));
            if (!options.enabled)
                return;   // off: not even the file is made
            c = new Client(engine, storePath(), options);
        }
        c->logIn(account, password);
    });
    addPasswordHook([](Identity &identity, const QString &newPassword) {
        if (Client *c = Client::of(identity))
            c->passwordChanged(newPassword);
    });
    return true;
}();

} // namespace

} // namespace qv::history
