#pragma once
// The gateway of one game station (TCP port 8687).
//
// - A registration "GIP…;1" makes the connection a station member: it gets the
//   welcome "GET" + relay + "-" (with the roster of the other members inside),
//   and the other members get a roster entry for it. When a member leaves,
//   the others get a departure "!/!".
// - A registration whose kind ends in "-2" comes from a client of another
//   station that wants to reach a member here: it gets "GET" alone and is
//   relayed to like a member, but is not listed in rosters.
// - Every message between clients is relayed, as raw bytes, to the client
//   named in its addressee suffix: a member, a foreign client, or a client
//   that sent a request here without registering (its account is learned
//   from the message head so the reply finds its way back). Unknown
//   addressees are answered with "C_U" + account.
// - "SFDAT1" stores a user's friend data, "SFDAT2" reads it back.
// - An admin listener (loopback only) takes one-line commands, among them
//   LOCK <account> <reason>, which sends the lock notice.
//
// Everything runs on one event loop without blocking: writes are queued per
// connection, and a connection whose queue grows past a bound is dropped.
#include "gateway/client_link.h"
#include "gateway/framer.h"
#include "gateway/friend_store.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <vector>

class QTcpServer;
class QTimer;

namespace qv::gateway {

struct GatewayOptions {
    QHostAddress listenAddress = QHostAddress::Any;
    quint16 port = 8687;                 // 0: any free port
    QString storePath;                   // SQLite file; empty: no friend-data store
    QHostAddress adminAddress;           // must be a loopback address
    quint16 adminPort = 0;               // 0 with a null adminAddress: no admin listener
    bool adminEnabled = false;
    QString relay;                       // relay address given to clients; empty: the
                                         // local address of each client's connection
    int minGapMs = 20;                   // pause before a message only the gateway sends
                                         // (welcome, roster, departure, "C_U", lock) to a
                                         // client that has not spoken since the last write
    bool gapEveryMessage = false;        // compatibility: the pause before every message,
                                         // relayed ones too (one message per read for
                                         // clients that cannot take joined messages)
    qint64 maxBacklogBytes = 1024 * 1024;// per connection; beyond it the client is dropped
    int graceMs = 150;                   // hold time of a message that may be incomplete
    int idleSeconds = 600;               // unregistered connections idle longer are closed
    FramerLimits limits;
    bool verbose = false;
};

struct GatewayStats {
    int connections = 0;
    int members = 0;
    int foreign = 0;
    qint64 relayed = 0;          // messages relayed between clients
    qint64 userGone = 0;         // "C_U" answers
    qint64 registrations = 0;
    qint64 departures = 0;       // members that left
    qint64 stores = 0;
    qint64 reads = 0;
    qint64 locks = 0;
    qint64 droppedBytes = 0;     // input that began no message
    qint64 malformed = 0;        // whole messages that could not be used
    qint64 slowDropped = 0;      // clients dropped for their output backlog
};

class GatewayServer : public QObject {
    Q_OBJECT
public:
    explicit GatewayServer(GatewayOptions options, QObject *parent = nullptr);
    ~GatewayServer() override;

    bool start(QString *error = nullptr);
    void stop();
    bool isRunning() const;

    QHostAddress address() const;
    quint16 port() const;
    quint16 adminPort() const;
    const GatewayOptions &options() const { return m_opt; }

    GatewayStats stats() const;
    // Accounts of the station members, in the order they registered.
    QList<QByteArray> members() const;
    QList<QByteArray> foreignClients() const;

    // Sends "SYSTEM-LOCK-!!!" + reason to the account's connection (its
    // gateway connection, else its foreign one, else a learned one).
    // Returns the number of connections it went to (0: not connected).
    int sendLock(const QByteArray &account, QChar reason);

signals:
    void logLine(const QString &line);

private:
    enum class Role { Unregistered, Member, Foreign };
    struct Outgoing {
        QByteArray bytes;
        bool roster = false;                 // built when sent, entries may be merged in
        bool relayed = false;                // from another client (else the gateway's own)
        QList<QByteArray> rosterAccounts;
    };
    struct Member {
        QByteArray account;
        QString address;
        QString name;
    };
    struct Connection {
        quint64 id = 0;
        ClientLink *link = nullptr;
        QTimer *gapTimer = nullptr;
        QTimer *holdTimer = nullptr;
        QTimer *idleTimer = nullptr;
        ClientStreamFramer framer;
        Role role = Role::Unregistered;
        Member self;                         // Member and Foreign
        QList<QByteArray> learned;           // accounts routed here from message heads
        std::deque<Outgoing> queue;
        qint64 queuedBytes = 0;
        qint64 lastWriteMs = -1;             // on m_clock, -1: never written
        bool heardSinceWrite = true;
        bool closeAfterFlush = false;
        bool doomed = false;                 // being removed; takes nothing more
        bool superseded = false;             // replaced by a newer registration
        bool pumpDue = false;                // in m_due: written at the end of this pass
        QString peer;                        // for the log
        explicit Connection(const FramerLimits &l) : framer(l) {}
    };

    void onNewConnection(int fd);
    void onReadable(quint64 id);
    void onGone(quint64 id);
    void processInput(Connection *c, bool flushHeld);
    void handleMessage(Connection *c, MessageKind kind, const QByteArray &msg);
    void handleRelay(Connection *c, const QByteArray &msg);
    void handleRegistration(Connection *c, const QByteArray &msg);
    void handleStore(Connection *c, const QByteArray &msg);
    void handleRead(Connection *c, const QByteArray &msg);
    Connection *routeTo(const QByteArray &account) const;
    bool isKnown(const QByteArray &account) const;
    void leaveRole(Connection *c, bool announce);

    void enqueue(Connection *c, const QByteArray &bytes, bool relayed = false);
    void enqueueRosterEntry(Connection *c, const QByteArray &account);
    QString buildRosterFor(Connection *c, const QList<QByteArray> &accounts) const;
    QString relayFor(const Connection *c) const;
    void pumpLater(Connection *c);
    void pumpDue();
    void pump(Connection *c);
    void checkBacklog(Connection *c);
    void doom(Connection *c, const QString &why);
    void removeConnection(quint64 id);
    Connection *find(quint64 id) const;

    void onAdminConnection();
    QByteArray adminCommand(const QByteArray &line);

    void log(const QString &line, bool always = false);

    GatewayOptions m_opt;
    RawTcpServer *m_server = nullptr;
    QTcpServer *m_admin = nullptr;
    FriendStore m_store;
    bool m_storeOpen = false;
    quint64 m_nextId = 1;
    QHash<quint64, Connection *> m_conns;
    QHash<QByteArray, quint64> m_memberConn;   // members by account
    QList<QByteArray> m_memberOrder;
    QHash<QByteArray, Member> m_memberInfo;
    QHash<QByteArray, quint64> m_foreignConn;
    QHash<QByteArray, quint64> m_learnedConn;
    GatewayStats m_stats;
    std::vector<quint64> m_due;                // connections to write to at the end of this pass
    bool m_duePosted = false;
    QByteArray m_readBuffer;                   // every read lands here first
    QElapsedTimer m_clock;
};

} // namespace qv::gateway
