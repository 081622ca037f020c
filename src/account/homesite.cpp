#include "account/homesite.h"

#include "store/keyed.h"
#include "store/sitecode.h"

namespace qv {

QString gSiteCode;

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

bool findHomeSite(const QString &account)
{
    gSiteCode.clear();
    gHomeHost.clear();
    gHomePath.clear();
    const HomeSiteLookup r = lookupHomeSite(account);
    gSiteCode = r.siteCode;
    if (!r.found)
        return false;
    gHomeHost = r.host;
    gHomePath = r.path;
    return true;
}

} // namespace qv
