/*
 * Builds a test network from a NetTopology by running the ip program: one namespace per host and
 * per subnet, a bridge br0 in each subnet's namespace, a veth pair for each port from that bridge
 * to the host, forwarding on routers, and routes for the other hosts. Every name starts with a
 * prefix unique to the process and the object. Each namespace made is recorded in m_made, so
 * teardown can remove them newest first after a failed build or in the destructor. fail keeps only
 * the first error, and ok and error report it. setCable, setMtu, changeAddress and txPackets then
 * act on the built network, finding each switch port by its index in the table.
 */
#include "netns.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace qvtest {

namespace {

const QString kNetnsDir = QStringLiteral("/run/netns");

// Waits up to 10 s for the program to start and 30 s for it to finish, killing it on timeout.
// Returns true only for a normal exit with code 0. When output is given, it receives the program's
// merged text, or the reason the run failed.
bool runProgram(const QString &program, const QStringList &args, QString *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        if (output)
            *output = program + QStringLiteral(": ") + p.errorString();
        return false;
    }
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        if (output)
            *output = program + QStringLiteral(": did not finish");
        return false;
    }
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString ipProgram()
{
    // Tries the usual absolute locations first, then searches PATH; empty when none is found.
    for (const QString &p : {QStringLiteral("/usr/sbin/ip"), QStringLiteral("/sbin/ip"), QStringLiteral("/usr/bin/ip"),
                             QStringLiteral("/bin/ip")})
        if (QFile::exists(p))
            return p;
    return QStandardPaths::findExecutable(QStringLiteral("ip"));
}

// Ends every process still inside the namespace, then removes it.
void removeNamespace(const QString &name)
{
    QString pids;
    // ip netns pids prints one process id per line; lines that do not parse, and ids 0 and 1, are
    // skipped.
    if (runProgram(ipProgram(), {QStringLiteral("netns"), QStringLiteral("pids"), name}, &pids))
        for (const QString &line : pids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int pid = line.trimmed().toInt(&ok);
            if (ok && pid > 1)
                ::kill(pid_t(pid), SIGKILL);
        }
    // The delete runs even when listing the pids failed, and its result is ignored.
    runProgram(ipProgram(), {QStringLiteral("netns"), QStringLiteral("delete"), name});
}

} // namespace

QString NetNamespaces::unavailable()
{
    // Checked in this order, so the reason reported is the first one found.
    if (::geteuid() != 0)
        return QStringLiteral("needs root: network namespaces (ip netns) cannot be made by this user");
    if (ipProgram().isEmpty())
        return QStringLiteral("no 'ip' program (iproute2) on this machine");
    // A real namespace is added and then deleted as a probe, because the kernel may refuse even to
    // root; the pid keeps this name apart from other runs.
    const QString probe = QStringLiteral("qvt-%1-check").arg(::getpid());
    QString out;
    if (!runProgram(ipProgram(), {QStringLiteral("netns"), QStringLiteral("add"), probe}, &out))
        return QStringLiteral("'ip netns add' fails here: ") + out.simplified();
    runProgram(ipProgram(), {QStringLiteral("netns"), QStringLiteral("delete"), probe});
    return QString();
}

int NetNamespaces::removeStale()
{
    int removed = 0;
    for (const QString &name : QDir(kNetnsDir).entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        if (!name.startsWith(QLatin1String("qvt-")))
            continue;
        bool ok = false;
        // For "qvt-1234-2-a1", section 1 is "1234". Signal 0 only tests whether the process
        // exists, and any error other than ESRCH, such as EPERM, counts as alive. A name whose pid
        // does not parse is removed.
        const int pid = name.section(QLatin1Char('-'), 1, 1).toInt(&ok);
        if (ok && pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH))
            continue; // its run is still going
        removeNamespace(name);
        ++removed;
    }
    return removed;
}

