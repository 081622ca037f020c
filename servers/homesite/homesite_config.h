#pragma once
// Settings of the reference home site. Each has a default, can be read from
// an INI file (--config) and overridden on the command line.
#include "homesite/password.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

namespace qv::homesite {

class Store;

struct Config {
    // [server]
    QHostAddress listenAddress = QHostAddress(QHostAddress::Any);
    quint16 port = 80;
    QString dbPath = QStringLiteral("homesite.db");   // a file, or a postgresql:// URL
    // [database] PostgreSQL: the password's file, and how a process hears
    // that another changed who is on line ("row" or "notify").
    QString dbPasswordFile;
    QString dbChangeWatch = QStringLiteral("row");
    // [site] values agreed with the clients
    QString siteCode = QStringLiteral("QV2002");          // six characters, first field of login payloads
    QString kindMarker = QStringLiteral("QV%2DCLIENT%2D1"); // fifteen characters, the fixed form's kind
    // [limits]
    double onlineTimeoutSeconds = 6 * 3600;  // on line until an exit report or this long without a status report
    double requestTimeoutSeconds = 30;       // a request must be complete within this time
    double bodyGraceSeconds = 1;             // wait for the body's CR LF once Content-Length bytes are in
    int maxConnections = 256;
    int maxHeaderBytes = 8192;
    int maxBodyBytes = 8192;
    int maxMessagesPerAccount = 200;
    HashCost hashCost;                       // Argon2id cost of passwords hashed from now on
    // [admin] loopback admin ports of gateways (ADDR:PORT) that the lock command asks
    QStringList gatewayAdmins;
};

// Reads an INI file into cfg (keys as in the comments above: server/listen,
// server/port, server/db, site/code, site/kindMarker, limits/onlineTimeout,
// limits/requestTimeout, limits/bodyGrace, limits/maxConnections,
// limits/maxHeaderBytes, limits/maxBodyBytes, limits/maxMessages,
// limits/hashOps, limits/hashMemoryKiB, admin/gateways (blank-separated),
// database/passwordFile, database/changes; database/host, database/port,
// database/name and database/user make server/db a postgresql:// URL).
bool loadConfigFile(const QString &path, Config *cfg, QString *error);

// Checks the values that clients depend on. Empty when fine.
QString validateConfig(const Config &cfg);

// Opens the configured database (file or URL, its password file and way of
// hearing changes). *error names the database without any password.
bool openStore(Store &store, const Config &cfg, QString *error);

// "ADDR", "ADDR:PORT", ":PORT"; "*" or "" means any address.
bool parseEndpoint(const QString &text, quint16 defaultPort, QHostAddress *addr, quint16 *port);

} // namespace qv::homesite
