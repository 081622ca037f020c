// LAN scanner figures, all on loopback (127.0.11.x), scanners in this
// process with their own DATA.LDA each:
//  - time until N scanners (6 and 20) all know each other, with one-second
//    batch waits over 127.0.11.1-127.0.11.30;
//  - CPU time of one scanner during a whole cycle over 127.0.11.0/24
//    (254 addresses, nobody answering but itself) with 0.2 s batch waits.
//   bench_presence_scan
#include "platform/msgbox.h"
#include "platform/settings.h"
#include "platform/wait.h"
#include "presence/scanner.h"
#include "store/db.h"
#include "store/keyed.h"
#include "store/schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

using namespace qv;

namespace {

// Adds user and system time of the whole process, seconds and microseconds alike, so it covers
// every scanner and Qt thread running here.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Each scanner added gets its own database file DATA<serial>.LDA in the temporary directory and a
// connection named bench<serial>; the destructor closes connections bench0 up to serial minus one.
struct Fleet {
    QTemporaryDir dir;
    std::vector<std::unique_ptr<Identity>> ids;
    std::vector<std::unique_ptr<Scanner>> scanners;
    int serial = 0;

    bool add(const QString &ip, const QString &account)
    {
        auto id = std::make_unique<Identity>();
        id->myAccount = account;
        id->myUserName = account;
        id->myIp = ip;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("DATA%1.LDA").arg(serial));
        if (!createDbFile(path, QStringLiteral("DATA.LDA")))
            return false;
        auto s = std::make_unique<Scanner>(*id);
        s->setLoopbackOnly(true);
        // serial is incremented inside this call, so a failed load still counts its connection for
        // the destructor, while a failed createDbFile does not.
        if (!s->load(QStringLiteral("bench%1").arg(serial++), path))
            return false;
        // Binds the listener, the busy socket and every probe socket to the scanner's own loopback
        // address, before ensureListening is called.
        s->listener()->setBindAddress(ip);
        s->busy()->setBindAddress(ip);
        for (int k = 0; k < Scanner::kSockets; ++k)
            s->probes()->at(k)->setBindAddress(ip);
        if (!s->ensureListening())
            return false;
        // Identity and scanner are kept only when every step succeeded; on an early return both
        // are destroyed here.
        ids.push_back(std::move(id));
        scanners.push_back(std::move(s));
        return true;
    }
    // Stops the timers, aborts any running cycle and waits, with a limit of 30, until no scanner
    // reports a cycle running.
    void stop()
    {
        for (auto &s : scanners)
            s->timer1()->setInterval(0);
        for (auto &s : scanners)
            s->abortCycle();
        waitUntil([&] {
            for (auto &s : scanners)
                if (s->cycleRunning())
                    return false;
            return true;
        }, 30);
        for (auto &s : scanners)
            s->timer1()->setInterval(0);
    }
    ~Fleet()
    {
        // Scanners are destroyed before their named database connections are closed.
        scanners.clear();
        for (int i = 0; i < serial; ++i)
            closeConnection(QStringLiteral("bench%1").arg(i));
    }
};

void allSeeEachOther(int n)
{
    settings().scanRanges = {QStringLiteral("127.0.11.1-127.0.11.30")};
    settings().scanBatchWaitSeconds = 1;
    settings().scanCyclePauseSeconds = 600;  // one cycle: cycles of scanners in one process nest in each other
    Fleet f;
    for (int i = 0; i < n; ++i)
        if (!f.add(QStringLiteral("127.0.11.%1").arg(i + 1), QStringLiteral("B%1").arg(1000 + i))) {
            std::printf("setup failed\n");
            return;
        }
    QElapsedTimer t;
    t.start();
    for (auto &s : f.scanners)
        s->timer1()->start(10);
    // Met once every scanner's DATA_ALL holds at least n minus 1 rows, e.g. 5 rows each for 6
    // scanners; waiting is limited to 120.
    const bool met = waitUntil([&] {
        for (auto &s : f.scanners)
            if (rowCount(s->db(), QStringLiteral("DATA_ALL")) < n - 1)
                return false;
        return true;
    }, 120);
    std::printf("%2d scanners: %s after %.2f s\n", n, met ? "all know each other" : "NOT all found", t.elapsed() / 1000.0);
    f.stop();
}

void cpuOfSlash24()
{
    settings().scanRanges = {QStringLiteral("127.0.11.0/24")};
    settings().scanBatchWaitSeconds = 0.2;
    Fleet f;
    if (!f.add(QStringLiteral("127.0.11.1"), QStringLiteral("CPU01"))) {
        std::printf("setup failed\n");
        return;
    }
    QElapsedTimer t;
    t.start();
    const double c0 = cpuSeconds();
    // runCycle runs the whole cycle inside this call, so the CPU difference covers exactly it; 0.5
    // s CPU over 10 s wall prints 5.0 %.
    f.scanners[0]->runCycle();
    const double cpu = cpuSeconds() - c0;
    const double wall = t.elapsed() / 1000.0;
    std::printf("one /24 cycle: %.2f s wall, %.3f s CPU (%.1f %%)\n", wall, cpu, 100.0 * cpu / wall);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Line-buffered stdout shows each result as soon as it is printed, even when piped.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Every message box is answered at once with its default answer.
    setBoxPresenter([](const BoxRequest &r) { return r.defaultAnswer; });
    settings().scanPort = 28590;
    settings().bindAddress = QString();
    settings().scanBatchSize = 10;
    allSeeEachOther(6);
    allSeeEachOther(20);
    cpuOfSlash24();
    return 0;
}
