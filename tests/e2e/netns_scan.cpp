// The LAN scan and the own address on a real network (netns_world.h): a
// scan over the whole default range finds the cafés' clients by the scan
// exchange, once each, also the host with a cable into each café; its
// cycle time is printed. A scanner on a host with no route sends nothing.
// The own address comes from the host's interface and follows its change
// between two runs.
// Needs root (network namespaces); skipped otherwise.
#include "netns_world.h"
#include "presence_common.h"

#include <cstdio>

using namespace netnstest;

namespace {

class NetnsScan : public NetnsTest {};

// IP counters of a host: the value of the named field of the "Ip:" lines.
qint64 ipCounter(const qvtest::NetNamespaces &net, const QString &host, const QString &field)
{
    QString out;
    if (!net.run(host, {QStringLiteral("cat"), QStringLiteral("/proc/net/snmp")}, &out))
        return -1;
    const QStringList lines = out.split(QLatin1Char('\n'));
    for (int i = 0; i + 1 < lines.size(); ++i)
        if (lines.at(i).startsWith(QLatin1String("Ip: ")) && lines.at(i + 1).startsWith(QLatin1String("Ip: "))) {
            const int k = int(lines.at(i).split(QLatin1Char(' ')).indexOf(field));
            return k > 0 ? lines.at(i + 1).split(QLatin1Char(' ')).value(k).toLongLong() : -1;
        }
    return -1;
}

} // namespace

TEST_F(NetnsScan, ScanOverTheWholeRangeFindsTheCafesClientsOnceEach)
{
    // Nobody reports to the site, so the site's list of users on line is
    // empty: whoever is found, the scan exchange found.
    auto scanning = [&] {
        auto inst = world->install({}, true);
        inst->editSettings([](qv::Settings &s) { s.statusReportSeconds = 3600; });
        return inst;
    };
    auto instA = scanning(), instB = scanning(), instC = scanning(), instD = scanning();
    auto b = logIn(QStringLiteral("a2"), *instB, kB, kStation1, true);
    auto c = logIn(QStringLiteral("b1"), *instC, kC, kStation2, true);
    auto d = logIn(QStringLiteral("dual"), *instD, kD, kStation1, true);
    ASSERT_FALSE(HasFailure());
    auto a = logIn(QStringLiteral("a1"), *instA, kA, kStation1, true);
    ASSERT_TRUE(a);
    DriverClient &da = a->driver();

    const double seconds = cycleSeconds(da, 900);
    std::printf("netns_scan_cycle_seconds: %.1f\n", seconds);
    ASSERT_GT(seconds, 0) << a->describe().toStdString();
    ASSERT_TRUE(da.click(QStringLiteral("Form1/Command9")));
    // The host with a cable into each café answered on both addresses:
    // its user is listed once.
    EXPECT_TRUE(qvtest::pollUntil([&] {
        da.click(QStringLiteral("Form1/Command9"));
        return presencetest::accountsShown(da) == QStringList({kB.account, kC.account, kD.account});
    }, 20)) << presencetest::accountsShown(da).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(world->sites.online().trimmed(), QString());
}

TEST_F(NetnsScan, ScannerWithoutARouteSendsNothing)
{
    // The island's host runs its own site and station on its own address.
    ASSERT_TRUE(world->startHome(QStringLiteral("lone"), kLone)) << world->servers.back()->output().toStdString();
    ASSERT_TRUE(world->startGateway(QStringLiteral("lone"), kLone)) << world->servers.back()->output().toStdString();
    auto inst = world->install({}, true, kLone);
    auto l = logIn(QStringLiteral("lone"), *inst, kL, kLone, true);
    ASSERT_TRUE(l);
    const qint64 sent = world->net.txPackets(QStringLiteral("lone"), QStringLiteral("island"));
    const qint64 noRoute = ipCounter(world->net, QStringLiteral("lone"), QStringLiteral("OutNoRoutes"));
    ASSERT_GE(sent, 0);
    ASSERT_GE(noRoute, 0);

    const double seconds = cycleSeconds(l->driver(), 600);
    std::printf("netns_scan_cycle_no_route_seconds: %.1f\n", seconds);
    ASSERT_GT(seconds, 0) << l->describe().toStdString();
    // Every address of 192.168.0.0/16 was tried and refused by the host
    // itself: not one packet left its only interface.
    EXPECT_GE(ipCounter(world->net, QStringLiteral("lone"), QStringLiteral("OutNoRoutes")) - noRoute, 60000);
    EXPECT_EQ(world->net.txPackets(QStringLiteral("lone"), QStringLiteral("island")), sent);
}

TEST_F(NetnsScan, OwnAddressComesFromTheInterfaceAndFollowsItsChange)
{
    auto inst = world->install();
    auto e = logIn(QStringLiteral("a3"), *inst, kE, kStation1);
    ASSERT_TRUE(e);
    EXPECT_TRUE(qvtest::pollUntil([&] { return world->sites.online().contains(kE.account + QStringLiteral("\t192.168.1.13\t")); }, 20))
        << world->sites.online().toStdString();
    e.reset();

    ASSERT_TRUE(world->net.changeAddress(QStringLiteral("a3"), QStringLiteral("cafe1"), QStringLiteral("192.168.1.43")));
    auto again = std::make_unique<ClientProcess>(inst->dir());
    again->setCommandPrefix(world->net.exec(QStringLiteral("a3")));
    ASSERT_TRUE(again->start()) << again->describe().toStdString();
    DriverClient &d = again->driver();
    ASSERT_TRUE(d.waitWindow(QStringLiteral("ALogin"), 30));
    EXPECT_EQ(d.text(QStringLiteral("ALogin/Combo1")), QStringLiteral("192.168.1.43"));
    EXPECT_FALSE(d.items(QStringLiteral("ALogin/Combo1")).contains(QStringLiteral("192.168.1.13")));
    ASSERT_TRUE(qvtest::logIn(d, kE, {kStation1}, &why)) << why.toStdString();
    EXPECT_TRUE(qvtest::pollUntil([&] { return world->sites.online().contains(kE.account + QStringLiteral("\t192.168.1.43\t")); }, 20))
        << world->sites.online().toStdString();
}
