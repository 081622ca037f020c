#pragma once
// The home-site lookup: which web server keeps an account's records, and the
// site access code sent to it.
#include "protocol/homesite_request.h"
#include "client/state.h"

#include <QString>

namespace qv {

struct ClientSession;

struct HomeSiteLookup {
    bool found = false;
    QString host;      // "" when not found
    QString path;      // "" or a text beginning with "/"
    QString siteCode;
};

// The lookup without touching the module state: the site code from
// zhfpp.lda, then the ZHFP row of the account (key: its first four
// characters + "*"), whose htm (trimmed) is split at the first "/".
HomeSiteLookup lookupHomeSite(const QString &account);

// Sets the session's siteCode, homeHost and homePath (all emptied first).
// Returns false (homeHost "") when the account has no home site. Callers pass
// the account trimmed.
bool findHomeSite(ClientSession &session, const QString &account);

} // namespace qv
