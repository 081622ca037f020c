// Benchmark of the gateway: 500 clients registered on one qelvara-gateway
// over loopback, each chatting with the next one; prints chat lines relayed
// per second and the relay latency (not a test).
//
//   bench_gateway_relay [--clients N] [--seconds S] [--runs R] [--light K] [--gap MS ...]
//
// The gateway runs as its own process (the program of this build), R times
// (default 3) per --gap value (default: 20, the gateway's default pause).
// Each run measures two loads on the same registered clients: light, where
// only K clients (default 10) chat, and saturation, where every client
// does. A chatting client keeps one chat line in flight: it sends a line to
// its partner, the partner answers with a receipt, and the receipt lets the
// next line go. Latency is the time from sending a line to its arrival at
// the partner (one process, one clock). The medians over the runs end the
// output as "figure: value unit" lines, with the load average.
#include "qvtest.h"

#include "gateway/epoll_dispatcher.h"

#include "platform/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const kServer = "127.0.20.1";
const quint16 kPort = 28687;

struct Client {
    int index = 0;
    QByteArray account;
    QByteArray ip;
    std::unique_ptr<QTcpSocket> socket;
    QByteArray pending;
    bool welcomed = false;
    int partner = 0;
    qint64 sentAt = -1;       // ns, on the shared clock; -1: nothing in flight
    qint64 seq = 0;
};

struct Run {
    int clients = 500;
    double seconds = 5;
    int gapMs = 20;
    int light = 10;
};

// What one load gave.
struct Load {
    double linesPerSecond = 0;
    double receiptsPerSecond = 0;
    double p50Ms = 0, p90Ms = 0, p99Ms = 0;
    double gatewayUsPerMessage = 0;
    double gatewayCorePercent = 0;
    double clientsCorePercent = 0;
};

struct RunResult {
    Load light, saturated;
};

QElapsedTimer gClock;

QByteArray accountOf(int i)
{
    return "B" + QByteArray::number(i).rightJustified(4, '0');
}

