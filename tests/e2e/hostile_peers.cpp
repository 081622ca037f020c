// Real client processes against hostile peers on raw loopback sockets.
// At its log-in window (it takes direct chats from then on): thousands of
// connections opened and dropped, a 16 MB message without a suffix, a forged
// lock notice, a text-file push aimed outside its folder, and a peer that
// holds every chat socket while a further caller gets "88". Logged in with a
// real partner chatting directly: ten thousand connections each on the chat
// and the scan port, garbage and huge scan records, and a forged record of
// its own account, while the chat goes on both ways. The client stays up,
// answers its driver, writes nothing outside its folder and keeps its memory
// bounded (its RSS is printed before and after).
#include "account_sites.h"
#include "client_process.h"
#include "driver_client.h"

#include "platform/gbk.h"
#include "platform/settings.h"
#include "protocol/presence_record.h"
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

// Under AddressSanitizer freed memory is held back in quarantine, so RSS
// says nothing about what the client keeps: the bound is checked in the
// normal build, the figures are printed in both.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRssMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kRssMeaningful = false;
#else
constexpr bool kRssMeaningful = true;
#endif
#else
constexpr bool kRssMeaningful = true;
#endif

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

// A connection from one of the peers 127.0.15.10-189 (chosen by n).
std::unique_ptr<QTcpSocket> dial(int from, const QString &host = kClient, quint16 port = kChatPort)
{
    auto s = std::make_unique<QTcpSocket>();
    s->bind(QHostAddress(QStringLiteral("127.0.15.%1").arg(10 + from % 180)), 0);
    s->connectToHost(QHostAddress(host), port);
    return s;
}

// count connections opened at once to host:port, then dropped.
void openAndDrop(const QString &host, quint16 port, int count)
{
    std::vector<std::unique_ptr<QTcpSocket>> socks;
    for (int i = 0; i < count; ++i)
        socks.push_back(dial(i, host, port));
    waitUntil([&] {
        return std::all_of(socks.begin(), socks.end(), [](const auto &s) {
            return s->state() == QAbstractSocket::ConnectedState || s->state() == QAbstractSocket::UnconnectedState;
        });
    }, 20);
    for (auto &s : socks)
        s->abort();
}

void raiseFileLimit()
{
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

bool connected(QTcpSocket *s)
{
    return waitUntil([s] { return s->state() == QAbstractSocket::ConnectedState || s->state() == QAbstractSocket::UnconnectedState; }, 10)
        && s->state() == QAbstractSocket::ConnectedState;
}

} // namespace

