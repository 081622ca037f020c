#pragma once
// Hosts and subnets made of network namespaces, for tests that need a real
// network rather than 127.x: every host is a namespace of its own, every
// subnet a bridge inside a namespace of its own, and every row of the table
// a veth pair created inside the subnet's namespace with its other end
// placed straight into the host's. Nothing is added to the namespace the
// test runs in, and no namespace gets a route beyond the table's subnets:
// hosts reach the other subnets only through a router of the table.
//
// Namespaces are named "qvt-PID-..." after the test process. A run removes
// the namespaces of earlier runs whose process is gone, and the destructor
// removes its own (ending whatever still runs inside), also when the test
// failed. Programs run inside with the prefix of exec(): "ip netns exec NS".
// Needs root; unavailable() says in one line why it cannot run here.
#include <QList>
#include <QString>
#include <QStringList>

namespace qvtest {

struct NetSubnet {
    QString name;     // "cafe1"
    QString cidr;     // "192.168.1.0/24"
    int mtu = 1500;
};

// One interface of a host: its address on a subnet of the table.
struct NetPort {
    QString host;     // "a1"; a host is made for every name used here
    QString subnet;
    QString address;  // "192.168.1.11"
};

struct NetTopology {
    QList<NetSubnet> subnets;
    QList<NetPort> ports;
    QStringList routers;    // hosts that forward between their subnets
    QStringList unrouted;   // hosts that get no route beyond their own subnets
};

class NetNamespaces {
public:
    // Empty when namespaces can be made here; else the reason in one line.
    static QString unavailable();
    // Removes namespaces "qvt-PID-..." whose process PID is gone; returns
    // how many.
    static int removeStale();

    explicit NetNamespaces(const NetTopology &topology);
    ~NetNamespaces();
    NetNamespaces(const NetNamespaces &) = delete;
    NetNamespaces &operator=(const NetNamespaces &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    QString ns(const QString &host) const;          // the host's namespace
    QStringList exec(const QString &host) const;    // {"ip", "netns", "exec", NS}
    // The host's interface on the subnet ("eth0", "eth1", ...), "" if none.
    QString interfaceOn(const QString &host, const QString &subnet) const;
    QString addressOn(const QString &host, const QString &subnet) const;

    // Runs a command inside the host's namespace and waits for it (30 s).
    bool run(const QString &host, const QStringList &command, QString *output = nullptr) const;
    // "ip -n NS ARGS" for the host.
    bool ip(const QString &host, const QStringList &args, QString *output = nullptr) const;

    // The cable of the host's interface on the subnet, pulled or put back at
    // the subnet's bridge (the switch-side end of the pair goes down/up).
    bool setCable(const QString &host, const QString &subnet, bool connected);
    // Sets the MTU of every interface on the subnet, both ends and the bridge.
    bool setMtu(const QString &subnet, int mtu);
    // Changes the host's address on the subnet (the old one is removed).
    bool changeAddress(const QString &host, const QString &subnet, const QString &address);
    // Packets the host's interface on the subnet has sent so far (-1: unknown).
    qint64 txPackets(const QString &host, const QString &subnet) const;

private:
    QString switchNs(const QString &subnet) const;
    QString switchPort(int portIndex) const;
    int prefixBits(const QString &subnet) const;
    bool addRoutes(const QString &host);
    bool build();
    void teardown();
    bool fail(const QString &what);

    NetTopology m_t;
    QString m_prefix;               // "qvt-PID-"
    QStringList m_made;             // namespaces made, in order
    QString m_error;
};

} // namespace qvtest