NetNamespaces::NetNamespaces(const NetTopology &topology) : m_t(topology)
{
    // The counter keeps two objects in one process from sharing names; the second object made in
    // process 1234 gets "qvt-1234-2-".
    static std::atomic<int> counter{0};
    m_prefix = QStringLiteral("qvt-%1-%2-").arg(::getpid()).arg(++counter);
    // Runs before build, so leftovers of dead runs are gone; this process's own namespaces stay,
    // since its pid is alive.
    removeStale();
    // A partial build is torn down at once; m_error still holds the reason, so ok() stays false.
    if (!build())
        teardown();
}

NetNamespaces::~NetNamespaces() { teardown(); }

bool NetNamespaces::fail(const QString &what)
{
    // Keeps the text of the first failure only. It always returns false, so a caller can write
    // return fail(...).
    if (m_error.isEmpty())
        m_error = what.simplified();
    return false;
}

QString NetNamespaces::ns(const QString &host) const { return m_prefix + host; }

// A subnet's namespace has "sw-" after the prefix, e.g. "qvt-1234-1-sw-cafe1".
QString NetNamespaces::switchNs(const QString &subnet) const { return m_prefix + QStringLiteral("sw-") + subnet; }

// Ports are named by their index in m_t.ports, so setCable and setMtu find the same port only
// while the order of the table stays as it was at build.
QString NetNamespaces::switchPort(int portIndex) const { return QStringLiteral("p%1").arg(portIndex); }

QStringList NetNamespaces::exec(const QString &host) const
{
    return {ipProgram(), QStringLiteral("netns"), QStringLiteral("exec"), ns(host)};
}

int NetNamespaces::prefixBits(const QString &subnet) const
{
    for (const NetSubnet &s : m_t.subnets)
        if (s.name == subnet)
            return s.cidr.section(QLatin1Char('/'), 1).toInt();
    return 24;
}

QString NetNamespaces::interfaceOn(const QString &host, const QString &subnet) const
{
    // Numbers the host's ports in table order, so a host whose second port is on this subnet gets
    // "eth1".
    int n = 0;
    for (const NetPort &p : m_t.ports) {
        if (p.host != host)
            continue;
        if (p.subnet == subnet)
            return QStringLiteral("eth%1").arg(n);
        ++n;
    }
    return QString();
}

QString NetNamespaces::addressOn(const QString &host, const QString &subnet) const
{
    for (const NetPort &p : m_t.ports)
        if (p.host == host && p.subnet == subnet)
            return p.address;
    return QString();
}

bool NetNamespaces::run(const QString &host, const QStringList &command, QString *output) const
{
    const QStringList prefix = exec(host);
    // The first element of exec is the ip program; the command follows the namespace name as its
    // arguments.
    return runProgram(prefix.first(), prefix.mid(1) + command, output);
}

bool NetNamespaces::ip(const QString &host, const QStringList &args, QString *output) const
{
    return runProgram(ipProgram(), QStringList{QStringLiteral("-n"), ns(host)} + args, output);
}

