// Start-up figures of a real client in a loopback installation:
//   - time from starting the process to the login window ALogin shown
//     (seen through the test driver, to within its 20 ms polling step),
//   - resident memory at the login window (/proc/PID/status VmRSS),
//   - CPU used during start-up, and over an idle spell at the login window
//     (/proc/PID/stat utime + stime).
// Usage: bench_startup [--runs N] [--idle SECONDS]
#include "client_process.h"

#include "platform/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace qvtest;

namespace {

// Kilobytes of resident memory, or -1.
long rssKb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Seconds of CPU (user + system) the process has used, or -1.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray all = f.readAll();
    const int close = all.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = all.mid(close + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // Fields after the name start at field 3 (state): utime is 14, stime 15.
    const double ticks = fields.at(11).toDouble() + fields.at(12).toDouble();
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 3;
    double idle = 30;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--runs"))
            runs = qMax(1, args.at(++i).toInt());
        else if (args.at(i) == QLatin1String("--idle"))
            idle = qMax(0.0, args.at(++i).toDouble());
    }

    const QString clientAddr = QStringLiteral("127.0.4.100");
    const QString probeAddr = QStringLiteral("127.0.4.240");
    const int port = freePort(probeAddr);
    if (port == 0) {
        std::fprintf(stderr, "no free port on %s\n", qPrintable(probeAddr));
        return 1;
    }
    ProbeHost probe;
    if (!probe.listen(probeAddr, port)) {
        std::fprintf(stderr, "cannot listen on %s:%d\n", qPrintable(probeAddr), port);
        return 1;
    }

    std::printf("start-up of %s (loopback installation, offscreen, scanner off)\n", qPrintable(clientBinary()));
    QList<double> times;
    for (int run = 1; run <= runs; ++run) {
        InstallOptions o;
        o.loopback = clientAddr;
        o.home = probeAddr;
        o.probe = probeAddr;
        o.homePort = port;
        Installation inst(o);
        if (!inst.ok() || !inst.editSettings([](qv::Settings &s) { s.scanEnabled = false; })) {
            std::fprintf(stderr, "setup failed: %s\n", qPrintable(inst.error()));
            return 1;
        }

        QElapsedTimer clock;
        clock.start();
        ClientProcess client(inst.dir());
        if (!client.start()) {
            std::fprintf(stderr, "client did not start:\n%s\n", qPrintable(client.describe()));
            return 1;
        }
        if (!client.driver().waitWindow(QStringLiteral("ALogin"), 120)) {
            std::fprintf(stderr, "no login window: %s\n%s\n", qPrintable(client.driver().lastError()), qPrintable(client.describe()));
            return 1;
        }
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        times << ms;
        const qint64 pid = client.pid();
        const long rss = rssKb(pid);
        const double cpuStart = cpuSeconds(pid);
        std::printf("run %d: login window after %.0f ms; RSS %.1f MB; CPU during start-up %.2f s\n", run, ms,
                    double(rss) / 1024.0, cpuStart);
        std::fflush(stdout);

        if (run == runs && idle > 0) {
            const double before = cpuSeconds(pid);
            QElapsedTimer wall;
            wall.start();
            qv::waitSeconds(idle);
            const double after = cpuSeconds(pid);
            const double secs = double(wall.nsecsElapsed()) / 1e9;
            std::printf("idle %.0f s at the login window: CPU %.3f s (%.3f %% of one core); RSS %.1f MB\n", secs,
                        after - before, 100.0 * (after - before) / secs, double(rssKb(pid)) / 1024.0);
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("login window: median %.0f ms, best %.0f ms, worst %.0f ms over %d runs\n", times.at(times.size() / 2),
                times.first(), times.last(), int(times.size()));
    return 0;
}
