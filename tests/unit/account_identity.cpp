// The interface listing parser of the identity probe (both listing layouts),
// the choice of entry 0 and the probe with the own-address override.
#include "client/session.h"
#include "account/identity.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "client/state.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qv;

namespace {

// Windows 98 layout: exact 29-character leaders, value from character 30.
QString win98(const QList<InterfaceEntry> &adapters)
{
    // The Windows 98 leaders are exactly 29 characters wide, which the parser relies on; the 2000
    // layout's longer leaders are not accepted here.
    QString t = QStringLiteral("\r\nWindows 98 IP Configuration\r\n\r\n");
    int n = 0;
    for (const InterfaceEntry &a : adapters) {
        // The adapter header carries a running number starting at 0.
        t += QStringLiteral("%1 Ethernet adapter :\r\n\r\n").arg(n++);
        t += QStringLiteral("        IP Address. . . . . . . . . : ") + a.address + QStringLiteral("\r\n");
        t += QStringLiteral("        Subnet Mask . . . . . . . . : 255.255.255.0\r\n");
        // A missing gateway leaves nothing after the leader.
        t += QStringLiteral("        Default Gateway . . . . . . : ") + a.gateway + QStringLiteral("\r\n\r\n");
    }
    return t;
}

// count includes entry 0, the chosen copy: two adapters found give count 3, entries 0..2.
struct Result {
    QStringList ips;        // entries 0 .. count-1
    QStringList gateways;
    int count;
    QString layout;
};

// Each call starts from fresh tables unless the caller passes some in.
Result parse(const QString &listing, IdentityTables t = {})
{
    parseIdentityListing(listing, t);
    chooseEntryZero(t);
    Result r{{}, {}, t.count, t.layout};
    for (int i = 0; i < t.count; ++i) {
        r.ips << t.ips[i];
        r.gateways << t.gateways[i];
    }
    return r;
}

InterfaceEntry A(const char *ip, const char *gw = "")
{
    return {QString::fromLatin1(ip), QStringLiteral("255.255.255.0"), QString::fromLatin1(gw)};
}

} // namespace

TEST(IdentityParser, EdgeCasesInBothLayouts)
{
    struct Case {
        const char *name;
        QList<InterfaceEntry> adapters;
        QStringList ips;       // expected entries 0..count-1
        QStringList gateways;
    } cases[] = {
        {"second adapter has a gateway: it becomes entry 0",
         {A("192.168.5.2"), A("192.168.1.5", "192.168.1.1")},
         {"192.168.1.5", "192.168.5.2", "192.168.1.5"},
         {"192.168.1.1", "", "192.168.1.1"}},
        {"own gateway wins over an earlier adapter with a gateway",
         {A("10.0.0.5", "10.0.0.1"), A("192.168.0.1", "192.168.0.1")},
         {"192.168.0.1", "10.0.0.5", "192.168.0.1"},
         {"192.168.0.1", "10.0.0.1", "192.168.0.1"}},
        {"a disconnected adapter takes no entry",
         {A("0.0.0.0"), A("192.168.3.4", "192.168.3.1")},
         {"192.168.3.4", "192.168.3.4"},
         {"192.168.3.1", "192.168.3.1"}},
        {"no gateway anywhere: adapter 1",
         {A("192.168.7.7"), A("192.168.8.8")},
         {"192.168.7.7", "192.168.7.7", "192.168.8.8"},
         {"", "", ""}},
        {"nothing found", {}, {"0.0.0.0"}, {""}},
    };
    for (const Case &c : cases) {
        for (bool layout2000 : {false, true}) {
            const Result r = parse(layout2000 ? win2000Listing(c.adapters) : win98(c.adapters));
            EXPECT_EQ(r.ips, c.ips) << c.name << (layout2000 ? " (2000)" : " (98)");
            EXPECT_EQ(r.gateways, c.gateways) << c.name << (layout2000 ? " (2000)" : " (98)");
            EXPECT_EQ(r.layout, layout2000 ? QStringLiteral("win2000") : QString());
        }
    }
}

