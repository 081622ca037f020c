// Chat throughput and idle cost of a real client process, logged in through
// the reference home site and gateway on loopback (127.0.10.x):
//  - burst: 1,000 chat lines written back to back by a partner on the
//    client's chat port; how many the client showed (one receipt per line
//    shown), whether the box holds them in order, and the time to the last;
//  - send-to-shown: 1,000 lines one at a time, each timed from the write to
//    its receipt (the receipt goes out right after the line is shown);
//  - the client's CPU time while it sits idle and logged in for 60 s.
//   bench_chat_burst [idle-seconds] [lines-one-at-a-time]
#include "proc_cpu.h"
#include "client_login.h"

#include "platform/gbk.h"
#include "platform/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace accounttest;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double idleSeconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const int single = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    const QString gatewayAddr = QStringLiteral("127.0.10.211");
    const QString clientIp = QStringLiteral("127.0.10.111");
    const QString peerIp = QStringLiteral("127.0.10.112");
    const QString account = QStringLiteral("D1001");

    LoggedInClient world;
    if (!world.start(account, QStringLiteral("S9001"), gatewayAddr, clientIp))
        return 1;
    qvtest::ClientProcess &client = *world.client;
    qvtest::DriverClient &d = client.driver();

    QTcpSocket peer;
    peer.bind(QHostAddress(peerIp));
    peer.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QByteArray in;
    int receipts = 0;
    QElapsedTimer clock;
    std::vector<qint64> receiptAt;
    QObject::connect(&peer, &QTcpSocket::readyRead, &peer, [&] {
        in += peer.readAll();
        int at;
        while ((at = int(in.indexOf("QV!01S(P9001"))) >= 0) {
            in.remove(0, at + 12);
            ++receipts;
            receiptAt.push_back(clock.nsecsElapsed());
        }
    });
    peer.connectToHost(QHostAddress(clientIp), 8686);
    qv::waitUntil([&] { return peer.state() == QAbstractSocket::ConnectedState; }, 5);
    auto line = [&](int i) {
        return qv::toGbk(QStringLiteral("QV!01!!!P9001") + peerIp + QStringLiteral(";伴:(平静的说)第%1行(").arg(i) + account);
    };

    // Burst.
    clock.start();
    constexpr int kBurst = 1000;
    for (int i = 1; i <= kBurst; ++i)
        peer.write(line(i));
    qv::waitUntil([&] { return receipts >= kBurst; }, 120);
    qv::waitSeconds(1);
    const double burstSeconds = receiptAt.empty() ? 0 : receiptAt.back() / 1e9;
    const int shown = receipts;
    QString box = d.text(QStringLiteral("Form1/T_t[0]"));
    QStringList lines = box.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The box keeps 1000 characters behind the newest line: the oldest line
    // it shows may be cut.
    if (lines.size() > 1)
        lines.removeLast();
    bool inOrder = !lines.isEmpty() && lines.first() == QStringLiteral("伴:(平静的说)第%1行").arg(kBurst);
    for (int k = 0; k < lines.size() && inOrder; ++k)
        inOrder = lines.at(k) == QStringLiteral("伴:(平静的说)第%1行").arg(kBurst - k);

    // One at a time.
    std::vector<double> ms;
    const double singleCpu0 = processCpuSecondsPrecise(client.pid());
    for (int i = 0; i < single; ++i) {
        const int before = receipts;
        const qint64 t0 = clock.nsecsElapsed();
        peer.write(line(kBurst + 1 + i));
        peer.flush();
        if (!qv::waitUntil([&] { return receipts > before; }, 10))
            break;
        ms.push_back((receiptAt.back() - t0) / 1e6);
    }
    // The client's own time per line: what of the latency is its work, the
    // rest is waiting (for a core, on a loaded machine).
    const double clientUsPerLine =
        ms.empty() ? 0 : (processCpuSecondsPrecise(client.pid()) - singleCpu0) * 1e6 / double(ms.size());
    std::sort(ms.begin(), ms.end());
    peer.close();

    // Idle.
    qv::waitSeconds(2);
    const double cpu0 = processCpuSecondsPrecise(client.pid());
    qv::waitSeconds(idleSeconds);
    const double cpu1 = processCpuSecondsPrecise(client.pid());

    std::printf("chat burst: %d of %d lines shown (receipts), box newest first and in order: %s (%d lines visible), "
                "last receipt after %.3f s\n",
                shown, kBurst, inOrder ? "yes" : "no", int(lines.size()), burstSeconds);
    if (!ms.empty())
        std::printf("send-to-shown, one line at a time (%d lines): median %.2f ms, p90 %.2f ms, max %.2f ms\n",
                    int(ms.size()), ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
    std::printf("idle logged-in client: %.3f s CPU over %.0f s (%.3f %%)\n", cpu1 - cpu0, idleSeconds,
                100.0 * (cpu1 - cpu0) / idleSeconds);
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    loadavg.open(QIODevice::ReadOnly);
    std::printf("load-average: %s\n", loadavg.readAll().split(' ').mid(0, 3).join(' ').constData());
    std::printf("burst-lines-shown: %d\n", shown);
    std::printf("burst-in-order: %s\n", inOrder ? "yes" : "no");
    std::printf("burst-last-shown-s: %.3f s\n", burstSeconds);
    if (!ms.empty()) {
        std::printf("send-to-shown-median-ms: %.2f ms\n", ms[ms.size() / 2]);
        std::printf("send-to-shown-p90-ms: %.2f ms\n", ms[ms.size() * 9 / 10]);
        std::printf("send-to-shown-p99-ms: %.2f ms\n", ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]);
        std::printf("send-to-shown-client-cpu-us: %.0f us\n", clientUsPerLine);
    }
    std::printf("idle-cpu-percent: %.3f %%\n", 100.0 * (cpu1 - cpu0) / idleSeconds);
    return 0;
}
