// Peer-to-peer file transfer speed on loopback (127.0.32.x):
//  (a) the bound: two plain sockets exchanging 6006-byte blocks and 11-byte
//      acknowledgements stop-and-wait (blocking sockets, two threads, no
//      Qelvara code);
//  (b) real client processes, one sending to the other directly;
//  (c) the same through one reference gateway.
// Each moves the same file (64 MB unless given); (b) and (c) are timed from
// the receiver's 确  定 to its "文件接收完成" and give the CPU time of
// sender and receiver over that span. Each is run three times (or as
// given) and the median is printed; the last two lines are the ratios of
// the medians b/a and c/a.
//   bench_transfer_speed [megabytes [runs]]
#include "proc_cpu.h"
#include "../tests/e2e/transfer_world.h"

#include <QCoreApplication>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace transfertest;

namespace {

const QString kGateway = QStringLiteral("127.0.32.201");
const User kA{QStringLiteral("V1001"), QStringLiteral("pwa"), QStringLiteral("甲"), QStringLiteral("127.0.32.11")};
const User kB{QStringLiteral("V1002"), QStringLiteral("pwb"), QStringLiteral("乙"), QStringLiteral("127.0.32.12")};
const User kC{QStringLiteral("V1003"), QStringLiteral("pwc"), QStringLiteral("丙"), QStringLiteral("127.0.32.13")};

bool fullIo(int fd, char *buf, size_t n, bool sending)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t r = sending ? ::send(fd, buf + done, n - done, 0) : ::recv(fd, buf + done, n - done, 0);
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

// (a): seconds to move `bytes` data bytes in FILE3-sized blocks.
double barePingPong(qint64 bytes)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    ::inet_pton(AF_INET, "127.0.32.1", &addr.sin_addr);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0)
        return -1;
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);

    const qint64 blocks = (bytes + kBlock - 1) / kBlock;
    auto blockSize = [&](qint64 i) { return 11 + int(i + 1 < blocks ? kBlock : bytes - (blocks - 1) * kBlock); };
    std::thread receiver([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::vector<char> buf(6006);
        char ack[11] = {'F', 'I', 'L', 'E', '4', '(', 'V', '1', '0', '0', '1'};
        for (qint64 i = 0; i < blocks; ++i) {
            if (!fullIo(fd, buf.data(), size_t(blockSize(i)), false) || !fullIo(fd, ack, sizeof ack, true))
                break;
        }
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QElapsedTimer t;
    t.start();
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    std::vector<char> block(6006, 'x');
    char ack[11];
    for (qint64 i = 0; ok && i < blocks; ++i)
        ok = fullIo(fd, block.data(), size_t(blockSize(i)), true) && fullIo(fd, ack, sizeof ack, false);
    const double seconds = t.nsecsElapsed() / 1e9;
    ::close(fd);
    receiver.join();
    ::close(listener);
    return ok ? seconds : -1;
}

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

    std::vector<double> bares;
    for (int i = 0; i < runs; ++i) {
        const double seconds = barePingPong(bytes);
        if (seconds <= 0) {
            std::fprintf(stderr, "bare ping-pong failed\n");
            return 1;
        }
        bares.push_back(seconds);
    }
    const double bare = median(bares);
    std::printf("transfer-bare: %.1f MB/s (%lld MB in %.3f s, median of %d; 6006-byte blocks, 11-byte "
                "acknowledgements)\n",
                mb / bare, megabytes, bare, runs);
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
    const QByteArray data = binaryData(bytes, kB.account);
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
    std::printf("transfer-direct-ratio: %.2f\n", bare / direct);
    std::printf("transfer-gateway-ratio: %.2f\n", bare / relayed);
    return allOk ? 0 : 1;
}
