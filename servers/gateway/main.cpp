// qelvara-gateway: the reference gateway of one game station.
//
//   qelvara-gateway --listen ADDR[:PORT] [--store FILE] [--admin ADDR:PORT]
//
// See servers/gateway/README.md for the protocol and the admin commands.
#include "gateway/endpoint.h"
#include "gateway/epoll_dispatcher.h"
#include "gateway/gateway_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Both ends of a socket pair, set by main: the signal handler writes to [1] and the event loop
// reads from [0]. They stay -1 when socketpair fails, and then no handler is installed, so nothing
// writes to -1.
int gSignalFds[2] = {-1, -1};

// Writing one byte is all the handler does; the event loop does the quitting. The result is
// ignored because a full or missing pair only means a signal was already noted.
void onSignal(int)
{
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(gSignalFds[1], &b, 1);
}

// Lifts the soft limit on open descriptors up to the hard limit, so each client socket can get a
// descriptor. Any failure is ignored and the process keeps its old limit.
void raiseFileLimit()
{
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

} // namespace

int main(int argc, char **argv)
{
    using qv::gateway::parseEndpoint;
    // The gateway's loop watches hundreds of sockets: one epoll set, so that
    // a pass costs what is ready rather than what is open.
    QCoreApplication::setEventDispatcher(new qv::gateway::EpollDispatcher);
    // The dispatcher set on the line above only takes effect if it is set before this object is
    // constructed, so the order of these two lines matters.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qelvara-gateway"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reference gateway of a Qelvara game station: registration, station rosters, relay of "
        "messages between clients, and the station's friend-data store."));
    parser.addHelpOption();
    QCommandLineOption listenOpt(QStringLiteral("listen"),
                                 QStringLiteral("Address and port to listen on (default port 8687)."),
                                 QStringLiteral("ADDR[:PORT]"), QStringLiteral("0.0.0.0:8687"));
    QCommandLineOption storeOpt(QStringLiteral("store"),
                                QStringLiteral("SQLite file of the friend-data store (default: "
                                               "qelvara-gateway-ADDR-PORT.sqlite in the working "
                                               "folder)."),
                                QStringLiteral("FILE"));
    QCommandLineOption adminOpt(QStringLiteral("admin"),
                                QStringLiteral("Loopback address and port of the admin command "
                                               "listener (off by default)."),
                                QStringLiteral("ADDR:PORT"));
    QCommandLineOption relayOpt(QStringLiteral("relay"),
                                QStringLiteral("Relay address given to clients in the welcome and "
                                               "rosters (default: the address each client "
                                               "connected to)."),
                                QStringLiteral("ADDR"));
    QCommandLineOption gapOpt(QStringLiteral("min-gap-ms"),
                              QStringLiteral("Pause before a message only the gateway sends "
                                             "(welcome, roster, departure, C_U, lock) to a client "
                                             "that has not spoken since the last write (default 20)."),
                              QStringLiteral("MS"), QStringLiteral("20"));
    QCommandLineOption everyOpt(QStringLiteral("gap-every-message"),
                                QStringLiteral("Compatibility: the --min-gap-ms pause before every "
                                               "message, relayed ones too (one message per read)."));
    QCommandLineOption backlogOpt(QStringLiteral("max-backlog"),
                                  QStringLiteral("Output backlog in bytes beyond which a client is "
                                                 "dropped (default 1048576)."),
                                  QStringLiteral("BYTES"), QStringLiteral("1048576"));
    QCommandLineOption verboseOpt(QStringList{QStringLiteral("v"), QStringLiteral("verbose")},
                                  QStringLiteral("Log every connection and relayed message."));
    parser.addOptions({listenOpt, storeOpt, adminOpt, relayOpt, gapOpt, everyOpt, backlogOpt, verboseOpt});
    // Exits on its own for --help and for unknown options, so the code below only sees known
    // options.
    parser.process(app);

    QTextStream err(stderr);
    qv::gateway::GatewayOptions opt;
    // A --listen value without a port gets 8687. Exit code 2 means a bad argument, and 1 means the
    // server could not start.
    if (!parseEndpoint(parser.value(listenOpt), 8687, &opt.listenAddress, &opt.port)) {
        err << "qelvara-gateway: bad --listen value: " << parser.value(listenOpt) << "\n";
        return 2;
    }
    if (parser.isSet(adminOpt)) {
        // A port of 0 is rejected here. Because the default passed is 0, an ADDR without :PORT
        // also fails, so an enabled admin listener always has a real port.
        if (!parseEndpoint(parser.value(adminOpt), 0, &opt.adminAddress, &opt.adminPort)
            || opt.adminPort == 0) {
            err << "qelvara-gateway: bad --admin value (ADDR:PORT): " << parser.value(adminOpt)
                << "\n";
            return 2;
        }
        opt.adminEnabled = true;
    }
    if (parser.isSet(storeOpt)) {
        opt.storePath = parser.value(storeOpt);
    } else {
        QString addr = opt.listenAddress.toString();
        addr.replace(QLatin1Char(':'), QLatin1Char('_'));
        opt.storePath = QStringLiteral("qelvara-gateway-%1-%2.sqlite").arg(addr).arg(opt.port);
    }
    // Left empty when --relay is absent, which makes the server use each connection's local
    // address.
    opt.relay = parser.value(relayOpt);
    bool ok = false;
    opt.minGapMs = parser.value(gapOpt).toInt(&ok);
    // Zero is accepted and turns the pause off; negative or non-numeric values are rejected.
    if (!ok || opt.minGapMs < 0) {
        err << "qelvara-gateway: bad --min-gap-ms value\n";
        return 2;
    }
    opt.gapEveryMessage = parser.isSet(everyOpt);
    opt.maxBacklogBytes = parser.value(backlogOpt).toLongLong(&ok);
    // Backlogs under 8192 bytes are refused along with non-numbers.
    if (!ok || opt.maxBacklogBytes < 8192) {
        err << "qelvara-gateway: bad --max-backlog value (at least 8192)\n";
        return 2;
    }
    opt.verbose = parser.isSet(verboseOpt);

    raiseFileLimit();
    // With SIGPIPE ignored, writing to a peer that has closed returns an error instead of ending
    // the process. It is set before start() opens any socket.
    std::signal(SIGPIPE, SIG_IGN);

    qv::gateway::GatewayServer server(opt);
    // Each log line gets the local time of day to the millisecond, with no date.
    QObject::connect(&server, &qv::gateway::GatewayServer::logLine, [](const QString &line) {
        QTextStream out(stdout);
        out << QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz")) << ' ' << line
            << Qt::endl;
    });
    QString error;
    if (!server.start(&error)) {
        err << "qelvara-gateway: " << error << "\n";
        return 1;
    }

    // Self-pipe pattern: the handler only writes a byte, and this notifier, running in the event
    // loop, turns it into quit(). If socketpair fails, SIGINT and SIGTERM keep their default
    // action and end the process without stop().
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalFds) == 0) {
        auto *notifier = new QSocketNotifier(gSignalFds[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
            char b;
            [[maybe_unused]] ssize_t n = ::read(gSignalFds[0], &b, 1);
            // Disabled so that a second signal before the loop returns cannot call quit() again.
            notifier->setEnabled(false);
            QCoreApplication::quit();
        });
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        // SA_RESTART resumes system calls that the signal interrupted instead of failing them with
        // EINTR.
        sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
    }

    {
        QTextStream out(stdout);
        out << "qelvara-gateway listening on " << server.address().toString() << ':'
            << server.port();
        // The admin part is printed only when the server reports a nonzero admin port.
        if (server.adminPort())
            out << ", admin " << opt.adminAddress.toString() << ':' << server.adminPort();
        out << ", store " << opt.storePath << Qt::endl;
    }
    const int rc = app.exec();
    // Runs after quit() ends the loop, so the server shuts down before exit with the loop's return
    // code.
    server.stop();
    QTextStream(stdout) << "qelvara-gateway stopped" << Qt::endl;
    return rc;
}