bool NetNamespaces::build()
{
    if (ipProgram().isEmpty())
        return fail(QStringLiteral("no 'ip' program"));
    // Each host appears once, in the order of its first port, and its namespace is made before any
    // subnet's.
    QStringList hosts;
    for (const NetPort &p : m_t.ports)
        if (!hosts.contains(p.host))
            hosts << p.host;
    QStringList names;
    for (const QString &h : hosts)
        names << ns(h);
    for (const NetSubnet &s : m_t.subnets)
        names << switchNs(s.name);

    QString out;
    for (const QString &name : names) {
        if (!runProgram(ipProgram(), {QStringLiteral("netns"), QStringLiteral("add"), name}, &out))
            return fail(QStringLiteral("ip netns add %1: %2").arg(name, out));
        // Recorded right after the add, so a later failure still tears this namespace down.
        m_made << name;
        // No IPv6: nothing leaves an interface unless the test's own traffic does.
        const QStringList sysctl{QStringLiteral("sysctl"), QStringLiteral("-qw"),
                                 QStringLiteral("net.ipv6.conf.all.disable_ipv6=1"),
                                 QStringLiteral("net.ipv6.conf.default.disable_ipv6=1")};
        if (!runProgram(ipProgram(), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), name} + sysctl, &out))
            return fail(QStringLiteral("sysctl in %1: %2").arg(name, out));
        if (!runProgram(ipProgram(), {QStringLiteral("-n"), name, QStringLiteral("link"), QStringLiteral("set"),
                                      QStringLiteral("lo"), QStringLiteral("up")}, &out))
            return fail(QStringLiteral("lo up in %1: %2").arg(name, out));
    }
    for (const NetSubnet &s : m_t.subnets) {
        const QStringList sw{QStringLiteral("-n"), switchNs(s.name), QStringLiteral("link")};
        if (!runProgram(ipProgram(), sw + QStringList{QStringLiteral("add"), QStringLiteral("br0"), QStringLiteral("type"), QStringLiteral("bridge")}, &out)
            || !runProgram(ipProgram(), sw + QStringList{QStringLiteral("set"), QStringLiteral("br0"), QStringLiteral("up")}, &out))
            return fail(QStringLiteral("bridge of %1: %2").arg(s.name, out));
    }
    for (int i = 0; i < m_t.ports.size(); ++i) {
        const NetPort &p = m_t.ports.at(i);
        // 1500 when the port's subnet is not in the table; if several subnets share the name, the
        // last one wins.
        int mtu = 1500;
        for (const NetSubnet &s : m_t.subnets)
            if (s.name == p.subnet)
                mtu = s.mtu;
        const QString ifname = interfaceOn(p.host, p.subnet);
        const QString port = switchPort(i);
        const QString m = QString::number(mtu);
        // Made inside the subnet's namespace, the host's end placed straight into the host's.
        if (!runProgram(ipProgram(), {QStringLiteral("-n"), switchNs(p.subnet), QStringLiteral("link"), QStringLiteral("add"), port,
                                      QStringLiteral("mtu"), m, QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                                      QStringLiteral("name"), ifname, QStringLiteral("mtu"), m, QStringLiteral("netns"), ns(p.host)}, &out)
            || !runProgram(ipProgram(), {QStringLiteral("-n"), switchNs(p.subnet), QStringLiteral("link"), QStringLiteral("set"), port,
                                         QStringLiteral("master"), QStringLiteral("br0"), QStringLiteral("up")}, &out)
            || !ip(p.host, {QStringLiteral("addr"), QStringLiteral("add"),
                            QStringLiteral("%1/%2").arg(p.address).arg(prefixBits(p.subnet)), QStringLiteral("dev"), ifname}, &out)
            || !ip(p.host, {QStringLiteral("link"), QStringLiteral("set"), ifname, QStringLiteral("up")}, &out))
            return fail(QStringLiteral("port %1 of %2 on %3: %4").arg(p.address, p.host, p.subnet, out));
    }
    // Routers forward IPv4 between their interfaces; addRoutes gives them no extra routes.
    for (const QString &r : m_t.routers)
        if (!run(r, {QStringLiteral("sysctl"), QStringLiteral("-qw"), QStringLiteral("net.ipv4.ip_forward=1")}, &out))
            return fail(QStringLiteral("forwarding on %1: %2").arg(r, out));
    // Routes come last, because a route via a gateway needs the host's interface on the gateway's
    // subnet to be up already.
    for (const QString &h : hosts)
        if (!addRoutes(h))
            return false;
    return true;
}

// A route to each subnet the host is not on, through a router that is on
// both; "File exists" is not an error (routes put back after a change).
bool NetNamespaces::addRoutes(const QString &host)
{
    // Routers and hosts listed as unrouted keep only their directly connected subnets.
    if (m_t.routers.contains(host) || m_t.unrouted.contains(host))
        return true;
    QSet<QString> own;
    for (const NetPort &p : m_t.ports)
        if (p.host == host)
            own.insert(p.subnet);
    for (const NetSubnet &s : m_t.subnets) {
        if (own.contains(s.name))
            continue;
        QString via;
        for (const QString &r : m_t.routers) {
            if (addressOn(r, s.name).isEmpty())
                continue;
            // The first address found wins; for a host on several subnets, QSet's unspecified
            // order decides which one that is.
            for (const QString &mine : own)
                if (!addressOn(r, mine).isEmpty() && via.isEmpty())
                    via = addressOn(r, mine);
        }
        // No router links this subnet to the host's own, so it is left without a route, and that
        // is not an error.
        if (via.isEmpty())
            continue;
        QString out;
        if (!ip(host, {QStringLiteral("route"), QStringLiteral("replace"), s.cidr, QStringLiteral("via"), via}, &out))
            return fail(QStringLiteral("route to %1 on %2: %3").arg(s.cidr, host, out));
    }
    return true;
}

