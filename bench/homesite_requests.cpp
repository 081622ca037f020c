// Benchmark of the reference home site: qelvara-homesite runs as its own
// process on loopback with a temporary database; N client connections at
// once ask one page again and again. Prints requests answered per second and
// the latency per page (not a test).
//
//   bench_homesite_requests [--clients N ...] [--cost OPS:KIB ...]
//                           [--seconds S] [--max-requests N] [--accounts N]
//                           [--runs N]
//
// Defaults: 8 and 32 clients; Argon2id password hashes at the server's
// default cost (2 passes, 19 MiB: what a real site uses) and at the lightest
// (1 pass, 8 KiB: the test setting). Each measurement stops after S seconds
// (default 2) or N requests (default 20000), whichever comes first, and runs
// N times (default 3); the median run is printed. Pages, in this order:
//   uselog.asp  login check of a known account with its right password
//   cs.asp      status report of a known account (puts it on line)
//   c.asp       the list of users on line (the welcome-referer form)
// A request is timed from the start of its connection to the server's close
// (HTTP/1.0: one request per connection). The load generator uses plain
// non-blocking sockets on one epoll set (no Qt per request) so that it takes
// little of the cores it shares with the server; the CPU each used per
// request is printed too. The output ends with
// one "figure-name: value unit" line per page, connection count and cost.
#include "client_process.h"
#include "proc_cpu.h"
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
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char *const kServer = "127.0.12.1";
const int kPortFrom = 26950;   // the home site's range; its tests use 26102/26103
const int kPortTo = 26999;

struct Cost {
    quint64 ops = 2;
    quint64 memoryKiB = 19456;
    bool isDefault() const { return ops == 2 && memoryKiB == 19456; }
    bool isTest() const { return ops == 1 && memoryKiB == 8; }
    QString tag() const { return isDefault() ? QStringLiteral("default") : isTest() ? QStringLiteral("test") : QStringLiteral("t%1m%2").arg(ops).arg(memoryKiB); }
};

struct Options {
    QList<int> clients;
    QList<Cost> costs;
    double seconds = 2;
    int maxRequests = 20000;
    int accounts = 8;
    int runs = 3;
};

const char *const kFigureNames[] = {"homesite-login", "homesite-status", "homesite-userlist"};

struct PageCase {
    const char *label;
    qv::RequestShape shape;
    const char *page;
    const char *expect;   // what every right answer's body holds
};

const PageCase kPages[] = {
    {"uselog.asp (login check)", qv::RequestShape::ComputedForm, qv::page::kUselog, "!LOG"},
    {"cs.asp (status report)", qv::RequestShape::ComputedForm, qv::page::kCs, "LOG"},
    {"c.asp (user list)", qv::RequestShape::WelcomeReferer, qv::page::kC, "!E!ND"},
};

QString accountOf(int i)
{
    return QStringLiteral("HB%1").arg(i, 3, 10, QLatin1Char('0'));
}

QString passwordOf(int i)
{
    return QStringLiteral("bench-pw-%1").arg(i);
}

QString program() { return qvtest::serverProgram(QStringLiteral("qelvara-homesite")); }

double percentileMs(std::vector<qint64> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return double(v[i]) / 1e6;
}

// Runs an admin command of the program to its end; true when it exited 0.
bool admin(const QStringList &common, const QStringList &args)
{
    QProcess p;
    p.start(program(), common + QStringList{QStringLiteral("admin")} + args);
    if (!p.waitForStarted(5000))
        return false;
    p.closeWriteChannel();
    qv::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 60);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "admin %s failed: %s\n", qPrintable(args.join(u' ')),
                     p.readAllStandardError().constData());
        return false;
    }
    return true;
}

// One measurement: `clients` connections at once, each asking again as soon
// as its answer is in, until the time or the request count is used up. The
// load is generated with plain non-blocking sockets on one epoll set, so that
// the generator costs little next to the server it measures.
struct Result {
    qint64 answered = 0;
    qint64 wrong = 0;     // closed without the expected answer
    double seconds = 0;
    std::vector<qint64> latencies;
    double serverCpu = 0, benchCpu = 0;
};

