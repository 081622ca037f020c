// Peer-to-peer file transfer speed on loopback (127.0.32.x):
//  (a) the bound: two plain sockets exchanging 6006-byte blocks and 11-byte
//      acknowledgements stop-and-wait (blocking sockets, two threads, no
//      Qelvara code);
//  (b) real client processes, one sending to the other directly;
//  (c) the same through one reference gateway.
// Two more reference figures without Qelvara code show where the bound of a
// client lies: the same exchange between two processes (fork, blocking
// sockets), and the floor: two processes that wait with poll() before every
// read, the sender reading each block from a file, the receiver writing it
// to a file and rewriting an 11-byte resume marker in place after each block
// -- what any client must at least do. (b) and (c) are also given as
// fractions of the floor.
// Each moves the same file (64 MB unless given); (b) and (c) are timed from
// the receiver's 确  定 to its "文件接收完成" and give the CPU time of
// sender and receiver over that span. Each is run three times (or as
// given) and the median is printed; the last two lines are the ratios of
// the medians b/a and c/a.
//   bench_transfer_speed [megabytes [runs]]
#include "pingpong.h"
#include "proc_cpu.h"
#include "../tests/e2e/transfer_world.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace transfertest;

namespace {

const QString kGateway = QStringLiteral("127.0.32.201");
const User kA{QStringLiteral("V1001"), QStringLiteral("pwa"), QStringLiteral("甲"), QStringLiteral("127.0.32.11")};
const User kB{QStringLiteral("V1002"), QStringLiteral("pwb"), QStringLiteral("乙"), QStringLiteral("127.0.32.12")};
const User kC{QStringLiteral("V1003"), QStringLiteral("pwc"), QStringLiteral("丙"), QStringLiteral("127.0.32.13")};

struct Run {
    double seconds = -1;
    double senderCpu = 0;
    double receiverCpu = 0;
};

// (b) and (c): the sender offers, the receiver accepts into `target`.
Run clientRun(ClientProcess &sender, ClientProcess &receiver, const QString &file, const QString &target)
{
    Run r;
    QString why;
    DriverClient &ds = sender.driver(), &dr = receiver.driver();
    if (!offer(ds, file, &why) || !dr.answerBox(QStringLiteral("你是否接收？"), QStringLiteral("Yes"), 30)
        || !dr.waitVisible(QStringLiteral("ToFile")) || !dr.setText(QStringLiteral("ToFile/Text1"), target)) {
        std::fprintf(stderr, "offer failed: %s\n", qPrintable(why + dr.lastError()));
        return r;
    }
    const double s0 = processCpuSeconds(sender.pid()), r0 = processCpuSeconds(receiver.pid());
    QElapsedTimer t;
    t.start();
    if (!dr.click(QStringLiteral("ToFile/Command1")) || !dr.waitBox(QStringLiteral("文件接收完成"), 600)) {
        std::fprintf(stderr, "transfer failed: %s\n", qPrintable(dr.lastError()));
        return r;
    }
    r.seconds = t.nsecsElapsed() / 1e9;
    r.senderCpu = processCpuSeconds(sender.pid()) - s0;
    r.receiverCpu = processCpuSeconds(receiver.pid()) - r0;
    dr.answer(QStringLiteral("Ok"));
    ds.waitText(QStringLiteral("Form1/Label4"), QStringLiteral("发送文件完成"), 20);
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2) : QString();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? std::atoll(argv[1]) : 64;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const qint64 bytes = megabytes * 1024 * 1024;
    const double mb = bytes / 1e6;

