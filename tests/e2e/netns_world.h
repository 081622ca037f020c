#pragma once
// Two cafés and the home site as hosts in network namespaces, for the
// end-to-end tests on a real network:
//   cafe1 192.168.1.0/24: clients a1-a3 (.11-.13), station st1 (.250)
//   cafe2 192.168.2.0/24: clients b1-b2 (.21-.22), station st2 (.250)
//   home  172.16.9.0/24:  the home site (.10)
//   dual: a client host with a cable into each café (.30 on both)
//   router: .1 on every subnet, forwarding between them
//   island 10.77.0.0/24: host lone alone, with no route anywhere; it runs
//   its own home site and station on its own address.
// Every server and client runs inside its host ("ip netns exec"); the
// test process itself only reads files and talks to the clients' drivers
// (Unix sockets). Installations use the system's ports and the default
// scan range; the own address comes from the host's interfaces.
#include "account_sites.h"
#include "netns.h"

#include <QElapsedTimer>

namespace netnstest {

using accounttest::say;
using accounttest::User;
using qvtest::ClientProcess;
using qvtest::DriverClient;

inline const QString kHome = QStringLiteral("172.16.9.10");
inline const QString kStation1 = QStringLiteral("192.168.1.250");
inline const QString kStation2 = QStringLiteral("192.168.2.250");
inline const QString kLone = QStringLiteral("10.77.0.5");

inline qvtest::NetTopology cafes()
{
    qvtest::NetTopology t;
    t.subnets = {{QStringLiteral("cafe1"), QStringLiteral("192.168.1.0/24")},
                 {QStringLiteral("cafe2"), QStringLiteral("192.168.2.0/24")},
                 {QStringLiteral("home"), QStringLiteral("172.16.9.0/24")},
                 {QStringLiteral("island"), QStringLiteral("10.77.0.0/24")}};
    const auto port = [&](const char *host, const char *subnet, const QString &address) {
        t.ports << qvtest::NetPort{QString::fromLatin1(host), QString::fromLatin1(subnet), address};
    };
    port("a1", "cafe1", QStringLiteral("192.168.1.11"));
    port("a2", "cafe1", QStringLiteral("192.168.1.12"));
    port("a3", "cafe1", QStringLiteral("192.168.1.13"));
    port("st1", "cafe1", kStation1);
    port("b1", "cafe2", QStringLiteral("192.168.2.21"));
    port("b2", "cafe2", QStringLiteral("192.168.2.22"));
    port("st2", "cafe2", kStation2);
    port("site", "home", kHome);
    port("dual", "cafe1", QStringLiteral("192.168.1.30"));
    port("dual", "cafe2", QStringLiteral("192.168.2.30"));
    port("router", "cafe1", QStringLiteral("192.168.1.1"));
    port("router", "cafe2", QStringLiteral("192.168.2.1"));
    port("router", "home", QStringLiteral("172.16.9.1"));
    port("lone", "island", kLone);
    t.routers = {QStringLiteral("router")};
    t.unrouted = {QStringLiteral("lone")};
    return t;
}

// The test's world: the namespaces, the home site's database (written by
// the site's admin command, a file) and the servers started in it.
class World {
public:
    World() : net(cafes()) {}

    // "" when the site and both stations run; else what failed.
    QString start(const QList<qvtest::LoginUser> &users)
    {
        if (!net.ok())
            return QStringLiteral("namespaces: ") + net.error();
        for (const qvtest::LoginUser &u : users)
            if (!sites.addUser(u.account, u.password, u.name))
                return QStringLiteral("add-user ") + u.account;
        const QList<accounttest::Station> stations{
            {QStringLiteral("S0001"), QStringLiteral("一号网吧"), kStation1, QStringLiteral("北京")},
            {QStringLiteral("S0002"), QStringLiteral("二号网吧"), kStation2, QStringLiteral("上海")},
            {QStringLiteral("S0003"), QStringLiteral("孤岛网吧"), kLone, QStringLiteral("海南")}};
        for (const accounttest::Station &s : stations)
            if (!sites.addStation(s))
                return QStringLiteral("add-station ") + s.account;
        if (!startHome(QStringLiteral("site"), kHome))
            return QStringLiteral("home site: ") + servers.back()->output();
        if (!startGateway(QStringLiteral("st1"), kStation1) || !startGateway(QStringLiteral("st2"), kStation2))
            return QStringLiteral("gateway: ") + servers.back()->output();
        return QString();
    }
    bool startHome(const QString &host, const QString &address)
    {
        servers.push_back(std::make_unique<accounttest::ServerProcess>());
        return servers.back()->start(accounttest::serverProgram(QStringLiteral("qelvara-homesite")),
                                     {QStringLiteral("--db"), sites.folder() + QStringLiteral("/site.db"),
                                      QStringLiteral("--hash-ops"), QStringLiteral("1"), QStringLiteral("--hash-memory"),
                                      QStringLiteral("8"), QStringLiteral("--listen"), address + QStringLiteral(":80")},
                                     net.exec(host));
    }
    bool startGateway(const QString &host, const QString &address)
    {
        servers.push_back(std::make_unique<accounttest::ServerProcess>());
        return servers.back()->start(accounttest::serverProgram(QStringLiteral("qelvara-gateway")),
                                     {QStringLiteral("--listen"), address + QStringLiteral(":8687"), QStringLiteral("--store"),
                                      sites.folder() + QStringLiteral("/gw-%1.sqlite").arg(host)},
                                     net.exec(host));
    }

