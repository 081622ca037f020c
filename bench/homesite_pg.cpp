// Benchmark: the home site on PostgreSQL with 1, 2 and 4 processes sharing
// one database (a throw-away server started here, as in the tests) against
// one process on SQLite. The load is spread round-robin over the processes,
// as a TCP balancer would. For each set-up, log-in checks (Argon2id at the
// test cost, so the hash does not hide the database), status reports and
// user-list requests per second, then the user list again with the
// processes hearing changes by LISTEN/NOTIFY instead of reading the version
// row per request. Not a test: it prints figures.
//
//   bench_homesite_pg [--seconds S] [--clients N]
//
// Output ends with lines "homesite-pg-N-status-per-s: V req/s (load L)",
// the same for login and userlist, and "homesite-sqlite-1-…" for SQLite.
#include "pg_cluster.h"
#include "qvtest.h"

#include "protocol/homesite_request.h"
#include "platform/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Loopback address that every home-site process listens on. measure() connects to it, and it is
// the host name written into each built request.
const char *const kServer = "127.0.12.5";
// Process p of a set-up listens on kFirstPort + p, so four processes use 26960 to 26963.
const int kFirstPort = 26960;
// Accounts HP000 to HP015 are added again for every set-up; the login and status request lists
// hold one request for each.
const int kAccounts = 16;

QString program() { return qvtest::serverProgram(QStringLiteral("qelvara-homesite")); }

// Runs the program with these arguments and waits up to 60 s for it to exit. True only for a
// normal exit with code 0; on a non-zero code the merged stdout and stderr are printed.
bool runToEnd(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program(), args);
    p.waitForStarted(5000);
    qv::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 60);
    if (p.exitCode() != 0)
        std::fprintf(stderr, "%s: %s\n", qPrintable(args.join(u' ')), p.readAll().constData());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// `clients` connections at once over the ports in turn, each asking again as
