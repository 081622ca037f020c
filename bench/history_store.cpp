// The chat history file (src/history/):
//  - write: one line appended and on disk (its own transaction, synchronous),
//    in microseconds per line, over 2,000 lines;
//  - load: 100,000 lines of 40 partners in the file; the time from a locked
//    store to the history window's first look: the partners and the last
//    page of the newest one (cheap key derivation, so that the figure is the
//    reading); load-all: to every line opened in memory, as the first
//    search or export takes;
//  - search: the first 50 hits of a word over those lines, matched in
//    memory. Medians of three.
//   bench_history_store [lines]
#include "history/store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace qv::history;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int total = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.db"));
    const QString account = QStringLiteral("B0001");
    const auto lineNo = [&](int i) {
        return Line{1700000000000LL + i * 1000LL, account, QStringLiteral("P%1").arg(i % 40, 4, 10, QLatin1Char('0')),
                    QStringLiteral("网友%1").arg(i % 40), i % 2 ? Direction::In : Direction::Out,
                    QStringLiteral("direct"),
                    QStringLiteral("网友%1:(平静的说)第%2句 今天晚上一起玩吗 %3").arg(i % 40).arg(i)
                        .arg(i % 2000 == 7 ? QStringLiteral("约好了") : QString())};
    };
    {
        Store s(path);
        if (s.unlock(account, QStringLiteral("pw"), KdfCost::minimal()) != Unlock::Created) {
            std::fprintf(stderr, "history file not made\n");
            return 1;
        }
        // Timed appends: each its own synchronous transaction.
        const int timed = std::min(total, 2000);
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < timed; ++i)
            s.append(lineNo(i));
        std::printf("history-write-us-per-line: %.1f\n", double(t.nsecsElapsed()) / 1000.0 / timed);
    }
    {
        // The rest in batches (the filling is not measured).
        Store s(path);
        s.unlock(account, QStringLiteral("pw"));
        QList<Line> batch;
        for (int i = std::min(total, 2000); i < total; ++i) {
            batch.append(lineNo(i));
            if (batch.size() == 5000 || i == total - 1) {
                s.append(batch);
                batch.clear();
            }
        }
    }
    // load: a locked store to the window's first look (partners, the last
    // page of the newest); load-all: then every line opened in memory;
    // search: the first 50 hits over those lines.
    std::vector<double> load, loadAll, search;
    int hits = 0;
    for (int run = 0; run < 3; ++run) {
        Store s(path);
        QElapsedTimer t;
        t.start();
        s.unlock(account, QStringLiteral("pw"));
        const QList<Partner> partners = s.partners();
        const QString newest = partners.isEmpty() ? QString() : partners.first().account;
        const int size = s.conversationSize(newest);
        s.conversationPage(newest, std::max(0, (size - 1) / 100 * 100), 100);
        load.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        s.lines();
        loadAll.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        hits = int(s.search(QStringLiteral("约好了"), 50).size());
        search.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(load.begin(), load.end());
    std::sort(loadAll.begin(), loadAll.end());
    std::sort(search.begin(), search.end());
    std::printf("history-search-lines: %d\n", total);
    std::printf("history-search-hits: %d\n", hits);
    std::printf("history-load-100k-ms: %.1f\n", load[1]);
    std::printf("history-load-all-100k-ms: %.1f\n", loadAll[1]);
    std::printf("history-search-100k-ms: %.1f\n", search[1]);
    return 0;
}
