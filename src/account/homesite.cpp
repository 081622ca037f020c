/*
 * Resolves an account's home site: lookupHomeSite reads the site code and the account's ZHFP row
 * without side effects, and findHomeSite copies the result into the session.
 */
#include "account/homesite.h"

#include "client/session.h"
#include "store/keyed.h"
#include "store/sitecode.h"

namespace qv {

HomeSiteLookup lookupHomeSite(const QString &account)
{
    HomeSiteLookup r;
    r.siteCode = siteCodeFromInstallation();
    const std::optional<ZhfpRow> row = findZhfp(account);
    if (!row)
        return r;
    const HomeSiteAddress a = splitHomeSite(row->htm);
    r.host = a.host;
    r.path = a.path;
    r.found = !r.host.isEmpty();
    return r;
}

bool findHomeSite(ClientSession &session, const QString &account)
{
    // Emptied first, so a failed lookup never leaves an earlier account's host or path behind; the
    // site code is still set.
    session.siteCode.clear();
    session.homeHost.clear();
    session.homePath.clear();
    const HomeSiteLookup r = lookupHomeSite(account);
    session.siteCode = r.siteCode;
    if (!r.found)
        return false;
    session.homeHost = r.host;
    session.homePath = r.path;
    return true;
}

} // namespace qv