Result measure(const PageCase &pc, const std::vector<std::vector<std::string>> &requests, int clients,
               quint16 port, qint64 serverPid, const Options &opt)
{
    struct Slot {
        int fd = -1;
        std::string got;
        const std::vector<std::string> *sends = nullptr;
        size_t part = 0, offset = 0;   // what of the request is sent so far
        qint64 startedAt = 0;
    };
    Result r;
    r.latencies.reserve(size_t(opt.maxRequests));
    std::vector<Slot> conns(static_cast<size_t>(clients));
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) {
        std::perror("epoll_create1");
        r.wrong = 1;
        return r;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    inet_pton(AF_INET, kServer, &server.sin_addr);
    QElapsedTimer clock;
    qint64 started = 0;
    size_t next = 0;
    int busy = 0;
    bool stop = false;

    auto watch = [&](int i, uint32_t events, int op) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u32 = uint32_t(i);
        epoll_ctl(ep, op, conns[size_t(i)].fd, &ev);
    };
    auto finish = [&](int i, bool closedByServer) {
        Slot &s = conns[size_t(i)];
        close(s.fd);   // also takes it out of the epoll set
        s.fd = -1;
        --busy;
        const size_t head = s.got.find("\r\n\r\n");
        if (closedByServer && s.got.rfind("HTTP/1.0 200", 0) == 0 && head != std::string::npos
            && s.got.find(pc.expect, head) != std::string::npos) {
            ++r.answered;
            r.latencies.push_back(clock.nsecsElapsed() - s.startedAt);
        } else {
            ++r.wrong;
        }
        r.seconds = double(clock.nsecsElapsed()) / 1e9;
    };
    // Sends what is left of the request, one send per line as the client
    // does; true once all of it is out, false on a hard error.
    auto sendRest = [&](Slot &s, bool *done) {
        *done = false;
        while (s.part < s.sends->size()) {
            const std::string &piece = (*s.sends)[s.part];
            const ssize_t n = send(s.fd, piece.data() + s.offset, piece.size() - s.offset, MSG_NOSIGNAL);
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN || errno == EINPROGRESS;
            s.offset += size_t(n);
            if (s.offset == piece.size()) {
                ++s.part;
                s.offset = 0;
            }
        }
        *done = true;
        return true;
    };
    auto launch = [&](int i) {
        if (stop || started >= opt.maxRequests || clock.nsecsElapsed() >= qint64(opt.seconds * 1e9)) {
            stop = true;
            return;
        }
        Slot &s = conns[size_t(i)];
        ++started;
        ++busy;
        s.got.clear();
        s.sends = &requests[next++ % requests.size()];
        s.part = s.offset = 0;
        s.startedAt = clock.nsecsElapsed();
        s.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s.fd < 0) {
            std::perror("socket");
            --busy;
            ++r.wrong;
            stop = true;
            return;
        }
        const int one = 1;
        setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A source address per slot spreads the connections over many
        // address pairs; the port is chosen at connect time.
        setsockopt(s.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl((127u << 24) | (12u << 8) | unsigned(10 + i % 200));
        bind(s.fd, reinterpret_cast<const sockaddr *>(&local), sizeof local);
        if (connect(s.fd, reinterpret_cast<const sockaddr *>(&server), sizeof server) < 0 && errno != EINPROGRESS) {
            finish(i, false);
            return;
        }
        bool done = false;
        if (!sendRest(s, &done)) {
            finish(i, false);
            return;
        }
        watch(i, done ? EPOLLIN : EPOLLIN | EPOLLOUT, EPOLL_CTL_ADD);
    };

    const double serverCpu0 = processCpuSecondsPrecise(serverPid);
    const double benchCpu0 = processCpuSecondsPrecise(getpid());
    clock.start();
    for (int i = 0; i < clients; ++i)
        launch(i);
    // The bounds above end the launching; the last requests then finish.
    const qint64 deadline = qint64((opt.seconds + 30) * 1e9);
    std::vector<epoll_event> events(static_cast<size_t>(clients));
    char buf[16384];
    while (busy > 0 && clock.nsecsElapsed() < deadline) {
        const int n = epoll_wait(ep, events.data(), clients, 200);
        if (n < 0 && errno != EINTR)
            break;
        for (int k = 0; k < n; ++k) {
            const int i = int(events[size_t(k)].data.u32);
            Slot &s = conns[size_t(i)];
            if (s.fd < 0)
                continue;
            if (s.part < s.sends->size()) {
                bool done = false;
                if (!sendRest(s, &done)) {
                    finish(i, false);
                    launch(i);
                    continue;
                }
                if (done)
                    watch(i, EPOLLIN, EPOLL_CTL_MOD);
            }
            // Reads what is there; the server's close ends the request.
            for (;;) {
                const ssize_t got = recv(s.fd, buf, sizeof buf, 0);
                if (got > 0) {
                    s.got.append(buf, size_t(got));
                    continue;
                }
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                if (got < 0 && errno == EINTR)
                    continue;
                finish(i, got == 0);
                launch(i);
                break;
            }
        }
    }
    r.serverCpu = processCpuSecondsPrecise(serverPid) - serverCpu0;
    r.benchCpu = processCpuSecondsPrecise(getpid()) - benchCpu0;
    r.wrong += busy;   // still open after the grace time
    for (Slot &s : conns) {
        if (s.fd >= 0)
            close(s.fd);
    }
    close(ep);
    return r;
}

