// qelvara-homesite: the reference home site (HTTP/1.0 pages for login,
// stations, status reports, user lists and offline messages), and its admin
// commands on the same database file.
//
//   qelvara-homesite [options]                       serve
//   qelvara-homesite [options] admin COMMAND [ARGS]  administer the database
//   qelvara-homesite [options] migrate --from A --to B  copy a database to another back end
//
// Options come before "admin"; everything after it is the command.
#include "homesite/admin.h"
#include "homesite/homesite_config.h"
#include "homesite/homesite_server.h"
#include "homesite/migrate.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <limits>
#include <cstdio>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qv::homesite;

namespace {

int gSignalFds[2] = {-1, -1};

void onSignal(int)
{
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(gSignalFds[1], &b, 1);
}

} // namespace

int main(int argc, char **argv)
{
    // Qt's own event dispatcher: it polls the open sockets with less work
    // per pass than the GLib one, which counts with hundreds of connections.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qelvara-homesite"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    QTextStream in(stdin);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Qelvara reference home site.\n\n") + adminUsage());
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.addHelpOption();
    const QCommandLineOption configOpt(QStringLiteral("config"), QStringLiteral("INI file with the settings."), QStringLiteral("FILE"));
    const QCommandLineOption dbOpt(QStringLiteral("db"), QStringLiteral("Database: an SQLite file (default homesite.db) or postgresql://USER@HOST:PORT/DATABASE."), QStringLiteral("FILE|URL"));
    const QCommandLineOption dbPasswordOpt(QStringLiteral("db-password-file"), QStringLiteral("File whose first line is the PostgreSQL password."), QStringLiteral("FILE"));
    const QCommandLineOption listenOpt(QStringLiteral("listen"), QStringLiteral("Address to listen on, optionally with :PORT (default any)."), QStringLiteral("ADDR"));
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Port (default 80)."), QStringLiteral("PORT"));
    const QCommandLineOption codeOpt(QStringLiteral("site-code"), QStringLiteral("Six-character site access code the clients send (default QV2002)."), QStringLiteral("CODE"));
    const QCommandLineOption markerOpt(QStringLiteral("kind-marker"), QStringLiteral("Fifteen-character kind marker of the fixed form (default QV%2DCLIENT%2D1)."), QStringLiteral("MARKER"));
    const QCommandLineOption onlineOpt(QStringLiteral("online-timeout"), QStringLiteral("Seconds a user stays on line without a status report (default 21600)."), QStringLiteral("SECONDS"));
    const QCommandLineOption requestOpt(QStringLiteral("request-timeout"), QStringLiteral("Seconds a client has to send its request (default 30)."), QStringLiteral("SECONDS"));
    const QCommandLineOption connOpt(QStringLiteral("max-connections"), QStringLiteral("Connections open at once (default 256)."), QStringLiteral("N"));
    const QCommandLineOption opsOpt(QStringLiteral("hash-ops"), QStringLiteral("Argon2id passes for passwords hashed from now on (default 2, at least 1)."), QStringLiteral("N"));
    const QCommandLineOption memOpt(QStringLiteral("hash-memory"), QStringLiteral("Argon2id memory in KiB for passwords hashed from now on (default 19456, at least 8)."), QStringLiteral("KIB"));
    // Passwords used PBKDF2 before; the option is still accepted so that old
    // command lines start, but it no longer changes anything.
    const QCommandLineOption iterOpt(QStringLiteral("hash-iterations"), QStringLiteral("Obsolete (PBKDF2 rounds); ignored."), QStringLiteral("N"));
    const QCommandLineOption gatewayOpt(QStringLiteral("gateway-admin"), QStringLiteral("Admin port of a gateway for the lock command (repeatable)."), QStringLiteral("ADDR:PORT"));
    parser.addOptions({configOpt, dbOpt, dbPasswordOpt, listenOpt, portOpt, codeOpt, markerOpt, onlineOpt, requestOpt, connOpt, opsOpt, memOpt, iterOpt, gatewayOpt});
    parser.addPositionalArgument(QStringLiteral("admin"), QStringLiteral("Run an admin command instead of serving."), QStringLiteral("[admin COMMAND ARGS...]"));
    parser.addPositionalArgument(QStringLiteral("migrate"), QStringLiteral("Copy every table to an empty database of either back end."), QStringLiteral("[migrate --from FILE|URL --to FILE|URL]"));
    parser.process(app);

    Config cfg;
    QString error;
    if (parser.isSet(configOpt) && !loadConfigFile(parser.value(configOpt), &cfg, &error)) {
        err << "qelvara-homesite: " << error << "\n";
        return 2;
    }
    bool ok = true;
    auto number = [&](const QCommandLineOption &o, auto &target) {
        if (!parser.isSet(o))
            return;
        bool good = false;
        using T = std::remove_reference_t<decltype(target)>;
        const double v = parser.value(o).toDouble(&good);
        // Out of the target's range (or not a number) is refused, not wrapped.
        if (!good || !(v >= double(std::numeric_limits<T>::lowest()) && v < double(std::numeric_limits<T>::max()) + 1.0)) {
            err << "qelvara-homesite: bad number for --" << o.names().first() << ": " << parser.value(o) << "\n";
            ok = false;
            return;
        }
        target = static_cast<T>(v);
    };
    if (parser.isSet(dbOpt))
        cfg.dbPath = parser.value(dbOpt);
    if (parser.isSet(dbPasswordOpt))
        cfg.dbPasswordFile = parser.value(dbPasswordOpt);
    if (parser.isSet(listenOpt)) {
        quint16 port = cfg.port;
        if (!parseEndpoint(parser.value(listenOpt), cfg.port, &cfg.listenAddress, &port)) {
            err << "qelvara-homesite: bad --listen value: " << parser.value(listenOpt) << "\n";
            return 2;
        }
        cfg.port = port;
    }
    if (parser.isSet(portOpt)) {
        const uint p = parser.value(portOpt).toUInt(&ok);
        if (!ok || p > 65535) {
            err << "qelvara-homesite: bad --port value\n";
            return 2;
        }
        cfg.port = quint16(p);
    }
    if (parser.isSet(codeOpt))
        cfg.siteCode = parser.value(codeOpt);
    if (parser.isSet(markerOpt))
        cfg.kindMarker = parser.value(markerOpt);
    number(onlineOpt, cfg.onlineTimeoutSeconds);
    number(requestOpt, cfg.requestTimeoutSeconds);
    number(connOpt, cfg.maxConnections);
    number(opsOpt, cfg.hashCost.ops);
    number(memOpt, cfg.hashCost.memoryKiB);
    if (parser.isSet(iterOpt))
        err << "qelvara-homesite: --hash-iterations is obsolete and ignored (see --hash-ops, --hash-memory)\n";
    if (parser.isSet(gatewayOpt))
        cfg.gatewayAdmins = parser.values(gatewayOpt);
    if (!ok)
        return 2;
    const QString bad = validateConfig(cfg);
    if (!bad.isEmpty()) {
        err << "qelvara-homesite: " << bad << "\n";
        return 2;
    }

    const QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty() && positional.first() == QLatin1String("migrate"))
        return runMigrate(cfg, positional.mid(1), out, err);
    if (!positional.isEmpty()) {
        if (positional.first() != QLatin1String("admin")) {
            err << "qelvara-homesite: unknown argument " << positional.first() << "\n";
            return 2;
        }
        return runAdmin(cfg, positional.mid(1), out, err, &in);
    }

    // Every request allocates and frees much the same memory; keeping what is
    // freed at the top of the heap spares giving it back to the system and
    // faulting it in again for the next request.
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
    mallopt(M_TOP_PAD, 1 << 20);

    Server server(cfg);
    if (!server.start(&error)) {
        err << "qelvara-homesite: " << error << "\n";
        return 1;
    }

    // SIGINT and SIGTERM end the event loop; the database is always consistent.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalFds) == 0) {
        auto *notifier = new QSocketNotifier(gSignalFds[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
            char b;
            [[maybe_unused]] ssize_t n = ::read(gSignalFds[0], &b, 1);
            QCoreApplication::quit();
        });
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    std::signal(SIGPIPE, SIG_IGN);

    out << "qelvara-homesite: listening on " << server.address().toString() << ":" << server.port()
        << " (database " << server.store().target().display() << ")\n";
    out.flush();
    const int rc = app.exec();
    server.stop();
    return rc;
}
