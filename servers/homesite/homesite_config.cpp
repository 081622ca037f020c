/*
 * Fills a Config from an INI file. Each key present is layered over the value already in the
 * Config, so absent keys keep their defaults. A bad value does not stop the reading: the remaining
 * keys are still applied, and then the function fails with one message naming the file.
 * validateConfig() checks the combined result separately, and openStore() opens the Store with the
 * chosen change-watch mode and database settings.
 */
#include "homesite/homesite_config.h"

#include "homesite/homesite_store.h"

#include "platform/endpoint.h"

#include <QFileInfo>
#include <QSettings>
#include <QUrl>

#include <limits>
#include <type_traits>

namespace qv::homesite {

bool parseEndpoint(const QString &text, quint16 defaultPort, QHostAddress *addr, quint16 *port)
{
    return qv::parseEndpoint(text, defaultPort, addr, port, EndpointTrimmed);
}

bool loadConfigFile(const QString &path, Config *cfg, QString *error)
{
    // Checked first because QSettings reports no error for a missing file and would simply read no
    // keys.
    if (!QFileInfo(path).isReadable()) {
        if (error)
            *error = QStringLiteral("cannot read the configuration file ") + path;
        return false;
    }
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        if (error)
            *error = QStringLiteral("damaged configuration file ") + path;
        return false;
    }
    bool ok = true;
    // The current value is passed as the default, so an absent key leaves it unchanged.
    auto str = [&](const char *key, QString &v) { v = ini.value(QLatin1String(key), v).toString(); };
    // A whole number that must fit its setting; anything else spoils the file.
    auto num = [&](const char *key, auto &v) {
        using T = std::remove_reference_t<decltype(v)>;
        if (!ini.contains(QLatin1String(key)))
            return;
        bool good = false;
        const qlonglong n = ini.value(QLatin1String(key)).toLongLong(&good);
        // The range check depends on the sign. For a quint16 setting, 65535 is stored, while
        // 65536, -1 or a non-number leave the value and mark the file bad.
        if (good && n >= 0 && quint64(n) <= quint64(std::numeric_limits<T>::max()))
            v = T(n);
        else if (good && n < 0 && std::numeric_limits<T>::is_signed && n >= qlonglong(std::numeric_limits<T>::min()))
            v = T(n);
        else
            ok = false;
    };
    auto dbl = [&](const char *key, double &v) {
        if (!ini.contains(QLatin1String(key)))
            return;
        bool good = false;
        const double n = ini.value(QLatin1String(key)).toDouble(&good);
        if (good)
            v = n;
        else
            ok = false;
    };
    if (ini.contains(QStringLiteral("server/listen"))) {
        quint16 port = cfg->port;
        // server/listen may set both address and port; the current port is used when the text
        // gives none.
        if (!parseEndpoint(ini.value(QStringLiteral("server/listen")).toString(), cfg->port, &cfg->listenAddress, &port))
            ok = false;
        cfg->port = port;
    }
    // server/port is read after server/listen, so it wins when both give a port. It is read into
    // an int so out-of-range numbers are caught rather than wrapped.
    int port = cfg->port;
    num("server/port", port);
    if (port < 0 || port > 65535)
        ok = false;
    else
        cfg->port = quint16(port);
    str("server/db", cfg->dbPath);
    str("database/passwordFile", cfg->dbPasswordFile);
    str("database/changes", cfg->dbChangeWatch);
    if (ini.contains(QStringLiteral("database/host")) || ini.contains(QStringLiteral("database/name"))) {
        QUrl url;
        url.setScheme(QStringLiteral("postgresql"));
        url.setUserName(ini.value(QStringLiteral("database/user")).toString());
        const QString host = ini.value(QStringLiteral("database/host"), QStringLiteral("localhost")).toString();
        const bool socketFolder = host.startsWith(u'/');
        url.setHost(socketFolder ? QStringLiteral("localhost") : host);
        int dbPort = 5432;
        num("database/port", dbPort);
        url.setPort(dbPort);
        url.setPath(u'/' + ini.value(QStringLiteral("database/name"), QStringLiteral("qelvara")).toString());
        if (socketFolder)
            url.setQuery(QStringLiteral("host=") + host);
        cfg->dbPath = url.toString();
    }
    str("site/code", cfg->siteCode);
    str("site/kindMarker", cfg->kindMarker);
    dbl("limits/onlineTimeout", cfg->onlineTimeoutSeconds);
    dbl("limits/requestTimeout", cfg->requestTimeoutSeconds);
    dbl("limits/bodyGrace", cfg->bodyGraceSeconds);
    num("limits/maxConnections", cfg->maxConnections);
    num("limits/maxHeaderBytes", cfg->maxHeaderBytes);
    num("limits/maxBodyBytes", cfg->maxBodyBytes);
    num("limits/maxMessages", cfg->maxMessagesPerAccount);
    num("limits/hashOps", cfg->hashCost.ops);
    num("limits/hashMemoryKiB", cfg->hashCost.memoryKiB);
    if (ini.contains(QStringLiteral("admin/gateways")))
        cfg->gatewayAdmins = ini.value(QStringLiteral("admin/gateways")).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Values read before and after the bad one have still been stored in cfg.
    if (!ok && error)
        *error = QStringLiteral("bad value in the configuration file ") + path;
    return ok;
}

bool openStore(Store &store, const Config &cfg, QString *error)
{
    // Any value other than "notify" opens in row mode; validateConfig() rejects values other than
    // "row" and "notify".
    store.setChangeWatch(cfg.dbChangeWatch == QLatin1String("notify") ? Store::ChangeWatch::Notify
                                                                      : Store::ChangeWatch::Row);
    return store.open(cfg.dbPath, error, cfg.dbPasswordFile);
}

// Returns an empty string when the Config is usable, otherwise the first problem found, checked in
// this order.
QString validateConfig(const Config &cfg)
{
    // Counts UTF-16 units, and each one must lie in 0x21..0x7E, printable ASCII without the space.
    if (cfg.siteCode.size() != 6)
        return QStringLiteral("the site code must have six characters");
    for (QChar c : cfg.siteCode)
        if (c.unicode() < 0x21 || c.unicode() > 0x7E || c == u'^')
            return QStringLiteral("the site code must be printable ASCII without \"^\"");
    if (cfg.kindMarker.size() != 15)
        return QStringLiteral("the kind marker must have fifteen characters");
    for (QChar c : cfg.kindMarker)
        if (c.unicode() < 0x21 || c.unicode() > 0x7E || c == u'&' || c == u'^')
            return QStringLiteral("the kind marker must be printable ASCII without \"&\" or \"^\"");
    // bodyGrace may be zero; the other two time limits must be above zero.
    if (cfg.onlineTimeoutSeconds <= 0 || cfg.requestTimeoutSeconds <= 0 || cfg.bodyGraceSeconds < 0)
        return QStringLiteral("time limits must be positive");
    if (cfg.maxConnections < 1 || cfg.maxHeaderBytes < 512 || cfg.maxBodyBytes < 64 || cfg.maxMessagesPerAccount < 1)
        return QStringLiteral("size limits are too small");
    if (cfg.dbChangeWatch != QLatin1String("row") && cfg.dbChangeWatch != QLatin1String("notify"))
        return QStringLiteral("database/changes must be \"row\" or \"notify\"");
    QString why;
    // The hash cost check and its message come from the store code.
    if (!hashCostValid(cfg.hashCost, &why))
        return why;
    return QString();
}

} // namespace qv::homesite
