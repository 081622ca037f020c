#include "account/homesite.h"

#include "account/session.h"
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

bool findHomeSite(const QString &account)
{
    clientSession().siteCode.clear();
    clientSession().homeHost.clear();
    clientSession().homePath.clear();
    const HomeSiteLookup r = lookupHomeSite(account);
    clientSession().siteCode = r.siteCode;
    if (!r.found)
        return false;
    clientSession().homeHost = r.host;
    clientSession().homePath = r.path;
    return true;
}

} // namespace qv
