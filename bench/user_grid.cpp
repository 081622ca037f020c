// The main window's user grid of a real client process, logged in through
// the reference home site and gateway on loopback (127.0.10.2xx), with a
// list of 5,000 station users:
//  - show: the time to bring the 5,000 users into the grid when the list is
//    chosen (站内网友 after 找到网友): the driver's click and its look at
//    the grid's row count;
//  - rows: how many of them the grid holds, and the last one's account;
//  - refresh: the client's CPU per 900 ms refresh after one user's row
//    changed (one change a second, against idle);
//  - idle: the client's CPU while the 5,000 users are shown and nothing
//    changes (the refresh runs every 900 ms and finds nothing to read).
// Each figure is taken three times; the median is printed.
//   bench_user_grid [idle-seconds-per-run]
#include "proc_cpu.h"
#include "client_login.h"

#include "platform/wait.h"
#include "store/db.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cstdio>

using namespace accounttest;

namespace {

constexpr int kUsers = 5000;
const QString kGrid = QStringLiteral("Form1/GLIST1");

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

QString account(int i) { return QStringLiteral("G%1").arg(i, 5, 10, QLatin1Char('0')); }

// Writes through a connection of this process into the client's DATA.LDA.
bool write(const qvtest::Installation &inst, const std::function<bool(QSqlDatabase)> &f)
{
    const QString conn = QStringLiteral("bench-grid");
    bool ok = false;
    {
        QSqlDatabase db = qv::openDbPath(inst.file(QStringLiteral("DATA.LDA")), conn);
        ok = db.isOpen() && db.transaction() && f(db) && db.commit();
    }
    qv::closeConnection(conn);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double idleSeconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const QString gatewayAddr = QStringLiteral("127.0.10.221");
    const QString clientIp = QStringLiteral("127.0.10.121");
    const QString me = QStringLiteral("D1002");

    LoggedInClient world;
    if (!world.start(me, QStringLiteral("S9002"), gatewayAddr, clientIp))
        return 1;
    qvtest::ClientProcess &client = *world.client;
    qvtest::DriverClient &d = client.driver();
    qv::waitSeconds(2);
    const int before = d.rowCount(kGrid);

    // Idle with the short list, for comparison.
    auto idlePercent = [&](double seconds) {
        const double c0 = processCpuSecondsPrecise(client.pid());
        qv::waitSeconds(seconds);
        return 100.0 * (processCpuSecondsPrecise(client.pid()) - c0) / seconds;
    };
    const double idleShort = idlePercent(idleSeconds);

    const bool added = write(*world.inst, [](QSqlDatabase db) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("insert into DATA_DSRV (IP_ID, Name, user_ID, UP_TIME, BZ) values (?, ?, ?, ?, ?)"));
        for (int i = 0; i < kUsers; ++i) {
            q.addBindValue(QStringLiteral("127.0.%1.%2").arg(20 + i / 250).arg(1 + i % 250));
            q.addBindValue(QStringLiteral("网友%1").arg(i));
            q.addBindValue(account(i));
            q.addBindValue(QStringLiteral("10:00"));
            q.addBindValue(QStringLiteral("  "));
            if (!q.exec())
                return false;
        }
        return true;
    });
    if (!added) {
        std::fprintf(stderr, "the users could not be written\n");
        return 1;
    }

    // Show: from another list back to the station users, three times.
    std::vector<double> showMs;
    for (int run = 0; run < 3; ++run) {
        d.click(QStringLiteral("Form1/Command9"));
        QElapsedTimer t;
        t.start();
        d.click(QStringLiteral("Form1/Command8"));
        qv::waitUntil([&] { return d.rowCount(kGrid) >= before + kUsers; }, 30);
        showMs.push_back(t.nsecsElapsed() / 1e6);
    }
    const int rows = d.rowCount(kGrid) - before;
    const QString last = d.cell(kGrid, d.rowCount(kGrid) - 1, 2).trimmed();

    // Idle with 5,000 users shown.
    std::vector<double> idle;
    for (int run = 0; run < 3; ++run)
        idle.push_back(idlePercent(idleSeconds));

    // Refresh after a change: one user's time changes every second.
    std::vector<double> refreshMs;
    for (int run = 0; run < 3; ++run) {
        const int changes = int(idleSeconds);
        const double c0 = processCpuSecondsPrecise(client.pid());
        QElapsedTimer t;
        t.start();
        for (int k = 0; k < changes; ++k) {
            write(*world.inst, [&](QSqlDatabase db) {
                QSqlQuery q(db);
                q.prepare(QStringLiteral("update DATA_DSRV set UP_TIME = ? where user_ID = ?"));
                q.addBindValue(QStringLiteral("11:%1").arg(k % 60, 2, 10, QLatin1Char('0')));
                q.addBindValue(account((run * 997 + k * 131) % kUsers));
                return q.exec();
            });
            qv::waitSeconds(1.0);
        }
        const double cpu = processCpuSecondsPrecise(client.pid()) - c0;
        const double idleCpu = median(idle) / 100.0 * (t.nsecsElapsed() / 1e9);
        refreshMs.push_back(std::max(0.0, cpu - idleCpu) * 1000.0 / changes);
    }

    std::printf("user grid: %d users written, %d rows shown beyond the %d before, last row %s\n", kUsers, rows,
                before, qPrintable(last));
    std::printf("load-average: %s\n", qPrintable(loadAverage()));
    std::printf("grid-rows-shown-5000: %d\n", rows);
    std::printf("grid-last-row-reachable: %s\n", last == account(kUsers - 1) ? "yes" : "no");
    std::printf("grid-show-5000-ms: %.1f ms\n", median(showMs));
    std::printf("grid-refresh-after-change-ms: %.2f ms\n", median(refreshMs));
    std::printf("idle-cpu-short-list-percent: %.3f %%\n", idleShort);
    std::printf("idle-cpu-5000-users-percent: %.3f %%\n", median(idle));
    return 0;
}
