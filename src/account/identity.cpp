#include "account/identity.h"

#include "client/session.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/text.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtEndian>
#include <cstring>

namespace qv {

const char *const kIpFileName = "Myipfile";

QString identityWarningText()
{
    return QStringLiteral("网络配置不正确或TCP/IP协议未安装好！");
}

namespace {
const QString kZeroAddress = QStringLiteral("0.0.0.0");
const QString kWin98Address = QStringLiteral("IP Address. . . . . . . . . :");
const QString kWin98Gateway = QStringLiteral("Default Gateway . . . . . . :");
constexpr int kMaxCount = 9;

QString afterColon(const QString &item)
{
    const int colon = int(item.indexOf(QLatin1Char(':')));
    return colon < 0 ? QString() : trimBlanks(item.mid(colon + 1));
}

bool isEmptyOrZero(const QString &address)
{
    return address.isEmpty() || address == kZeroAddress;
}

void choose(IdentityTables &t, int i)
{
    t.ips[0] = t.ips[i];
    t.gateways[0] = t.gateways[i];
}
} // namespace

QList<QPair<QString, QString>> defaultGateways(const QString &routeText)
{
    // Iface Destination Gateway Flags ...; addresses in host byte order hex.
    QList<QPair<QString, QString>> out;
    const QStringList lines = readLines(routeText);
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList f = lines.at(i).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // Only rows with at least four fields and destination 00000000, the default route, are
        // read.
        if (f.size() < 4 || f.at(1) != QLatin1String("00000000"))
            continue;
        bool okGw = false, okFlags = false;
        const quint32 gw = f.at(2).toUInt(&okGw, 16);
        const uint flags = f.at(3).toUInt(&okFlags, 16);
        const uint kRouteUp = 0x1, kRouteGateway = 0x2;
        if (!okGw || !okFlags || (flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway))
            continue;
        bool known = false;
        for (const auto &p : out)
            known = known || p.first == f.at(0);
        if (known)
            continue;
        // The kernel prints the address's bytes (network order) as a host-order number.
        uchar bytes[4];
        // On a little-endian host the field "0101A8C0" parses to 0x0101A8C0, memcpy yields bytes
        // C0 A8 01 01, and reading them big-endian gives 192.168.1.1.
        std::memcpy(bytes, &gw, 4);
        out << qMakePair(f.at(0), QHostAddress(qFromBigEndian<quint32>(bytes)).toString());
    }
    return out;
}

QList<InterfaceEntry> systemInterfaces()
{
    QString routeText;
    QFile route(QStringLiteral("/proc/net/route"));
    if (route.open(QIODevice::ReadOnly))
        routeText = QString::fromLatin1(route.readAll());
    const QList<QPair<QString, QString>> gateways = defaultGateways(routeText);

    QList<InterfaceEntry> out;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : all) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        QString gateway;
        for (const auto &p : gateways)
            if (p.first == iface.name())
                gateway = p.second;
        for (const QNetworkAddressEntry &e : iface.addressEntries()) {
            // Each IPv4 non-loopback address becomes its own entry with the interface's gateway,
            // so an interface with two addresses gives two entries.
            if (e.ip().protocol() != QAbstractSocket::IPv4Protocol || e.ip().isLoopback())
                continue;
            out << InterfaceEntry{e.ip().toString(), e.netmask().toString(), gateway};
        }
    }
    return out;
}