// soon as its answer is in; answers per second with the expected text.
double measure(const std::vector<std::string> &requests, const char *expect, const QList<int> &ports, int clients,
               double seconds, qint64 *wrong)
{
    // One client connection. got collects the whole answer until the server closes, because
    // HTTP/1.0 gives one request per connection.
    struct Slot {
        int fd = -1;
        std::string got;
    };
    std::vector<Slot> conns(static_cast<size_t>(clients));
    // A single epoll set serves all slots; each event's data.u32 carries the slot index.
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    QElapsedTimer clock;
    // next counts launched requests and chooses both the port and the request. With 2 ports and 16
    // logins, even-numbered logins therefore always go to the first port.
    qint64 answered = 0, next = 0;
    int busy = 0;
    // No new request is started once the time is up. A failed connect or short send counts as
    // wrong and leaves the slot idle without raising busy.
    auto launch = [&](int i) {
        if (clock.nsecsElapsed() >= qint64(seconds * 1e9))
            return;
        Slot &s = conns[size_t(i)];
        s.got.clear();
        s.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(quint16(ports[int(next % ports.size())]));
        inet_pton(AF_INET, kServer, &to.sin_addr);
        const std::string &req = requests[size_t(next++ % qint64(requests.size()))];
        // The socket is blocking, so connect and the single send of the whole request finish
        // before the slot is watched.
        if (::connect(s.fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0
            || ::send(s.fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) {
            ::close(s.fd);
            s.fd = -1;
            ++*wrong;
            return;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = uint32_t(i);
        // Only readability is watched. The request is already out, and the reply is read until the
        // server closes.
        epoll_ctl(ep, EPOLL_CTL_ADD, s.fd, &ev);
        ++busy;
    };
    clock.start();
    for (int i = 0; i < clients; ++i)
        launch(i);
    std::vector<epoll_event> ready(static_cast<size_t>(clients));
    char buf[16384];
    // The loop ends when every slot is idle. launch stops refilling after the time, so the
    // requests still in flight drain first.
    while (busy > 0) {
        const int n = epoll_wait(ep, ready.data(), clients, 1000);
        // Gives up only when a wait returns no event, its errno is not EINTR, and a further 30 s
        // past the measuring time has gone.
        if (n <= 0 && errno != EINTR && clock.nsecsElapsed() > qint64((seconds + 30) * 1e9))
            break;
        for (int k = 0; k < n; ++k) {
            const int i = int(ready[size_t(k)].data.u32);
            Slot &s = conns[size_t(i)];
            // One recv per event. The set is level-triggered, so data still unread raises the
            // event again on the next wait.
            const ssize_t got = recv(s.fd, buf, sizeof buf, 0);
            if (got > 0) {
                s.got.append(buf, size_t(got));
                continue;
            }
            // A return of 0 (server close) or a hard error ends the request.
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            ::close(s.fd);
            s.fd = -1;
            --busy;
            // A right answer starts with "HTTP/1.0 200" and contains the expected text anywhere,
            // headers included.
            if (s.got.rfind("HTTP/1.0 200", 0) == 0 && s.got.find(expect) != std::string::npos)
                ++answered;
            else
                ++*wrong;
            // Relaunching the same slot keeps `clients` connections open until the time runs out.
            launch(i);
        }
    }
    ::close(ep);
    // The rate divides by the whole elapsed time, drain included. The max guards against a zero
    // time.
    return double(answered) / std::max(1e-9, double(clock.nsecsElapsed()) / 1e9);
}

struct SetUp {
    QString tag;        // "sqlite" or "pg"
    int processes;
    QString watch;      // "row" or "notify"
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 3;
    int clients = 16;
    const QStringList args = app.arguments();
    // Options are read in pairs. --seconds is clamped to 0.5 to 60 and --clients to 1 to 200;
    // pairs with other flags are skipped.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = std::clamp(args[i + 1].toDouble(), 0.5, 60.0);
        else if (args[i] == QLatin1String("--clients"))
            clients = std::clamp(args[i + 1].toInt(), 1, 200);
    }
    QTextStream o(stdout);
    if (program().isEmpty()) {
        std::fprintf(stderr, "qelvara-homesite is not built\n");
        return 1;
    }
    QString why;
    bool missing = false;
    // Null when no PostgreSQL server can be had; why then holds the reason.
    qvtest::PgCluster *cluster = qvtest::PgCluster::shared(&why, &missing);
    if (!cluster) {
        std::fprintf(stderr, "no PostgreSQL server for the benchmark: %s\n", qPrintable(why));
        return 1;
    }
    QTemporaryDir dir;
    const qv::SiteConstants site = qv::SiteConstants::defaults();
    // Joins the request's pieces into one string, so measure sends the whole request in one call.
    auto build = [&](qv::RequestShape shape, const char *page, const QString &arg) {
        std::string out;
        for (const QByteArray &b : qv::requestSends(qv::buildRequestLines(shape, QLatin1String(kServer), QString(), page, arg, site)))
            out += b.toStdString();
        return out;
    };
    // The user-list form carries no argument, so one request serves every client.
    std::vector<std::string> logins, reports, lists{build(qv::RequestShape::WelcomeReferer, qv::page::kC, QString())};
    for (int i = 0; i < kAccounts; ++i) {
        const QString acct = QStringLiteral("HP%1").arg(i, 3, 10, QLatin1Char('0'));
        // For account HP003 this gives "QV2002^HP003^pw3", which matches the password given to
        // add-user below.
        logins.push_back(build(qv::RequestShape::ComputedForm, qv::page::kUselog, QStringLiteral("QV2002^%1^pw%2").arg(acct).arg(i)));
        // The status report for HP003 carries address 127.0.12.13.
        reports.push_back(build(qv::RequestShape::ComputedForm, qv::page::kCs, acct + QStringLiteral("127.0.12.%1;B;*").arg(10 + i)));
    }

    o << "home site on one database, " << sysconf(_SC_NPROCESSORS_ONLN) << " cores shared by the processes, "
      << "PostgreSQL and the load generator; " << clients << " connections at once, " << seconds << " s per figure\n";
    QStringList figures;
    // Notify mode is tried only with two PostgreSQL processes.
    const SetUp setups[] = {{"sqlite", 1, "row"}, {"pg", 1, "row"}, {"pg", 2, "row"}, {"pg", 4, "row"}, {"pg", 2, "notify"}};
    int n = 0;
    for (const SetUp &su : setups) {
        // n is raised before the config name is made, so the SQLite set-up uses bench0.db with
        // bench1.ini. Each PostgreSQL set-up gets a fresh database instead.
        QString db = dir.filePath(QStringLiteral("bench%1.db").arg(n++));
        if (su.tag == QLatin1String("pg"))
            db = cluster->newDatabase();
        const QString ini = dir.filePath(QStringLiteral("bench%1.ini").arg(n));
        {
            QFile f(ini);
            f.open(QIODevice::WriteOnly);
            // Sets how the processes learn of changes: "row" or "notify".
            f.write("[database]\nchanges=" + su.watch.toLatin1() + "\n");
        }
        // The hash options are the test cost: 1 pass, 8 KiB. The password file is passed for
        // SQLite as well.
        const QStringList common{"--config", ini, "--db", db, "--db-password-file", cluster->passwordFile(),
                                 "--hash-ops", "1", "--hash-memory", "8"};
        // Each set-up starts with an empty database, so the accounts are added again. Any failed
        // add ends the benchmark with 1.
        for (int i = 0; i < kAccounts; ++i)
            if (!runToEnd(common + QStringList{"admin", "add-user", QStringLiteral("HP%1").arg(i, 3, 10, QLatin1Char('0')),
                                               QStringLiteral("pw%1").arg(i), "Bench"}))
                return 1;
        std::vector<std::unique_ptr<QProcess>> procs;
        QList<int> ports;
        // Each process is started in turn and has 15 s to print "listening" before the benchmark
        // gives up.
        for (int p = 0; p < su.processes; ++p) {
            const int port = kFirstPort + p;
            auto proc = std::make_unique<QProcess>();
            proc->start(program(), common + QStringList{"--listen", QStringLiteral("%1:%2").arg(QLatin1String(kServer)).arg(port)});
            QByteArray out;
            proc->waitForStarted(5000);
            qv::waitUntil([&] {
                out += proc->readAllStandardOutput();
                return out.contains("listening") || proc->state() == QProcess::NotRunning;
            }, 15);
            if (!out.contains("listening")) {
                std::fprintf(stderr, "qelvara-homesite did not start: %s\n", proc->readAllStandardError().constData());
                return 1;
            }
            procs.push_back(std::move(proc));
            ports << port;
        }
        const QString name = QStringLiteral("homesite-%1-%2").arg(su.tag).arg(su.processes);
        struct Page {
            const char *figure;
            const std::vector<std::string> *requests;
            const char *expect;
        };
        const bool notify = su.watch == QLatin1String("notify");
        const Page pages[] = {{"login", &logins, "!LOG"}, {"status", &reports, "LOG"}, {"userlist", &lists, "!E!ND"}};
        for (const Page &p : pages) {
            // The notify set-up measures only the user list, the page these options act on.
            if (notify && QByteArray(p.figure) != "userlist")
                continue;
            qint64 wrong = 0;
            const double perSecond = measure(*p.requests, p.expect, ports, clients, seconds, &wrong);
            // The one-minute load average, read just after the measurement, is printed beside each
            // figure.
            double load[1] = {0};
            getloadavg(load, 1);
            const QString figure = QStringLiteral("%1-%2%3-per-s: %4 req/s (load %5%6)")
                                       .arg(name, QLatin1String(p.figure), notify ? QStringLiteral("-notify") : QString())
                                       .arg(perSecond, 0, 'f', 0)
                                       .arg(load[0], 0, 'f', 1)
                                       .arg(wrong ? QStringLiteral(", %1 WRONG").arg(wrong) : QString());
            o << "  " << figure << "\n";
            o.flush();
            figures << figure;
        }
        // Each set-up's processes are ended before the next one starts, so its ports are free
        // again.
        for (auto &p : procs)
            qvtest::endProcess(*p);
    }
    // All figures are printed again together at the end, after the progress lines.
    for (const QString &f : figures)
        o << f << "\n";
    return 0;
}