int runWith(const Cost &cost, const Options &opt, QTextStream &o, QStringList *figures)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QStringList common{QStringLiteral("--db"), dir.filePath(QStringLiteral("bench.db")),
                             QStringLiteral("--hash-ops"), QString::number(cost.ops),
                             QStringLiteral("--hash-memory"), QString::number(cost.memoryKiB)};

    // Accounts (their hashes at the cost measured) and one station, so
    // that a login answer carries a station list as on a real site.
    QElapsedTimer setup;
    setup.start();
    for (int i = 0; i < opt.accounts; ++i) {
        if (!admin(common, {QStringLiteral("add-user"), accountOf(i), passwordOf(i),
                            QStringLiteral("Bench %1").arg(i)}))
            return 1;
    }
    if (!admin(common, {QStringLiteral("add-station"), QStringLiteral("ST001"), QStringLiteral("Bench station"),
                        QStringLiteral("127.0.12.2"), QStringLiteral("Loopback")}))
        return 1;
    const double setupSeconds = double(setup.nsecsElapsed()) / 1e9;

    const int port = qvtest::freePort(QLatin1String(kServer), kPortFrom, kPortTo);
    if (port == 0) {
        std::fprintf(stderr, "no free port on %s in %d-%d\n", kServer, kPortFrom, kPortTo);
        return 1;
    }
    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.setStandardErrorFile(dir.filePath(QStringLiteral("server.err")));
    server.start(program(), common + QStringList{
        QStringLiteral("--listen"), QStringLiteral("%1:%2").arg(QLatin1String(kServer)).arg(port),
        QStringLiteral("--max-connections"), QString::number(std::max(256, 2 * *std::max_element(opt.clients.begin(), opt.clients.end())))});
    QByteArray out;
    if (!server.waitForStarted(5000)
        || !qv::waitUntil([&] {
               out += server.readAllStandardOutput();
               return out.contains("listening") || server.state() == QProcess::NotRunning;
           }, 10)
        || !out.contains("listening")) {
        std::fprintf(stderr, "qelvara-homesite did not start: %s\n", out.constData());
        return 1;
    }

    o << "qelvara-homesite on " << kServer << ':' << port << ", Argon2id " << cost.ops << " passes, "
      << cost.memoryKiB << " KiB" << (cost.isDefault() ? " (the server's default)" : cost.isTest() ? " (the test setting)" : "")
      << ", " << opt.accounts << " accounts (added in " << QString::number(setupSeconds, 'f', 2)
      << " s with the admin command)\n";
    double load[1] = {0};
    getloadavg(load, 1);
    o << "  bounds: " << QString::number(opt.seconds, 'f', 1) << " s or " << opt.maxRequests
      << " requests per measurement, median of " << opt.runs << " runs; load average "
      << QString::number(load[0], 'f', 1) << "\n";
    o.flush();

    const qv::SiteConstants site = qv::SiteConstants::defaults();
    const QString host = QLatin1String(kServer);
    int rc = 0;
    for (size_t pi = 0; pi < std::size(kPages); ++pi) {
        const PageCase &pc = kPages[pi];
        // Every request of the page is built once, by the client's builders.
        std::vector<std::vector<std::string>> requests;
        for (int i = 0; i < opt.accounts; ++i) {
            QString arg;
            if (std::strcmp(pc.page, qv::page::kUselog) == 0)
                arg = QStringLiteral("QV2002^") + accountOf(i) + u'^' + passwordOf(i);
            else if (std::strcmp(pc.page, qv::page::kCs) == 0)
                arg = accountOf(i) + QStringLiteral("127.0.12.%1;Bench %2;127.0.12.2*").arg(10 + i).arg(i);
            std::vector<std::string> sends;
            for (const QByteArray &send : qv::requestSends(qv::buildRequestLines(pc.shape, host, QString(), pc.page, arg, site)))
                sends.push_back(send.toStdString());
            requests.push_back(std::move(sends));
            if (pc.shape == qv::RequestShape::WelcomeReferer)
                break;   // the fixed form carries no argument
        }
        for (int clients : opt.clients) {
            std::vector<Result> runs;
            for (int run = 0; run < opt.runs; ++run)
                runs.push_back(measure(pc, requests, clients, quint16(port), server.processId(), opt));
            std::sort(runs.begin(), runs.end(), [](const Result &a, const Result &b) {
                return double(a.answered) / std::max(a.seconds, 1e-9) < double(b.answered) / std::max(b.seconds, 1e-9);
            });
            const Result &r = runs[runs.size() / 2];
            const double secs = r.seconds > 0 ? r.seconds : 1e-9;
            qint64 wrong = 0;
            for (const Result &x : runs)
                wrong += x.wrong;
            o << "  " << QString::fromLatin1(pc.label).leftJustified(26) << QString::number(clients).rightJustified(3)
              << " clients: " << QString::number(double(r.answered) / secs, 'f', 0).rightJustified(6)
              << " requests/s, median " << QString::number(percentileMs(r.latencies, 0.5), 'f', 2)
              << " ms, p90 " << QString::number(percentileMs(r.latencies, 0.9), 'f', 2) << " ms ("
              << r.answered << " in " << QString::number(r.seconds, 'f', 2) << " s";
            if (wrong)
                o << ", " << wrong << " WRONG OR UNANSWERED";
            const double cpuPerRequestUs = r.answered ? 1e6 * r.serverCpu / double(r.answered) : 0;
            const double benchPerRequestUs = r.answered ? 1e6 * r.benchCpu / double(r.answered) : 0;
            o << "; CPU server " << QString::number(100.0 * r.serverCpu / secs, 'f', 0) << "% = "
              << QString::number(cpuPerRequestUs, 'f', 0) << " us per request, load generator "
              << QString::number(100.0 * r.benchCpu / secs, 'f', 0) << "% = "
              << QString::number(benchPerRequestUs, 'f', 0) << " us per request)\n";
            o.flush();
            *figures << QStringLiteral("%1-%2-conn-%3-req-per-s: %4 req/s (load %5)")
                            .arg(QLatin1String(kFigureNames[pi])).arg(clients).arg(cost.tag())
                            .arg(double(r.answered) / secs, 0, 'f', 0).arg(load[0], 0, 'f', 1);
            *figures << QStringLiteral("%1-%2-conn-%3-server-cpu-per-req: %4 us")
                            .arg(QLatin1String(kFigureNames[pi])).arg(clients).arg(cost.tag())
                            .arg(cpuPerRequestUs, 0, 'f', 0);
            *figures << QStringLiteral("%1-%2-conn-%3-generator-cpu-per-req: %4 us")
                            .arg(QLatin1String(kFigureNames[pi])).arg(clients).arg(cost.tag())
                            .arg(benchPerRequestUs, 0, 'f', 0);
            if (wrong)
                rc = 1;
        }
    }

    server.terminate();
    if (!server.waitForFinished(5000)) {
        server.kill();
        server.waitForFinished(5000);
    }
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Options opt;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == QLatin1String("--clients") && hasValue)
            opt.clients.append(std::max(1, args[++i].toInt()));
        else if (args[i] == QLatin1String("--cost") && hasValue) {
            const QStringList parts = args[++i].split(u':');
            Cost c;
            c.ops = std::max(1ULL, parts.value(0).toULongLong());
            c.memoryKiB = std::max(8ULL, parts.value(1).toULongLong());
            opt.costs.append(c);
        } else if (args[i] == QLatin1String("--runs") && hasValue)
            opt.runs = std::clamp(args[++i].toInt(), 1, 99);
        else if (args[i] == QLatin1String("--seconds") && hasValue)
            opt.seconds = std::clamp(args[++i].toDouble(), 0.1, 60.0);
        else if (args[i] == QLatin1String("--max-requests") && hasValue)
            opt.maxRequests = std::clamp(args[++i].toInt(), 1, 1000000);
        else if (args[i] == QLatin1String("--accounts") && hasValue)
            opt.accounts = std::clamp(args[++i].toInt(), 1, 190);
        else {
            std::fprintf(stderr,
                         "usage: %s [--clients N ...] [--cost OPS:KIB ...] [--seconds S] "
                         "[--max-requests N] [--accounts N] [--runs N]\n",
                         argv[0]);
            return 2;
        }
    }
    if (opt.clients.isEmpty())
        opt.clients = {8, 32};
    if (opt.costs.isEmpty())
        opt.costs = {Cost{2, 19456}, Cost{1, 8}};
    if (program().isEmpty()) {
        std::fprintf(stderr, "qelvara-homesite is not built in %s\n", qPrintable(qvtest::buildDir()));
        return 1;
    }
    QTextStream o(stdout);
    o << "home-site requests over loopback (" << sysconf(_SC_NPROCESSORS_ONLN)
      << " cores shared by server and clients)\n";
    int rc = 0;
    QStringList figures;
    for (const Cost &c : opt.costs)
        rc |= runWith(c, opt, o, &figures);
    for (const QString &f : figures)
        o << f << "\n";
    return rc;
}