TEST(HostilePeers, ClientSurvivesAndStaysBounded)
{
    raiseFileLimit();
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
    for (int wave = 0; wave < 20; ++wave)
        openAndDrop(kClient, kChatPort, 500);

    // A 16 MB message without a suffix, a forged lock notice and a push aimed
    // outside the folder, each from a peer that is not the gateway.
    {
        auto big = dial(1);
        ASSERT_TRUE(connected(big.get()));
        const QByteArray head = "QV!01!!!ZZ999127.0.15.11;x:(s)";
        big->write(head + QByteArray(16 * 1024 * 1024, 'A'));
        waitUntil([&] { return big->bytesToWrite() == 0 || big->state() != QAbstractSocket::ConnectedState; }, 60);
        // The lock notice is followed by a list request, which the client
        // answers by closing the connection: once closed, the notice before
        // it has been dealt with, and an honoured one would have shown its box.
        auto lock = dial(2);
        ASSERT_TRUE(connected(lock.get()));
        lock->write("SYSTEM-LOCK-!!!1C_N");
        EXPECT_TRUE(waitUntil([&] { return lock->state() == QAbstractSocket::UnconnectedState; }, 10))
            << "the client never read the forged lock notice";
        for (const BoxInfo &b : d.boxHistory())
            EXPECT_FALSE(b.text.contains(QStringLiteral("锁住"))) << "a forged lock was honoured: " << b.text.toStdString();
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
    if (kRssMeaningful)
        EXPECT_LT(rssAfter, rssBefore + 64 * 1024);
}

namespace {

const QString kGateway = QStringLiteral("127.0.15.202");
const QString kVictimIp = QStringLiteral("127.0.15.2");
const QString kFriendIp = QStringLiteral("127.0.15.3");
const qvtest::LoginUser kVictim{QStringLiteral("H1001"), QStringLiteral("pwh"), QStringLiteral("守望")};
const qvtest::LoginUser kFriend{QStringLiteral("H1002"), QStringLiteral("pwf"), QStringLiteral("朋友")};
const quint16 kScanPort = 5909;

bool say(DriverClient &d, const QString &text)
{
    return d.setText(QStringLiteral("Form1/T_Send"), text) && d.key(QStringLiteral("Form1/T_Send"), QStringLiteral("Enter"));
}

} // namespace

TEST(HostilePeers, LoggedInClientKeepsChattingWhileFlooded)
{
    raiseFileLimit();
    accounttest::Sites sites;
    ASSERT_TRUE(sites.addUser(kVictim.account, kVictim.password, kVictim.name));
    ASSERT_TRUE(sites.addUser(kFriend.account, kFriend.password, kFriend.name));
    ASSERT_TRUE(sites.addStation({QStringLiteral("S1501"), QStringLiteral("守望网吧"), kGateway, QStringLiteral("北京")}));
    ASSERT_TRUE(sites.startHome()) << sites.home.output().toStdString();
    ASSERT_TRUE(sites.startGateway(kGateway)) << sites.gateways.back()->output().toStdString();
    // The victim scans (and so listens on the scan port) a range where
    // nobody answers; the friend reaches it directly from its found list.
    auto instA = accounttest::install(sites, kVictimIp);
    ASSERT_TRUE(instA->ok()) << instA->error().toStdString();
    ASSERT_TRUE(instA->editSettings([](qv::Settings &s) {
        s.scanEnabled = true;
        s.scanPort = kScanPort;
        s.scanRanges = {QStringLiteral("127.0.15.250")};
        s.scanBatchWaitSeconds = 1;
        s.scanCyclePauseSeconds = 2;
    }));
    auto instB = accounttest::install(sites, kFriendIp);
    ASSERT_TRUE(instB->ok()) << instB->error().toStdString();
    ASSERT_TRUE(accounttest::addFoundUsers(*instB, {{kVictimIp, kVictim.name, kVictim.account, QString()}}));
    QString why;
    qvtest::LoginOptions options{kGateway};
    options.autoAnswerAfter = true;
    auto a = qvtest::startLoggedIn(instA->dir(), kVictim, options, &why);
    ASSERT_TRUE(a) << why.toStdString();
    auto b = qvtest::startLoggedIn(instB->dir(), kFriend, options, &why);
    ASSERT_TRUE(b) << why.toStdString();
    DriverClient &da = a->driver();
    DriverClient &db = b->driver();

    ASSERT_TRUE(db.click(QStringLiteral("Form1/Command9")));
    ASSERT_TRUE(qvtest::pollUntil([&] { return accounttest::gridRow(db, kVictim.account) >= 0; }, 15));
    ASSERT_TRUE(db.chooseRow(QStringLiteral("Form1/GLIST1"), accounttest::gridRow(db, kVictim.account)));
    ASSERT_TRUE(db.waitVisible(QStringLiteral("Form2"))) << db.lastError().toStdString();
    ASSERT_TRUE(db.click(QStringLiteral("Form2/Command1")));
    ASSERT_TRUE(da.waitContains(QStringLiteral("Form1/T_t[0]"), QStringLiteral("你好！"), 20)) << a->describe().toStdString();
    ASSERT_TRUE(waitUntil([&] {
        auto s = dial(0, kVictimIp, kScanPort);
        return connected(s.get());
    }, 30)) << "no scan listener";

    // One line each way; both must arrive.
    auto exchange = [&](const QString &tag) {
        const QString fromFriend = QStringLiteral("问") + tag, fromVictim = QStringLiteral("答") + tag;
        EXPECT_TRUE(say(db, fromFriend));
        EXPECT_TRUE(da.waitContains(QStringLiteral("Form1/T_t[0]"), fromFriend, 15)) << tag.toStdString();
        EXPECT_TRUE(say(da, fromVictim));
        EXPECT_TRUE(db.waitContains(QStringLiteral("Form1/T_t[0]"), fromVictim, 15)) << tag.toStdString();
    };
    exchange(QStringLiteral("开始"));
    const qint64 rssBefore = rssKiB(a->pid());

    // Ten thousand connections on each port, 500 held open on each while
    // the partners talk, then dropped.
    for (int wave = 0; wave < 20; ++wave) {
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 500; ++i) {
            held.push_back(dial(i, kVictimIp, kChatPort));
            held.push_back(dial(i, kVictimIp, kScanPort));
        }
        waitUntil([&] {
            return std::all_of(held.begin(), held.end(), [](const auto &s) {
                return s->state() == QAbstractSocket::ConnectedState || s->state() == QAbstractSocket::UnconnectedState;
            });
        }, 20);
        if (wave % 5 == 0)
            exchange(QString::number(wave));
        for (auto &s : held)
            s->abort();
    }

    // Scan records: garbage lines, a name far too long, this account's own
    // record from another address, and 16 MB without a line feed.
    {
        auto junk = dial(5, kVictimIp, kScanPort);
        ASSERT_TRUE(connected(junk.get()));
        QByteArray garbage;
        for (int i = 0; i < 2000; ++i)
            garbage += QByteArray::number(i * 7919) + "!\xff\xfe'\"*^{[" + QByteArray(i % 50, '\x1c') + "\n";
        junk->write(garbage);
        junk->write(qv::toGbk(qv::buildScanRecord({QStringLiteral("127.0.16.9"), 0, 1, 0, QString(4000, u'名'),
                                                   QStringLiteral("X9999"), QString()})));
        junk->write(qv::toGbk(qv::buildScanRecord({QStringLiteral("127.0.15.99"), 0, 1, 0, QStringLiteral("冒名"),
                                                   kVictim.account, QString()})));
        auto huge = dial(6, kVictimIp, kScanPort);
        ASSERT_TRUE(connected(huge.get()));
        huge->write(QByteArray(16 * 1024 * 1024, 'Z'));
        waitUntil([&] { return huge->bytesToWrite() == 0 || huge->state() != QAbstractSocket::ConnectedState; }, 60);
        waitUntil([&] { return junk->bytesToWrite() == 0 || junk->state() != QAbstractSocket::ConnectedState; }, 20);
        waitSeconds(1);
    }
    exchange(QStringLiteral("最后"));

    const qint64 rssAfter = rssKiB(a->pid());
    std::printf("logged-in client RSS before %lld KiB, after %lld KiB\n", static_cast<long long>(rssBefore),
                static_cast<long long>(rssAfter));
    EXPECT_TRUE(a->running()) << a->describe().toStdString();
    EXPECT_TRUE(da.visible(QStringLiteral("Form1"))) << da.lastError().toStdString();
    for (const qvtest::BoxInfo &box : da.boxHistory())
        EXPECT_FALSE(box.text.contains(QStringLiteral("出错"))) << box.text.toStdString();
    if (kRssMeaningful)
        EXPECT_LT(rssAfter, rssBefore + 64 * 1024);
}