TEST(IdentityParser, TenAdaptersCapTheCountAtNine)
{
    QList<InterfaceEntry> adapters;
    for (int i = 1; i <= 10; ++i)
        adapters << InterfaceEntry{QStringLiteral("192.168.%1.2").arg(i), QStringLiteral("255.255.255.0"),
                                   i == 10 ? QStringLiteral("192.168.10.1") : QString()};
    IdentityTables t;
    parseIdentityListing(win2000Listing(adapters), t);
    // Ten adapters still give count 9: entries 1..8, plus entry 9, which the tenth adapter
    // overwrites after the ninth.
    EXPECT_EQ(t.count, 9);
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(t.ips[i], QStringLiteral("192.168.%1.2").arg(i));
    // The ninth and tenth land in entry 9; it can still be chosen.
    EXPECT_EQ(t.ips[9], QStringLiteral("192.168.10.2"));
    chooseEntryZero(t);
    // Only the tenth adapter has a gateway, so entry 0 comes from slot 9.
    EXPECT_EQ(t.ips[0], QStringLiteral("192.168.10.2"));
    EXPECT_EQ(t.gateways[0], QStringLiteral("192.168.10.1"));
}

TEST(IdentityParser, Windows98LeadersAreExact)
{
    // A longer dotted leader (the Windows 2000 one) without the banner is not
    // an address line in the Windows 98 layout: the probe finds nothing.
    const QString listing = QStringLiteral("Windows XP?\r\n        IP Address. . . . . . . . . . . . : 192.168.1.5\r\n"
                                           "        Subnet Mask . . . . . . . . . . . : 255.255.255.0\r\n"
                                           "        Default Gateway . . . . . . . . . : 192.168.1.1\r\n");
    IdentityTables t;
    parseIdentityListing(listing, t);
    chooseEntryZero(t);
    EXPECT_EQ(t.count, 1);
    // Count 1 means nothing was found, so entry 0 stays unusable.
    EXPECT_FALSE(identityUsable(t));

    // Windows 98: the gateway must be the second non-empty item after the address.
    const QString noGateway = QStringLiteral("        IP Address. . . . . . . . . : 192.168.1.5\r\n"
                                             "        Subnet Mask . . . . . . . . : 255.255.255.0\r\n"
                                             "        Something else\r\n");
    IdentityTables t2;
    t2.gateways[1] = QStringLiteral("stale");
    parseIdentityListing(noGateway, t2);
    EXPECT_EQ(t2.ips[1], QStringLiteral("192.168.1.5"));
    // The stale gateway in slot 1 is cleared, because "Something else" is not the gateway line.
    EXPECT_EQ(t2.gateways[1], QString());
}

TEST(IdentityParser, LayoutFlagStaysOnceSeen)
{
    IdentityTables t;
    parseIdentityListing(win2000Listing({A("192.168.1.5", "192.168.1.1")}), t);
    ASSERT_EQ(t.layout, QStringLiteral("win2000"));
    // A later listing without the banner is still read in the 2000 layout.
    const QString noBanner = win2000Listing({A("192.168.2.5", "192.168.2.1")}).replace(QStringLiteral("Windows 2000"),
                                                                                       QStringLiteral("Linux"));
    parseIdentityListing(noBanner, t);
    // The layout flag persists in the tables, so this listing is read in the 2000 layout even
    // though it has no banner.
    EXPECT_EQ(t.layout, QStringLiteral("win2000"));
    // A new parse fills from entry 1 again.
    EXPECT_EQ(t.ips[1], QStringLiteral("192.168.2.5"));
}

TEST(IdentityParser, StaleHigherEntriesAreKeptButNeverChosen)
{
    IdentityTables t;
    parseIdentityListing(
        win2000Listing({A("192.168.1.5"), A("192.168.2.5", "192.168.2.1"), A("192.168.3.5", "192.168.3.1")}), t);
    chooseEntryZero(t);
    ASSERT_EQ(t.ips[0], QStringLiteral("192.168.2.5"));
    // A second probe finds one adapter without gateway: entries 2 and 3 stay
    // in the tables, and entry 2 (at the new count, with its old gateway)
    // cannot become the own address.
    t.ips[0] = QStringLiteral("0.0.0.0");
    parseIdentityListing(win2000Listing({A("192.168.9.9")}), t);
    chooseEntryZero(t);
    EXPECT_EQ(t.count, 2);
    EXPECT_EQ(t.ips[3], QStringLiteral("192.168.3.5"));
    EXPECT_EQ(t.ips[0], QStringLiteral("192.168.9.9"));
    EXPECT_EQ(t.gateways[0], QString());
}

