// Waits that let events run, and the timer with the old control's rules.
// Loopback addresses 127.0.1.1-127.0.1.50, ports 20000-20999 only.
#include "platform/socket.h"
#include "platform/timer.h"
#include "platform/wait.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace qv;

namespace {

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
           + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

// The wall-time limits below are lower limits (a wait never ends early) and
// generous upper ones: a loaded machine or a sanitizer build may run late,
// but a wait that sits out a longer time than asked (its whole timeout, or
// a fixed time of its own) still fails. That a wait blocks instead of
// spinning is checked by the CPU time it costs.

TEST(Wait, TwoSecondWaitCostsAlmostNoCpu)
{
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = cpuSeconds();
    waitSeconds(2.0);
    const double cpu = cpuSeconds() - cpu0;
    const qint64 ms = clock.elapsed();
    EXPECT_GE(ms, 1995);
    EXPECT_LT(ms, 6000);
    EXPECT_LT(cpu, 0.2) << "a wait must block, not spin";
}

TEST(Wait, ShortAndZeroWaitsReturn)
{
    QElapsedTimer clock;
    clock.start();
    waitSeconds(0);
    waitSeconds(-1);
    waitSeconds(-0.001); // a computed remaining time that just ran out
    EXPECT_FALSE(waitUntil([] { return false; }, -0.001));
    EXPECT_LT(clock.elapsed(), 1000);
    clock.restart();
    waitSeconds(0.05);
    EXPECT_GE(clock.elapsed(), 49);
    EXPECT_LT(clock.elapsed(), 2000);
}

TEST(Wait, WaitUntilStopsOnPredicateOrTimeout)
{
    bool flag = false;
    QTimer::singleShot(100, [&] { flag = true; });
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(waitUntil([&] { return flag; }, 5));
    EXPECT_LT(clock.elapsed(), 4000);   // not the 5 s timeout
    clock.restart();
    EXPECT_FALSE(waitUntil([] { return false; }, 0.3));
    EXPECT_GE(clock.elapsed(), 299);
    EXPECT_LT(clock.elapsed(), 3000);
}

TEST(Wait, EventsRunDuringWait)
{
    // A timer and a socket conversation go on while the caller waits.
    QvTimer timer;
    int ticks = 0;
    QObject::connect(&timer, &QvTimer::timeout, &timer, [&] { ++ticks; });
    timer.setInterval(50);

    QvSocket listener, server, client;
    listener.setBindAddress("127.0.1.40");
    listener.setLocalPort(20400);
    ASSERT_TRUE(listener.listen());
    QObject::connect(&listener, &QvSocket::connectionRequest, &listener, [&](int id) { server.accept(id); });
    QString got;
    QObject::connect(&client, &QvSocket::connected, &client, [&] { client.sendText("KKKKKKK{++"); });
    QObject::connect(&server, &QvSocket::dataArrival, &server, [&] {
        got += server.getText();
        server.sendText("KKKKKKK{[");
    });
    QString reply;
    QObject::connect(&client, &QvSocket::dataArrival, &client, [&] { reply += client.getText(); });
    client.connectTo("127.0.1.40", 20400);

    const double cpu0 = cpuSeconds();
    waitSeconds(1.0);
    EXPECT_LT(cpuSeconds() - cpu0, 0.2);
    EXPECT_GE(ticks, 12);
    EXPECT_LE(ticks, 21);
    EXPECT_EQ(got, "KKKKKKK{++");
    EXPECT_EQ(reply, "KKKKKKK{[");
}

TEST(Wait, NestedWaits)
{
    // A handler waits inside an outer wait; both end on time, and events keep
    // running in the inner one.
    QvTimer outerTick;
    int ticks = 0;
    QObject::connect(&outerTick, &QvTimer::timeout, &outerTick, [&] { ++ticks; });
    outerTick.setInterval(20);

    QElapsedTimer clock;
    clock.start();
    qint64 innerEnded = -1;
    int ticksInInner = 0;
    int ticksAtHandlerEnd = -1;
    QTimer::singleShot(100, [&] {
        const int t0 = ticks;
        waitSeconds(0.5);          // nested wait inside a handler
        ticksInInner = ticks - t0;
        innerEnded = clock.elapsed();
        // A wait nested one level deeper.
        bool deep = false;
        QTimer::singleShot(50, [&] { deep = true; });
        EXPECT_TRUE(waitUntil([&] { return deep; }, 2));
        ticksAtHandlerEnd = ticks;
    });
    waitSeconds(0.3); // the outer wait outlives its deadline while the handler waits
    const qint64 outerEnded = clock.elapsed();
    EXPECT_GE(innerEnded, 590);
    EXPECT_GE(outerEnded, innerEnded);
    EXPECT_LT(outerEnded, 4000);
    // Past its deadline, the outer wait returns right after the handler:
    // the 20 ms timer has no time to tick on (a load only makes it tick less).
    ASSERT_GE(ticksAtHandlerEnd, 0);
    EXPECT_LE(ticks - ticksAtHandlerEnd, 3);
    EXPECT_GE(ticksInInner, 15);
    // Waits after nesting behave normally.
    clock.restart();
    waitSeconds(0.1);
    EXPECT_GE(clock.elapsed(), 99);
    EXPECT_LT(clock.elapsed(), 2000);
}

TEST(Timer, IntervalZeroStops)
{
    QvTimer t;
    int n = 0;
    QObject::connect(&t, &QvTimer::timeout, &t, [&] { ++n; });
    EXPECT_TRUE(t.isEnabled());   // enabled, but interval 0: stopped
    EXPECT_FALSE(t.isActive());
    waitSeconds(0.2);
    EXPECT_EQ(n, 0);

    t.setInterval(30);
    EXPECT_TRUE(t.isActive());
    ASSERT_TRUE(waitUntil([&] { return n >= 3; }, 2));
    t.setInterval(0);
    EXPECT_FALSE(t.isActive());
    const int stoppedAt = n;
    const double cpu0 = cpuSeconds();
    waitSeconds(0.3);
    EXPECT_EQ(n, stoppedAt);      // not "fire whenever idle"
    EXPECT_LT(cpuSeconds() - cpu0, 0.1);

    // Disabled: no events; enabling again with the interval kept restarts it.
    t.setInterval(30);
    t.setEnabled(false);
    waitSeconds(0.2);
    EXPECT_EQ(n, stoppedAt);
    t.setEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return n > stoppedAt; }, 2));
    // A handler that stops its own timer is not called again, even when a
    // firing was already due.
    int afterStop = 0;
    QObject::connect(&t, &QvTimer::timeout, &t, [&] {
        t.setInterval(0);
        ++afterStop;
    });
    ASSERT_TRUE(waitUntil([&] { return afterStop == 1; }, 2));
    waitSeconds(0.2);
    EXPECT_EQ(afterStop, 1);
    EXPECT_FALSE(t.isActive());
}