bool NetNamespaces::setCable(const QString &host, const QString &subnet, bool connected)
{
    // Only the switch-side end goes down; the host's interface and its address are left as they
    // are. Returns false when the host has no port on the subnet.
    for (int i = 0; i < m_t.ports.size(); ++i) {
        const NetPort &p = m_t.ports.at(i);
        if (p.host == host && p.subnet == subnet)
            return runProgram(ipProgram(), {QStringLiteral("-n"), switchNs(subnet), QStringLiteral("link"), QStringLiteral("set"),
                                            switchPort(i), connected ? QStringLiteral("up") : QStringLiteral("down")});
    }
    return false;
}

bool NetNamespaces::setMtu(const QString &subnet, int mtu)
{
    const QString m = QString::number(mtu);
    bool ok = true;
    for (int i = 0; i < m_t.ports.size(); ++i) {
        const NetPort &p = m_t.ports.at(i);
        if (p.subnet != subnet)
            continue;
        // The call comes before && ok, so an earlier failure does not skip the later ports; ok
        // reports whether every step worked.
        ok = runProgram(ipProgram(), {QStringLiteral("-n"), switchNs(subnet), QStringLiteral("link"), QStringLiteral("set"),
                                      switchPort(i), QStringLiteral("mtu"), m}) && ok;
        ok = ip(p.host, {QStringLiteral("link"), QStringLiteral("set"), interfaceOn(p.host, subnet), QStringLiteral("mtu"), m}) && ok;
    }
    return runProgram(ipProgram(), {QStringLiteral("-n"), switchNs(subnet), QStringLiteral("link"), QStringLiteral("set"),
                                    QStringLiteral("br0"), QStringLiteral("mtu"), m}) && ok;
}

bool NetNamespaces::changeAddress(const QString &host, const QString &subnet, const QString &address)
{
    // Checked before m_t is touched, so an unknown host or subnet leaves the table unchanged.
    const QString ifname = interfaceOn(host, subnet);
    if (ifname.isEmpty())
        return false;
    // The table takes the new address before the ip commands run, so it keeps that address even if
    // they fail.
    for (NetPort &p : m_t.ports)
        if (p.host == host && p.subnet == subnet)
            p.address = address;
    // flush removes every address on the interface, not only the old one.
    if (!ip(host, {QStringLiteral("addr"), QStringLiteral("flush"), QStringLiteral("dev"), ifname})
        || !ip(host, {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("%1/%2").arg(address).arg(prefixBits(subnet)),
                      QStringLiteral("dev"), ifname}))
        return false;
    // The routes through the old address went with it.
    bool ok = true;
    // Every host's routes are redone, since a router's new address changes the gateway other hosts
    // route through; the loop goes on after a failure.
    for (const NetPort &p : m_t.ports)
        ok = addRoutes(p.host) && ok;
    return ok;
}

qint64 NetNamespaces::txPackets(const QString &host, const QString &subnet) const
{
    QString out;
    // The counter is read from inside the namespace, where the interface exists. An unknown host
    // or subnet gives an empty interface name, the read fails, and the result is -1.
    if (!run(host, {QStringLiteral("cat"), QStringLiteral("/sys/class/net/%1/statistics/tx_packets").arg(interfaceOn(host, subnet))}, &out))
        return -1;
    bool ok = false;
    const qint64 n = out.trimmed().toLongLong(&ok);
    return ok ? n : -1;
}

void NetNamespaces::teardown()
{
    // Newest first: the subnet namespaces, and with them the veth pairs made inside them, go
    // before the hosts' namespaces.
    for (auto it = m_made.crbegin(); it != m_made.crend(); ++it)
        removeNamespace(*it);
    m_made.clear();
}

} // namespace qvtest
