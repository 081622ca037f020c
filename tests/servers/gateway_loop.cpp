// The gateway's event loop (one epoll set): sockets, timers, posted events
// and quitting from another thread, run on a thread of its own.
// Addresses 127.0.17.x only.
#include "gateway/epoll_dispatcher.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>

namespace {

// On the loop's thread: a client sends lines to a server that echoes them,
// while a repeating timer ticks and a single-shot timer fires once. `done`
// is released once the echo has finished (the server saw the close), the
// single shot has fired and the timer has ticked twice.
struct Exchange {
    QStringList echoed;
    int ticks = 0;
    int singleShots = 0;
    int postedRuns = 0;
    bool serverSawClose = false;
    qint64 singleShotMs = -1;
    qint64 ranMs = -1;       // how long the loop ran
    QSemaphore done;
    bool released = false;

    void check()
    {
        if (!released && serverSawClose && singleShots == 1 && ticks >= 2) {
            released = true;
            done.release();
        }
    }

    void run(QEventLoop &loop)
    {
        QTcpServer server;
        if (!server.listen(QHostAddress(QStringLiteral("127.0.17.1")), 0))
            return;
        QTcpSocket *peer = nullptr;
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            peer = server.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, [&] { peer->write(peer->readAll()); });
            QObject::connect(peer, &QTcpSocket::disconnected, [&] {
                serverSawClose = true;
                check();
            });
        });
        QTcpSocket client;
        QByteArray got;
        const QList<QByteArray> lines{"one\n", "two\n", QByteArray(200000, 'x') + '\n'};
        int next = 0;
        auto sendNext = [&] {
            if (next < lines.size())
                client.write(lines[next++]);
            else
                client.disconnectFromHost();
        };
        QObject::connect(&client, &QTcpSocket::connected, sendNext);
        QObject::connect(&client, &QTcpSocket::readyRead, [&] {
            got += client.readAll();
            while (got.contains('\n')) {
                const qsizetype end = got.indexOf('\n');
                echoed << QString::fromLatin1(got.left(qMin<qsizetype>(end, 8)));
                got.remove(0, end + 1);
                QMetaObject::invokeMethod(&client, [&] { ++postedRuns; sendNext(); }, Qt::QueuedConnection);
            }
        });
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            ++ticks;
            check();
        });
        tick.start(5);
        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(60, [&] {
            ++singleShots;
            singleShotMs = clock.elapsed();
            check();
        });
        client.connectToHost(server.serverAddress(), server.serverPort());
        loop.exec();
        ranMs = clock.elapsed();
    }
};

class LoopThread : public QThread {
public:
    Exchange exchange;
    std::atomic<QEventLoop *> loop{nullptr};
    void run() override
    {
        QEventLoop l;
        loop = &l;
        exchange.run(l);
        loop = nullptr;
    }
};

} // namespace

TEST(GatewayLoop, SocketsTimersPostedEventsAndQuit)
{
    LoopThread t;
    t.setEventDispatcher(new qv::gateway::EpollDispatcher);
    t.start();
    // Runs until the exchange is over, then is told to quit from this thread.
    ASSERT_TRUE(t.exchange.done.tryAcquire(1, 10000)) << "the exchange did not finish";
    ASSERT_NE(t.loop.load(), nullptr);
    QMetaObject::invokeMethod(t.loop.load(), "quit", Qt::QueuedConnection);
    ASSERT_TRUE(t.wait(5000));

    const Exchange &e = t.exchange;
    EXPECT_EQ(e.echoed, (QStringList{"one", "two", "xxxxxxxx"}));
    EXPECT_EQ(e.postedRuns, 3);
    EXPECT_TRUE(e.serverSawClose);
    EXPECT_EQ(e.singleShots, 1);
    EXPECT_GE(e.singleShotMs, 60);
    // A 5 ms timer: it ticks, and it does not run away (no more often than
    // every 4 ms over the time the loop ran).
    EXPECT_GE(e.ticks, 2);
    EXPECT_LE(e.ticks, e.ranMs / 4 + 2);
}