TEST(Timer, ReentryDuringNestedWait)
{
    // The old control fired again while its handler waited; so does QvTimer,
    // and the handler can see it is nested.
    QvTimer t;
    t.setTag("Send_I");
    int calls = 0, maxDepth = 0, sawRunning = 0;
    QObject::connect(&t, &QvTimer::timeout, &t, [&] {
        ++calls;
        maxDepth = qMax(maxDepth, t.handlerDepth());
        if (t.handlerDepth() > 1) {
            ++sawRunning;
            return; // a guarded handler returns at once when nested
        }
        waitSeconds(0.3);
    });
    t.setInterval(20);
    ASSERT_TRUE(waitUntil([&] { return calls >= 5; }, 3));
    t.setInterval(0);
    waitSeconds(0.4);
    EXPECT_EQ(maxDepth, 2);
    EXPECT_GT(sawRunning, 0);
    EXPECT_EQ(t.tag(), "Send_I");

    // Not re-entrant: firings during the handler's wait are skipped, not queued.
    QvTimer u;
    u.setReentrant(false);
    int ucalls = 0, udepth = 0;
    QObject::connect(&u, &QvTimer::timeout, &u, [&] {
        ++ucalls;
        udepth = qMax(udepth, u.handlerDepth());
        EXPECT_TRUE(u.isRunningHandler());
        if (ucalls == 1)
            waitSeconds(0.3);
        else
            u.setInterval(0);
    });
    u.setInterval(20);
    ASSERT_TRUE(waitUntil([&] { return ucalls >= 2; }, 3));
    waitSeconds(0.2);
    EXPECT_EQ(udepth, 1);
    EXPECT_EQ(ucalls, 2);
    EXPECT_FALSE(u.isRunningHandler());
}