    // An installation for a client whose own address comes from its host's
    // interfaces, home site and probe at `home`, the system's ports, the
    // default scan range (off unless `scan`), rows of its found-users list
    // {address, name, account, relay}.
    std::unique_ptr<qvtest::Installation> install(const QList<QStringList> &found = {}, bool scan = false,
                                                  const QString &home = kHome)
    {
        auto inst = std::make_unique<qvtest::Installation>(qvtest::InstallOptions{home, home, home, 80, QString()});
        if (!inst->ok())
            return inst;
        inst->editSettings([&](qv::Settings &s) {
            const qv::Settings d = qv::Settings::defaults();
            s.ownAddress.clear();
            s.ownGateway.clear();
            s.bindAddress.clear();
            s.scanRanges = d.scanRanges;
            s.gatewayPort = d.gatewayPort;
            s.peerPort = d.peerPort;
            s.scanPort = d.scanPort;
            s.scanEnabled = scan;
            s.statusReportSeconds = 0.5;
        });
        accounttest::addFoundUsers(*inst, found);
        return inst;
    }

    // Starts a client inside the host and logs the user in at the station;
    // nullptr (and *why) when a step failed. `autoAnswer`: boxes after the
    // log-in are answered at once (scan cycles report their end in one).
    std::unique_ptr<ClientProcess> logIn(const QString &host, qvtest::Installation &inst, const User &u,
                                         const QString &station, QString *why, bool autoAnswer = false)
    {
        auto c = std::make_unique<ClientProcess>(inst.dir());
        c->setCommandPrefix(net.exec(host));
        if (!c->start()) {
            *why = QStringLiteral("client did not start: ") + c->describe();
            return nullptr;
        }
        if (!c->driver().waitWindow(QStringLiteral("ALogin"), 30)) {
            *why = QStringLiteral("no log-in window: ") + c->describe();
            return nullptr;
        }
        qvtest::LoginOptions o{station};
        o.autoAnswerAfter = autoAnswer;
        if (!qvtest::logIn(c->driver(), u, o, why)) {
            *why += QStringLiteral("\n") + c->describe();
            return nullptr;
        }
        return c;
    }

    // Declared first: destroyed last, after every process inside is gone.
    qvtest::NetNamespaces net;
    accounttest::Sites sites;
    std::vector<std::unique_ptr<accounttest::ServerProcess>> servers;
};

// Users of the tests: A, B, E in the first café, C in the second, D on
// the host with two cables, L on the island.
inline const User kA{{QStringLiteral("N1001"), QStringLiteral("pwa"), QStringLiteral("甲")}, QStringLiteral("192.168.1.11")};
inline const User kB{{QStringLiteral("N1002"), QStringLiteral("pwb"), QStringLiteral("乙")}, QStringLiteral("192.168.1.12")};
inline const User kC{{QStringLiteral("N1003"), QStringLiteral("pwc"), QStringLiteral("丙")}, QStringLiteral("192.168.2.21")};
inline const User kD{{QStringLiteral("N1004"), QStringLiteral("pwd"), QStringLiteral("丁")}, QStringLiteral("192.168.1.30")};
inline const User kE{{QStringLiteral("N1005"), QStringLiteral("pwe"), QStringLiteral("戊")}, QStringLiteral("192.168.1.13")};
inline const User kL{{QStringLiteral("N1006"), QStringLiteral("pwl"), QStringLiteral("孤")}, kLone};

// The skip line of every namespace test on a machine where they cannot run.
#define QV_NETNS_REQUIRED()                                                                  \
    do {                                                                                     \
        const QString why_ = qvtest::NetNamespaces::unavailable();                           \
        if (!why_.isEmpty())                                                                 \
            GTEST_SKIP() << why_.toStdString();                                              \
    } while (0)

class NetnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QV_NETNS_REQUIRED();
        world = std::make_unique<World>();
        const QString failed = world->start({kA, kB, kC, kD, kE, kL});
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }

    std::unique_ptr<ClientProcess> logIn(const QString &host, qvtest::Installation &inst, const User &u,
                                         const QString &station, bool autoAnswer = false)
    {
        QString why;
        auto c = world->logIn(host, inst, u, station, &why, autoAnswer);
        EXPECT_TRUE(c) << u.account.toStdString() << ": " << why.toStdString();
        return c;
    }

    static void fastTransfers(qvtest::Installation &inst)
    {
        inst.editSettings([](qv::Settings &s) {
            s.transferOfferWaitSeconds = 20;
            s.transferAckWaitSeconds = 4;
            s.transferReceiveIdleSeconds = 2;
            s.transferReceiveCheckSeconds = 1;
        });
    }


    // Seconds from now until the client's scan reports the end of a cycle
    // ("本段IP已查完了！", answered by itself), or -1.
    static double cycleSeconds(DriverClient &d, double limit)
    {
        QElapsedTimer t;
        t.start();
        const bool done = qvtest::pollUntil([&] {
            for (const qvtest::BoxInfo &b : d.boxHistory())
                if (b.text.contains(QStringLiteral("本段IP已查完了")))
                    return true;
            return false;
        }, limit, 0.5);
        return done ? t.elapsed() / 1000.0 : -1;
    }

    std::unique_ptr<World> world;
    QString why;
};

} // namespace netnstest
