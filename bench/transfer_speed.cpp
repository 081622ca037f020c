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
// -- what any client must at least do; and the relay floor: the same two
// processes exchanging through a minimal relay process (epoll, recv/send,
// whole messages), what any transfer through a gateway must at least cost.
// (b) is given as a fraction of the floor, (c) of the relay floor (and of
// the floor, and both of the bare exchange, as before).
// Each moves the same file (64 MB unless given); (b) and (c) are timed from
// the receiver's 确  定 to its "文件接收完成" and give the CPU time of
// sender and receiver over that span. Each is run three times (or as
// given) and the median is printed; the last two lines are the ratios of
// the medians b/a and c/a.
// Last, a chat line is sent to the receiver every 100 ms (after the previous
// one was shown) during a direct transfer of 100 MB (or as given), timed to
// the receiver's receipt: send-to-shown-during-transfer-ms.
//   bench_transfer_speed [megabytes [runs [megabytes-during-chat]]]
#include "pingpong.h"
#include "proc_cpu.h"
#include "../tests/e2e/transfer_world.h"

#include "platform/gbk.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
Run clientRun(ClientProcess &sender, ClientProcess &receiver, const QString &file, const QString &target,
              const std::function<void()> &started = {}, const std::function<void()> &ended = {})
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
    const bool clicked = dr.click(QStringLiteral("ToFile/Command1"));
    if (clicked && started)
        started();
    const bool done = clicked && dr.waitBox(QStringLiteral("文件接收完成"), 600);
    if (ended)
        ended();
    if (!done) {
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

// Chat lines sent to a client by a peer socket, one at a time, each timed
// from its sending to the client's receipt (which the client sends once the
// line is shown), while something else keeps the client busy.
class ChatProbe {
public:
    ChatProbe(const QString &peerIp, const User &to) : m_to(to)
    {
        m_peer.bind(QHostAddress(peerIp));
        m_peer.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_prefix = QStringLiteral("QV!01!!!P9001") + peerIp + QStringLiteral(";伴:(平静的说)传送中第%1行(");
        QObject::connect(&m_peer, &QTcpSocket::readyRead, &m_peer, [this] {
            m_in += m_peer.readAll();
            qsizetype at;
            while ((at = m_in.indexOf("QV!01S(P9001")) >= 0) {
                m_in.remove(0, at + 12);
                if (m_waiting) {
                    m_ms.push_back(m_clock.nsecsElapsed() / 1e6);
                    m_waiting = false;
                }
            }
        });
        m_peer.connectToHost(QHostAddress(to.ip), 8686);
        m_every.setInterval(100);
        QObject::connect(&m_every, &QTimer::timeout, &m_peer, [this] {
            if (m_waiting || m_peer.state() != QAbstractSocket::ConnectedState)
                return;
            m_waiting = true;
            m_clock.start();
            m_peer.write(qv::toGbk(m_prefix.arg(++m_sent) + m_to.account));
        });
    }
    bool connected() { return transfertest::poll([&] { return m_peer.state() == QAbstractSocket::ConnectedState; }, 5); }
    void start() { m_every.start(); }
    void stop() { m_every.stop(); }
    int sent() const { return m_sent; }
    std::vector<double> ms() const { return m_ms; }

private:
    User m_to;
    QTcpSocket m_peer;
    QString m_prefix;
    QByteArray m_in;
    QTimer m_every;
    QElapsedTimer m_clock;
    bool m_waiting = false;
    int m_sent = 0;
    std::vector<double> m_ms;
};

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
    const qint64 duringMb = argc > 3 ? std::max(1LL, std::atoll(argv[3])) : 100;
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
    // The floor of a relayed transfer: the same two processes through the
    // minimal relay process.
    const double relayFloor = reference([&] {
        const double seconds = pingpong::relayedProcessPair(bytes, source.constData(), target.constData(), marker.constData());
        return QFileInfo(QString::fromLocal8Bit(target)).size() == bytes ? seconds : -1;
    });
    if (bare <= 0 || processes <= 0 || floorTime <= 0 || relayFloor <= 0) {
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
    std::printf("transfer-relay-floor: %.1f MB/s (%.3f s, %.1f us per block, median of %d; the floor's two processes "
                "through a minimal relay process: epoll, recv/send, whole messages; load %s)\n",
                mb / relayFloor, relayFloor, perBlock(relayFloor), runs, qPrintable(loadAverage()));
    std::printf("load average after the reference exchanges: %s\n", qPrintable(loadAverage()));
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
        std::printf("transfer-%s: %.1f MB/s (median of %d; load %s)\n", name, mb / t, runs, qPrintable(loadAverage()));
        return t;
    };
    const double direct = route("direct", *c);
    const double relayed = route("gateway", *a);

    // A chat line sent to the receiver during a transfer of `duringMb` MB,
    // every 100 ms while the previous one has been shown.
    double duringMedian = -1, duringMax = -1;
    int duringShown = 0, duringSent = 0;
    {
        const QByteArray big = binaryData(duringMb * 1024 * 1024, kB.account);
        put(*instC, QStringLiteral("during.bin"), big);
        ChatProbe probe(QStringLiteral("127.0.32.14"), kB);
        if (probe.connected()) {
            const Run r = clientRun(*c, *b, QStringLiteral("during.bin"), QStringLiteral("during.bin"),
                                    [&] { probe.start(); }, [&] { probe.stop(); });
            transfertest::poll([&] { return int(probe.ms().size()) >= probe.sent(); }, 5);
            QFile::remove(instB->file(QStringLiteral("kdat1/during.bin")));
            std::vector<double> ms = probe.ms();
            duringSent = probe.sent();
            duringShown = int(ms.size());
            if (r.seconds > 0 && !ms.empty()) {
                std::sort(ms.begin(), ms.end());
                duringMedian = ms[ms.size() / 2];
                duringMax = ms.back();
            }
            std::printf("  chat during a %lld MB direct transfer (%.3f s): %d of %d lines shown, median %.2f ms, "
                        "max %.2f ms\n",
                        duringMb, r.seconds, duringShown, duringSent, duringMedian, duringMax);
        } else {
            std::printf("  chat during a transfer: the peer did not connect\n");
        }
    }

    const QString load = loadAverage();
    std::printf("load average: %s\n", qPrintable(load));
    std::printf("send-to-shown-during-transfer-ms: %.2f ms (median; max %.2f ms, %d of %d lines; load %s)\n",
                duringMedian, duringMax, duringShown, duringSent, qPrintable(load));
    // Fair bounds first (processes and files on both sides), then the old
    // ratios against the floor without a relay and against bare threads.
    std::printf("transfer-direct-of-floor: %.2f (load %s)\n", floorTime / direct, qPrintable(load));
    std::printf("transfer-gateway-of-relay-floor: %.2f (load %s)\n", relayFloor / relayed, qPrintable(load));
    std::printf("transfer-gateway-of-floor: %.2f (load %s)\n", floorTime / relayed, qPrintable(load));
    std::printf("transfer-direct-of-processes: %.2f (load %s)\n", processes / direct, qPrintable(load));
    std::printf("transfer-direct-ratio: %.2f (load %s)\n", bare / direct, qPrintable(load));
    std::printf("transfer-gateway-ratio: %.2f (load %s)\n", bare / relayed, qPrintable(load));
    return allOk ? 0 : 1;
}