    // Median seconds of `runs` runs of one reference exchange; 0 on failure.
    auto reference = [&](auto &&once) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            const double seconds = once();
            if (seconds <= 0)
                return 0.0;
            times.push_back(seconds);
        }
        return median(times);
    };
    auto perBlock = [&](double seconds) { return seconds * 1e6 / double(pingpong::blockCount(bytes)); };
    const QByteArray data = binaryData(bytes, kB.account);
    QTemporaryDir scratch;
    const QByteArray source = scratch.filePath(QStringLiteral("source.bin")).toLocal8Bit();
    const QByteArray target = scratch.filePath(QStringLiteral("target.bin")).toLocal8Bit();
    const QByteArray marker = scratch.filePath(QStringLiteral("target.bin.marker")).toLocal8Bit();
    {
        QFile f(QString::fromLocal8Bit(source));
        if (!scratch.isValid() || !f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
            std::fprintf(stderr, "cannot write the source file for the floor\n");
            return 1;
        }
    }

    const double bare = reference([&] { return pingpong::threadPair(bytes); });
    const double processes = reference([&] { return pingpong::processPair(bytes); });
    const double floorTime = reference([&] {
        const double seconds = pingpong::processPair(bytes, source.constData(), target.constData(), marker.constData());
        return QFileInfo(QString::fromLocal8Bit(target)).size() == bytes ? seconds : -1;
    });
    if (bare <= 0 || processes <= 0 || floorTime <= 0) {
        std::fprintf(stderr, "a reference exchange failed\n");
        return 1;
    }
    std::printf("transfer-bare: %.1f MB/s (%lld MB in %.3f s, median of %d; 6006-byte blocks, 11-byte "
                "acknowledgements)\n",
                mb / bare, megabytes, bare, runs);
    std::printf("transfer-bare-processes: %.1f MB/s (%.3f s, %.1f us per block, median of %d; two processes, "
                "blocking sockets)\n",
                mb / processes, processes, perBlock(processes), runs);
    std::printf("transfer-floor: %.1f MB/s (%.3f s, %.1f us per block, median of %d; two processes, poll before "
                "every read, file read, file write, marker rewrite)\n",
                mb / floorTime, floorTime, perBlock(floorTime), runs);
    std::fflush(stdout);

    Sites sites;
    const QString failed = sites.start({kA, kB, kC}, {{QStringLiteral("S3201"), QStringLiteral("测速站"), kGateway, QStringLiteral("本地")}});
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "servers did not start: %s\n", qPrintable(failed));
        return 1;
    }
    auto instA = installFor(sites, kA, {}, false);
    auto instB = installFor(sites, kB, {}, false);
    auto instC = installFor(sites, kC, {{kB.ip, kB.name, kB.account, QString()}}, false);
    const QByteArray digest = sha256(data);
    put(*instA, QStringLiteral("speed.bin"), data);
    put(*instC, QStringLiteral("speed.bin"), data);
    QString why;
    auto a = logIn(*instA, kA, kGateway, &why);
    auto b = a ? logIn(*instB, kB, kGateway, &why) : nullptr;
    auto c = b ? logIn(*instC, kC, kGateway, &why) : nullptr;
    if (!c || !startChat(c->driver(), kB, true, 1, &why) || !startChat(a->driver(), kB, false, 1, &why)) {
        std::fprintf(stderr, "clients did not start: %s\n", qPrintable(why));
        return 1;
    }

    // Runs of one route; prints each and returns the median time (0 when a
    // run failed or its file differs).
    bool allOk = true;
    auto route = [&](const char *name, ClientProcess &sender) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            const QString target = QStringLiteral("%1-%2.bin").arg(QLatin1String(name)).arg(i);
            const Run r = clientRun(sender, *b, QStringLiteral("speed.bin"), target);
            const bool ok = r.seconds > 0 && sha256(instB->read(QStringLiteral("kdat1/") + target)) == digest;
            QFile::remove(instB->file(QStringLiteral("kdat1/") + target));
            std::printf("  %s run %d: %.1f MB/s (%.3f s, sender CPU %.2f s, receiver CPU %.2f s%s)\n", name, i + 1,
                        mb / r.seconds, r.seconds, r.senderCpu, r.receiverCpu, ok ? "" : ", FILE DIFFERS");
            std::fflush(stdout);
            allOk = allOk && ok;
            times.push_back(ok ? r.seconds : 1e9);
        }
        const double t = median(times);
        std::printf("transfer-%s: %.1f MB/s (median of %d)\n", name, mb / t, runs);
        return t;
    };
    const double direct = route("direct", *c);
    const double relayed = route("gateway", *a);
    std::printf("load average: %s\n", qPrintable(loadAverage()));
    std::printf("transfer-direct-of-floor: %.2f\n", floorTime / direct);
    std::printf("transfer-gateway-of-floor: %.2f\n", floorTime / relayed);
    std::printf("transfer-direct-ratio: %.2f\n", bare / direct);
    std::printf("transfer-gateway-ratio: %.2f\n", bare / relayed);
    return allOk ? 0 : 1;
}