QString win2000Listing(const QList<InterfaceEntry> &adapters)
{
    QStringList lines;
    lines << QString() << QStringLiteral("Windows 2000 IP Configuration") << QString();
    int n = 0;
    for (const InterfaceEntry &a : adapters) {
        lines << QStringLiteral("Ethernet adapter Local Area Connection %1:").arg(++n) << QString();
        lines << QStringLiteral("        Connection-specific DNS Suffix  . : ");
        // Keep IP Address, Subnet Mask and Default Gateway in this order, because the parser skips
        // one item after the address and reads the next as the gateway.
        lines << QStringLiteral("        IP Address. . . . . . . . . . . . : ") + a.address;
        lines << QStringLiteral("        Subnet Mask . . . . . . . . . . . : ") + a.netmask;
        lines << QStringLiteral("        Default Gateway . . . . . . . . . : ") + a.gateway;
        lines << QString();
    }
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

void parseIdentityListing(const QString &text, IdentityTables &t)
{
    t.ips[0] = kZeroAddress;
    t.count = 1;
    t.written.fill(false);
    ItemReader reader(text);
    while (!reader.atEnd()) {
        const QString item = reader.nextNonEmpty();
        if (item.isEmpty())
            break;
        // The layout flag starts from the caller's value and is never reset here, so once "Windows
        // 2000" has been seen it stays.
        if (leftOf(item, 12) == QLatin1String("Windows 2000"))
            t.layout = QStringLiteral("win2000");
        const bool win2000 = t.layout == QLatin1String("win2000");
        QString address;
        if (!win2000 && leftOf(item, 29) == kWin98Address)
            address = trimBlanks(midOf(item, 30));
        else if (win2000 && trimBlanks(item).startsWith(QLatin1String("IP Address")))
            address = afterColon(item);
        else
            continue;   // not an address line

        t.ips[t.count] = address;
        if (address == kZeroAddress)
            continue;   // a disconnected adapter: the next one takes this index
        reader.nextNonEmpty();
        const QString gatewayItem = reader.nextNonEmpty();
        QString gateway;
        if (!win2000 && leftOf(gatewayItem, 29) == kWin98Gateway)
            gateway = trimBlanks(midOf(gatewayItem, 30));
        else if (win2000 && trimBlanks(gatewayItem).startsWith(QLatin1String("Default Gateway")))
            gateway = afterColon(gatewayItem);
        t.gateways[t.count] = gateway;
        t.written[t.count] = true;
        // Two accepted adapters leave the count at 3, with entries 1 and 2 written; once the count
        // is 9, every further adapter is written at index 9.
        t.count = qMin(t.count + 1, kMaxCount);
    }
}

void chooseEntryZero(IdentityTables &t)
{
    // The loop reaches count itself, one past the last accepted adapter, and the written flags
    // keep that index from being chosen.
    const int last = qMin(t.count, kIdentityEntries - 1);
    for (int i = 1; i <= last; ++i) {
        if (t.written[i] && !t.ips[i].isEmpty() && t.gateways[i] == t.ips[i]) {
            choose(t, i);
            break;
        }
    }
    if (isEmptyOrZero(t.ips[0])) {
        for (int i = 1; i <= last; ++i) {
            if (t.written[i] && !t.gateways[i].isEmpty()) {
                choose(t, i);
                break;
            }
        }
    }
    // As a last resort adapter 1 is taken even without a gateway; if nothing was written, entry 0
    // stays 0.0.0.0.
    if (isEmptyOrZero(t.ips[0]) && t.written[1])
        choose(t, 1);
}

bool identityUsable(const IdentityTables &t)
{
    return !isEmptyOrZero(t.ips[0]) && t.ips[0] != QLatin1String("127.0.0.1");
}

void probeIdentity(ClientSession &session)
{
    const QString path = installPath(QString::fromLatin1(kIpFileName));
    // The old file is removed first, so a failed write cannot leave an earlier listing to be read
    // back.
    QFile::remove(path);

    QList<InterfaceEntry> adapters;
    const Settings &s = settings();
    if (!s.ownAddress.isEmpty())
        adapters << InterfaceEntry{s.ownAddress, QStringLiteral("255.0.0.0"), s.ownGateway};
    else
        adapters = systemInterfaces();

    // Written whole or not at all; a file that cannot be written or read back
    // gives an empty listing, which ends in the warning below.
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        out.write(toGbk(win2000Listing(adapters)));
        out.commit();
    }
    QString listing;
    QFile in(path);
    if (in.open(QIODevice::ReadOnly))
        listing = fromGbk(in.readAll());

    IdentityTables t;
    // Starting from the session's tables lets entries this parse does not reach keep their older
    // values, while written keeps them out of the choice.
    t.ips = session.localIps;
    t.gateways = session.gateways;
    t.layout = session.ipLayout;
    parseIdentityListing(listing, t);
    chooseEntryZero(t);
    session.localIps = t.ips;
    session.gateways = t.gateways;
    session.ipCount = t.count;
    session.ipLayout = t.layout;
    if (!identityUsable(t))
        msgOk(identityWarningText());
}

} // namespace qv