void raiseFileLimit()
{
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

// CPU seconds (user + system) a process has used so far.
double cpuSeconds(qint64 pid)
{
    QFile f(pid > 0 ? QStringLiteral("/proc/%1/stat").arg(pid) : QStringLiteral("/proc/self/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // Fields after the command name (which is in parentheses).
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) / ticks;
}

double loadAverage()
{
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : 0;
}

double percentile(std::vector<qint64> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return double(v[i]) / 1e6;   // ms
}

bool runOnce(const Run &run, RunResult *result)
{
    QTemporaryDir dir;
    QProcess gateway;
    gateway.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    gateway.start(qvtest::buildDir() + QStringLiteral("/servers/qelvara-gateway"),
                  {QStringLiteral("--listen"), QStringLiteral("%1:%2").arg(QLatin1String(kServer)).arg(kPort),
                   QStringLiteral("--store"), dir.filePath(QStringLiteral("bench.sqlite")),
                   QStringLiteral("--min-gap-ms"), QString::number(run.gapMs),
                   QStringLiteral("--max-backlog"), QString::number(64 * 1024 * 1024)});
    QByteArray out;
    if (!gateway.waitForStarted(5000)
        || !qv::waitUntil([&] {
               out += gateway.readAllStandardOutput();
               return out.contains("listening on") || gateway.state() == QProcess::NotRunning;
           }, 10)
        || !out.contains("listening on")) {
        std::fprintf(stderr, "gateway did not start: %s\n", out.constData());
        return false;
    }
    gateway.setStandardOutputFile(QProcess::nullDevice());

    std::vector<Client> clients(size_t(run.clients));
    qint64 linesDelivered = 0, receiptsDelivered = 0;
    bool measuring = false;
    qint64 lastArrival = 0;
    std::vector<qint64> latencies;
    latencies.reserve(1 << 20);

    auto sendLine = [&](Client &c) {
        const Client &p = clients[size_t(c.partner)];
        ++c.seq;
        const QByteArray line = "QV!01!!!" + c.account + c.ip + ";bench:(说)line " +
            QByteArray::number(c.seq) + "(" + p.account;
        c.sentAt = gClock.nsecsElapsed();
        c.socket->write(line);
    };

    auto onMessage = [&](Client &c, const QByteArray &msg) {
        if (msg.startsWith("QV!01!!!")) {
            // A chat line from the client before this one: acknowledge it.
            const int from = (c.index + run.clients - 1) % run.clients;
            Client &sender = clients[size_t(from)];
            if (measuring && sender.sentAt >= 0) {
                latencies.push_back(gClock.nsecsElapsed() - sender.sentAt);
                ++linesDelivered;
            }
            c.socket->write("QV!01S(" + sender.account);
        } else if (msg.startsWith("QV!01S(")) {
            if (measuring)
                ++receiptsDelivered;
            c.sentAt = -1;
            if (measuring)
                sendLine(c);
        }
        // Rosters and departures are not counted.
    };

    for (int i = 0; i < run.clients; ++i) {
        Client &c = clients[size_t(i)];
        c.index = i;
        c.account = accountOf(i);
        c.ip = QStringLiteral("127.0.%1.%2").arg(21 + i / 200).arg(10 + i % 200).toLatin1();
        c.partner = (i + 1) % run.clients;
        c.socket = std::make_unique<QTcpSocket>();
        c.socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QTcpSocket *s = c.socket.get();
        QObject::connect(s, &QTcpSocket::readyRead, [&, i] {
            Client &cc = clients[size_t(i)];
            cc.pending += cc.socket->readAll();
            lastArrival = gClock.nsecsElapsed();
            if (!cc.welcomed) {
                if (!cc.pending.startsWith("GET"))
                    return;
                cc.welcomed = true;
                cc.pending.clear();   // the welcome and its roster
                return;
            }
            // Split at message starts; each message ends with "(" + account.
            for (;;) {
                const qsizetype next = cc.pending.indexOf("QV!01", 1);
                if (next < 0) {
                    if (cc.pending.size() >= 6 && cc.pending.at(cc.pending.size() - 6) == '(') {
                        onMessage(cc, cc.pending);
                        cc.pending.clear();
                    }
                    return;
                }
                onMessage(cc, cc.pending.left(next));
                cc.pending.remove(0, next);
            }
        });
        s->bind(QHostAddress(QString::fromLatin1(c.ip)), 0);
        s->connectToHost(QHostAddress(QLatin1String(kServer)), kPort);
    }

    QElapsedTimer phase;
    phase.start();
    if (!qv::waitUntil([&] {
            return std::all_of(clients.begin(), clients.end(), [](const Client &c) {
                return c.socket->state() == QAbstractSocket::ConnectedState;
            });
        }, 30)) {
        std::fprintf(stderr, "not all clients connected\n");
        return false;
    }
    for (Client &c : clients)
        c.socket->write("GIP" + c.account + ";" + c.ip + ";bench;1");
    if (!qv::waitUntil([&] {
            return std::all_of(clients.begin(), clients.end(), [](const Client &c) { return c.welcomed; });
        }, 60)) {
        std::fprintf(stderr, "not all clients welcomed\n");
        return false;
    }
    const double registerSeconds = double(phase.nsecsElapsed()) / 1e9;
    // Let the rosters of all the newcomers drain: wait for half a second
    // in which nothing arrives.
    for (int i = 0; i < 3000 && gClock.nsecsElapsed() - lastArrival < 500'000'000LL; ++i) {
        qv::waitSeconds(0.1);
        for (Client &c : clients)
            c.pending.clear();
    }
    const double settleSeconds = double(phase.nsecsElapsed()) / 1e9;
    for (Client &c : clients)
        c.pending.clear();

    // One load: `active` clients chat for run.seconds; then their last
    // lines are let finish.
    auto measure = [&](int active) {
        Load l;
        linesDelivered = receiptsDelivered = 0;
        latencies.clear();
        measuring = true;
        const double gatewayCpu0 = cpuSeconds(gateway.processId());
        const double benchCpu0 = cpuSeconds(0);
        phase.restart();
        for (int i = 0; i < active; ++i)
            sendLine(clients[size_t(i * run.clients / active)]);
        qv::waitSeconds(run.seconds);
        measuring = false;
        const double elapsed = double(phase.nsecsElapsed()) / 1e9;
        const double gatewayCpu = cpuSeconds(gateway.processId()) - gatewayCpu0;
        const double benchCpu = cpuSeconds(0) - benchCpu0;
        qv::waitUntil([&] {
            return std::all_of(clients.begin(), clients.end(), [](const Client &c) { return c.sentAt < 0; });
        }, 5);
        l.linesPerSecond = double(linesDelivered) / elapsed;
        l.receiptsPerSecond = double(receiptsDelivered) / elapsed;
        l.p50Ms = percentile(latencies, 0.5);
        l.p90Ms = percentile(latencies, 0.9);
        l.p99Ms = percentile(latencies, 0.99);
        const double relayedMessages = double(linesDelivered + receiptsDelivered);
        l.gatewayUsPerMessage = relayedMessages > 0 ? 1e6 * gatewayCpu / relayedMessages : 0;
        l.gatewayCorePercent = 100.0 * gatewayCpu / elapsed;
        l.clientsCorePercent = 100.0 * benchCpu / elapsed;
        return l;
    };

    QTextStream o(stdout);
    o << "gateway --min-gap-ms " << run.gapMs << ", " << run.clients << " clients on "
      << kServer << ':' << kPort << "\n";
    o << "  registration of all clients:  " << QString::number(registerSeconds, 'f', 2) << " s"
      << " (rosters drained after " << QString::number(settleSeconds, 'f', 2) << " s)\n";
    const auto report = [&](const char *name, int active, const Load &l) {
        o << "  " << name << " (" << active << " clients chatting): "
          << QString::number(l.linesPerSecond, 'f', 0) << " lines/s (plus "
          << QString::number(l.receiptsPerSecond, 'f', 0) << " receipts/s); latency median "
          << QString::number(l.p50Ms, 'f', 3) << " ms, p90 " << QString::number(l.p90Ms, 'f', 3)
          << " ms, p99 " << QString::number(l.p99Ms, 'f', 3) << " ms; gateway "
          << QString::number(l.gatewayCorePercent, 'f', 0) << "% of one core, "
          << QString::number(l.gatewayUsPerMessage, 'f', 1) << " us per relayed message; clients "
          << QString::number(l.clientsCorePercent, 'f', 0) << "% (load average now "
          << QString::number(loadAverage(), 'f', 1) << ")\n";
        o.flush();
    };
    const int light = std::clamp(run.light, 1, run.clients);
    result->light = measure(light);
    report("light load", light, result->light);
    result->saturated = measure(run.clients);
    report("saturation", run.clients, result->saturated);

    for (Client &c : clients)
        c.socket->abort();
    gateway.terminate();
    gateway.waitForFinished(5000);
    return true;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setEventDispatcher(new qv::gateway::EpollDispatcher);
    QCoreApplication app(argc, argv);
    raiseFileLimit();
    gClock.start();
    Run base;
    int runs = 3;
    QList<int> gaps;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--clients") && i + 1 < args.size())
            base.clients = args[++i].toInt();
        else if (args[i] == QLatin1String("--seconds") && i + 1 < args.size())
            base.seconds = args[++i].toDouble();
        else if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--light") && i + 1 < args.size())
            base.light = args[++i].toInt();
        else if (args[i] == QLatin1String("--gap") && i + 1 < args.size())
            gaps.append(args[++i].toInt());
    }
    if (gaps.isEmpty())
        gaps = {base.gapMs};
    for (int gap : gaps) {
        Run r = base;
        r.gapMs = gap;
        std::vector<RunResult> results;
        for (int i = 0; i < runs; ++i) {
            RunResult one;
            if (!runOnce(r, &one))
                return 1;
            results.push_back(one);
        }
        const auto med = [&](auto pick) {
            std::vector<double> v;
            for (const RunResult &x : results)
                v.push_back(pick(x));
            return median(v);
        };
        // The figures of the first --gap value are the benchmark's figures;
        // others are marked with their gap.
        const QByteArray tag = gap == gaps.first() ? QByteArray() : "-gap" + QByteArray::number(gap);
        const char *t = tag.constData();
        std::printf("medians of %d runs, --min-gap-ms %d, %d clients:\n", runs, gap, r.clients);
        std::printf("gateway-lines-per-s%s: %.0f lines/s\n", t, med([](const RunResult &x) { return x.saturated.linesPerSecond; }));
        std::printf("gateway-receipts-per-s%s: %.0f receipts/s\n", t, med([](const RunResult &x) { return x.saturated.receiptsPerSecond; }));
        std::printf("gateway-us-per-message%s: %.1f us\n", t, med([](const RunResult &x) { return x.saturated.gatewayUsPerMessage; }));
        std::printf("gateway-latency-p50-ms-saturated%s: %.3f ms\n", t, med([](const RunResult &x) { return x.saturated.p50Ms; }));
        std::printf("gateway-latency-p99-ms-saturated%s: %.3f ms\n", t, med([](const RunResult &x) { return x.saturated.p99Ms; }));
        std::printf("gateway-lines-per-s-light%s: %.0f lines/s\n", t, med([](const RunResult &x) { return x.light.linesPerSecond; }));
        std::printf("gateway-latency-p50-ms-light%s: %.3f ms\n", t, med([](const RunResult &x) { return x.light.p50Ms; }));
        std::printf("gateway-latency-p99-ms-light%s: %.3f ms\n", t, med([](const RunResult &x) { return x.light.p99Ms; }));
    }
    std::printf("load average: %.1f on %ld cores\n", loadAverage(), sysconf(_SC_NPROCESSORS_ONLN));
    return 0;
}