TEST(IdentityParser, UsableAddress)
{
    for (const char *bad : {"0.0.0.0", "127.0.0.1", ""}) {
        IdentityTables t;
        t.ips[0] = QString::fromLatin1(bad);
        EXPECT_FALSE(identityUsable(t)) << bad;
    }
    IdentityTables t;
    // Only the exact loopback address is refused; another 127.x address is accepted.
    t.ips[0] = QStringLiteral("127.0.0.5");
    EXPECT_TRUE(identityUsable(t));
}

TEST(IdentityRoutes, DefaultGatewaysPerInterface)
{
    // This is the route table in the Linux /proc/net/route layout. Addresses are little-endian
    // hex, so 0101A8C0 reads as 192.168.1.1. Flag 0003 has the gateway bit set, and 0001 does not.
    const QString route = QStringLiteral(
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
        "eth1\t00000000\t0100000A\t0001\t0\t0\t100\t00000000\t0\t0\t0\n"   // no gateway flag
        "eth2\t00000000\t0102000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth2\t00000000\t0202000A\t0003\t0\t0\t200\t00000000\t0\t0\t0\n");
    const auto gws = defaultGateways(route);
    // eth1 is dropped because its default route lacks the gateway flag, and eth2's two default
    // routes yield a single pair.
    ASSERT_EQ(gws.size(), 2);
    EXPECT_EQ(gws.at(0).first, QStringLiteral("eth0"));
    EXPECT_EQ(gws.at(0).second, QStringLiteral("192.168.1.1"));
    EXPECT_EQ(gws.at(1).first, QStringLiteral("eth2"));
    // The kept eth2 route is the metric-100 one, which is both the first listed and the lowest
    // metric.
    EXPECT_EQ(gws.at(1).second, QStringLiteral("10.0.2.1"));
}

TEST(IdentityProbe, OverrideReportsThePairAndWritesMyipfile)
{
    QTemporaryDir dir;
    setInstallFolder(dir.path());
    QStringList boxes;
    // The presenter records each box text and returns its default answer, so no dialog waits for a
    // user.
    setBoxPresenter([&](const BoxRequest &r) {
        boxes << r.text;
        return r.defaultAnswer;
    });
    ClientSession session;
    settings().ownAddress = QStringLiteral("127.0.0.7");
    settings().ownGateway = QStringLiteral("127.0.0.1");
    probeIdentity(session);
    // The override fills entry 0 and entry 1, giving count 2, and sets the 2000 layout without
    // running a real probe.
    EXPECT_EQ(session.localIps[0], QStringLiteral("127.0.0.7"));
    EXPECT_EQ(session.gateways[0], QStringLiteral("127.0.0.1"));
    EXPECT_EQ(session.localIps[1], QStringLiteral("127.0.0.7"));
    EXPECT_EQ(session.ipCount, 2);
    EXPECT_EQ(session.ipLayout, QStringLiteral("win2000"));
    EXPECT_TRUE(boxes.isEmpty());
    QFile f(installPath(QStringLiteral("Myipfile")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The override is written to Myipfile in the install folder in the 2000 layout, with its
    // longer leader.
    EXPECT_TRUE(f.readAll().contains("IP Address. . . . . . . . . . . . : 127.0.0.7\r\n"));

    // Loopback 127.0.0.1 is no usable identity.
    settings().ownAddress = QStringLiteral("127.0.0.1");
    settings().ownGateway.clear();
    probeIdentity(session);
    // A refused address raises exactly one box; nothing else is shown.
    EXPECT_EQ(boxes, QStringList{QStringLiteral("网络配置不正确或TCP/IP协议未安装好！")});
    // The settings and the box presenter are shared by the whole process, so they are reset to
    // keep later tests unaffected.
    settings() = Settings::defaults();
    setBoxPresenter({});
}
