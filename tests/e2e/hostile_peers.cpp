// A real client process at its log-in window (it takes direct chats from
// then on) against hostile peers on raw loopback sockets: thousands of
// connections opened and dropped, a 16 MB message without a suffix, a forged
// lock notice, a text-file push aimed outside its folder, and a peer that
// holds every chat socket while a further caller gets "88". The client stays
// up, answers its driver, writes nothing outside its folder and keeps its
// memory bounded (its RSS is printed before and after).
#include "client_process.h"
#include "driver_client.h"

#include "platform/settings.h"
#include "platform/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <sys/resource.h>
#include <vector>

using namespace qvtest;
using qv::waitSeconds;
using qv::waitUntil;

namespace {

const QString kClient = QStringLiteral("127.0.15.1");
const QString kProbe = QStringLiteral("127.0.15.201");
const quint16 kChatPort = 8686;

qint64 rssKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

std::unique_ptr<QTcpSocket> dial(int from)
{
    auto s = std::make_unique<QTcpSocket>();
    s->bind(QHostAddress(QStringLiteral("127.0.15.%1").arg(10 + from % 180)), 0);
    s->connectToHost(QHostAddress(kClient), kChatPort);
    return s;
}

bool connected(QTcpSocket *s)
{
    return waitUntil([s] { return s->state() == QAbstractSocket::ConnectedState || s->state() == QAbstractSocket::UnconnectedState; }, 10)
        && s->state() == QAbstractSocket::ConnectedState;
}

} // namespace

TEST(HostilePeers, ClientSurvivesAndStaysBounded)
{
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    const int probePort = freePort(kProbe);
    ASSERT_GT(probePort, 0);
    InstallOptions o;
    o.loopback = kClient;
    o.home = kProbe;
    o.probe = kProbe;
    o.homePort = probePort;
    Installation inst(o);
    ASSERT_TRUE(inst.ok()) << inst.error().toStdString();
    ASSERT_TRUE(inst.editSettings([](qv::Settings &s) { s.scanEnabled = false; }));
    ProbeHost probe;
    ASSERT_TRUE(probe.listen(kProbe, probePort));
    ClientProcess client(inst.dir());
    ASSERT_TRUE(client.start()) << client.describe().toStdString();
    DriverClient &d = client.driver();
    ASSERT_TRUE(d.waitWindow(QStringLiteral("ALogin"), 60)) << client.describe().toStdString();
    {
        auto s = dial(0);
        ASSERT_TRUE(connected(s.get())) << "the client takes no direct chats";
    }
    const qint64 rssBefore = rssKiB(client.pid());

    // Ten thousand connections opened and dropped, in waves.
    for (int wave = 0; wave < 20; ++wave) {
        std::vector<std::unique_ptr<QTcpSocket>> socks;
        for (int i = 0; i < 500; ++i)
            socks.push_back(dial(i));
        waitUntil([&] {
            return std::all_of(socks.begin(), socks.end(), [](const auto &s) {
                return s->state() == QAbstractSocket::ConnectedState || s->state() == QAbstractSocket::UnconnectedState;
            });
        }, 20);
        for (auto &s : socks)
            s->abort();
    }

    // A 16 MB message without a suffix, a forged lock notice and a push aimed
    // outside the folder, each from a peer that is not the gateway.
    {
        auto big = dial(1);
        ASSERT_TRUE(connected(big.get()));
        const QByteArray head = "QV!01!!!ZZ999127.0.15.11;x:(s)";
        big->write(head + QByteArray(16 * 1024 * 1024, 'A'));
        waitUntil([&] { return big->bytesToWrite() == 0 || big->state() != QAbstractSocket::ConnectedState; }, 60);
        auto lock = dial(2);
        ASSERT_TRUE(connected(lock.get()));
        lock->write("SYSTEM-LOCK-!!!1");
        auto push = dial(3);
        ASSERT_TRUE(connected(push.get()));
        push->write("[TF{../../hostile-push.txt");
        waitSeconds(0.3);
        push->write("[TF+written from outside");
        waitSeconds(0.3);
        push->write("[TF}");
        waitSeconds(1);
    }
    EXPECT_EQ(client.running(), true) << client.describe().toStdString();
    EXPECT_TRUE(d.visible(QStringLiteral("ALogin"))) << d.lastError().toStdString();
    QDir up(inst.dir());
    up.cdUp();
    EXPECT_FALSE(QFileInfo::exists(up.filePath(QStringLiteral("hostile-push.txt"))));
    up.cdUp();
    EXPECT_FALSE(QFileInfo::exists(up.filePath(QStringLiteral("hostile-push.txt"))));

    // A slow-loris peer holds every chat socket; the next caller hears "88".
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 25; ++i) {
        held.push_back(dial(10 + i));
        ASSERT_TRUE(connected(held.back().get())) << i;
        waitSeconds(0.05);
    }
    auto late = dial(40);
    ASSERT_TRUE(connected(late.get()));
    QByteArray answer;
    EXPECT_TRUE(waitUntil([&] {
        answer += late->readAll();
        return answer.contains("88");
    }, 10)) << answer.constData();
    held.clear();

    waitSeconds(1);
    const qint64 rssAfter = rssKiB(client.pid());
    std::printf("client RSS before %lld KiB, after %lld KiB\n", static_cast<long long>(rssBefore),
                static_cast<long long>(rssAfter));
    EXPECT_TRUE(client.running()) << client.describe().toStdString();
    EXPECT_TRUE(d.visible(QStringLiteral("ALogin"))) << d.lastError().toStdString();
    // Bounded: the 16 MB message was not kept, nor anything per connection.
    EXPECT_LT(rssAfter, rssBefore + 64 * 1024);
}
