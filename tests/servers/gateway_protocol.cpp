// The gateway over real sockets, in process: registration and welcome (own
// and foreign), rosters and departures, relay of every message kind, "C_U",
// FILE3 binary data, the friend-data store and its persistence, split and
// joined messages, garbage and slow clients, and the admin lock command.
//
// Addresses 127.0.7.x, ports 27100-27399.
#include "chat/gateway_wire.h"
#include "chat/framing.h"
#include "chat/wire.h"
#include "gateway/gateway_server.h"
#include "platform/gbk.h"
#include "platform/wait.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using qv::gateway::GatewayOptions;
using qv::gateway::GatewayServer;
using qv::toGbk;
namespace wire = qv::wire;

namespace {

const QHostAddress kServerAddr(QStringLiteral("127.0.7.1"));
const QByteArray kRelay = "127.0.7.1";
quint16 gNextPort = 27100;

quint16 nextPort()
{
    return gNextPort++;
}

// A test client: a socket bound to its own loopback address that records
// every chunk it receives.
class Peer {
public:
    explicit Peer(const QString &localAddress) : m_local(localAddress)
    {
        m_socket = std::make_unique<QTcpSocket>();
        QObject::connect(m_socket.get(), &QTcpSocket::readyRead, [this] {
            if (!m_reading)
                return;   // the bytes stay unread
            const QByteArray chunk = m_socket->readAll();
            chunks.append(chunk);
            all += chunk;
        });
    }

    bool connectTo(quint16 port, const QHostAddress &addr = kServerAddr)
    {
        m_socket->bind(QHostAddress(m_local), 0);
        m_socket->connectToHost(addr, port);
        return qv::waitUntil([this] { return m_socket->state() == QAbstractSocket::ConnectedState; },
                             5);
    }

    void send(const QByteArray &bytes)
    {
        m_socket->write(bytes);
        m_socket->flush();
    }

    // Sends and waits until the bytes are out, so that two sends reach the
    // gateway as two reads (or, with no wait, may be joined).
    void sendSlowly(const QList<QByteArray> &pieces, int pauseMs)
    {
        for (const QByteArray &p : pieces) {
            send(p);
            qv::waitSeconds(pauseMs / 1000.0);
        }
    }

    bool waitFor(const std::function<bool()> &pred, double seconds = 5)
    {
        return qv::waitUntil(pred, seconds);
    }

    // Waits until the received bytes contain `expected`, then forgets
    // everything received up to its end.
    bool expect(const QByteArray &expected, double seconds = 5)
    {
        const bool ok = waitFor([&] { return all.contains(expected); }, seconds);
        if (ok) {
            const qsizetype at = all.indexOf(expected) + expected.size();
            all.remove(0, at);
            chunks.clear();
        }
        return ok;
    }

    // Waits a while and tells whether anything arrived.
    bool quietFor(double seconds = 0.3)
    {
        qv::waitSeconds(seconds);
        return all.isEmpty();
    }

    bool waitClosed(double seconds = 5)
    {
        return waitFor([this] { return m_socket->state() == QAbstractSocket::UnconnectedState; },
                       seconds);
    }

    void close() { m_socket->abort(); }
    void stopReading()
    {
        m_reading = false;
        m_socket->setReadBufferSize(1);
    }
    QTcpSocket *socket() { return m_socket.get(); }
    void clear()
    {
        all.clear();
        chunks.clear();
    }

    QByteArray all;
    QList<QByteArray> chunks;

private:
    QString m_local;
    std::unique_ptr<QTcpSocket> m_socket;
    bool m_reading = true;
};

QByteArray registration(const char *acct, const char *ip, const char *name)
{
    return toGbk(wire::buildRegistration(QString::fromLatin1(acct), QString::fromLatin1(ip),
                                         QString::fromUtf8(name)));
}

QByteArray foreignRegistration(const char *acct, const char *ip, const char *name,
                               const char *ownGateway)
{
    return toGbk(wire::buildForeignRegistration(QString::fromLatin1(acct), QString::fromLatin1(ip),
                                                QString::fromUtf8(name),
                                                QString::fromLatin1(ownGateway)));
}

QByteArray chatLine(const char *from, const char *ip, const char *name, const char *text,
                    const char *to)
{
    return toGbk(wire::buildChatLine(QString::fromLatin1(from), QString::fromLatin1(ip),
                                     QString::fromUtf8(name), QStringLiteral("说"),
                                     QString::fromUtf8(text), QString::fromLatin1(to)));
}

QByteArray rosterEntry(const char *acct, const char *ip, const char *name)
{
    return QByteArray(acct) + '!' + ip + ';' + toGbk(QString::fromUtf8(name)) + ';' + kRelay + '-';
}

class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_opt.listenAddress = kServerAddr;
        m_opt.port = nextPort();
        m_opt.storePath = m_dir.filePath(QStringLiteral("store.sqlite"));
        m_opt.adminEnabled = true;
        m_opt.adminAddress = kServerAddr;
        m_opt.adminPort = nextPort();
        m_opt.graceMs = 100;
    }
    void TearDown() override
    {
        m_peers.clear();
        if (m_server)
            m_server->stop();
        m_server.reset();
        qv::waitSeconds(0.05);
    }

    void startServer()
    {
        m_server = std::make_unique<GatewayServer>(m_opt);
        QString error;
        ASSERT_TRUE(m_server->start(&error)) << error.toStdString();
    }

    Peer *peer(const char *localAddress)
    {
        m_peers.push_back(std::make_unique<Peer>(QString::fromLatin1(localAddress)));
        Peer *p = m_peers.back().get();
        EXPECT_TRUE(p->connectTo(m_opt.port));
        return p;
    }

    // A station member, welcomed, with its welcome consumed.
    Peer *member(const char *acct, const char *ip, const char *name = "用户")
    {
        Peer *p = peer(ip);
        p->send(registration(acct, ip, name));
        EXPECT_TRUE(p->waitFor([p] { return p->all.startsWith("GET" + kRelay + '-'); }));
        qv::waitSeconds(0.05);
        p->clear();
        return p;
    }

    QByteArray admin(const QByteArray &line)
    {
        QTcpSocket s;
        s.connectToHost(kServerAddr, m_server->adminPort());
        if (!qv::waitUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }, 5))
            return "no connection";
        s.write(line + '\n');
        QByteArray answer;
        qv::waitUntil([&] {
            answer += s.readAll();
            return answer.contains('\n');
        }, 5);
        return answer.trimmed();
    }

    QTemporaryDir m_dir;
    GatewayOptions m_opt;
    std::unique_ptr<GatewayServer> m_server;
    std::vector<std::unique_ptr<Peer>> m_peers;
};

} // namespace

// --- Registration, welcome, roster, departure -----------------------------------

TEST_F(GatewayTest, FirstMemberGetsWelcomeWithRelay)
{
    startServer();
    Peer *a = peer("127.0.7.2");
    a->send(registration("DEMO1", "127.0.7.2", "甲"));
    ASSERT_TRUE(a->waitFor([a] { return !a->all.isEmpty(); }));
    EXPECT_EQ(a->all, "GET" + kRelay + '-');
    // What the client's own parser reads from it.
    auto w = wire::parseOwnWelcome(qv::fromGbk(a->all));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->relay, QString::fromLatin1(kRelay));
    EXPECT_TRUE(w->peerMessage.isEmpty());
    EXPECT_EQ(m_server->members(), QList<QByteArray>{"DEMO1"});
}

TEST_F(GatewayTest, SecondMemberGetsRosterInWelcomeAndFirstGetsRosterEntry)
{
    startServer();
    Peer *a = member("DEMO1", "127.0.7.2", "甲");
    Peer *b = peer("127.0.7.3");
    b->send(registration("DEMO2", "127.0.7.3", "乙"));
    const QByteArray welcome =
        "GET" + kRelay + '-' + "QV!01LST" + rosterEntry("DEMO1", "127.0.7.2", "甲") + "(DEMO2";
    ASSERT_TRUE(b->waitFor([&] { return b->all.size() >= welcome.size(); }));
    EXPECT_EQ(b->all, welcome);
    const QByteArray roster = "QV!01LST" + rosterEntry("DEMO2", "127.0.7.3", "乙") + "(DEMO1";
    ASSERT_TRUE(a->waitFor([&] { return a->all.size() >= roster.size(); }));
    EXPECT_EQ(a->all, roster);

    // The client's parsers read them as meant.
    auto w = wire::parseOwnWelcome(qv::fromGbk(b->all));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->relay, QString::fromLatin1(kRelay));
    EXPECT_TRUE(wire::isRoster(wire::cutSuffix(w->peerMessage)));
    auto entries = wire::parseRoster(w->peerMessage);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1);
    EXPECT_EQ(entries->at(0).account, QStringLiteral("DEMO1"));
    EXPECT_EQ(entries->at(0).address, QStringLiteral("127.0.7.2"));
    EXPECT_EQ(entries->at(0).name, QStringLiteral("甲"));
    EXPECT_EQ(entries->at(0).relay, QString::fromLatin1(kRelay));
    EXPECT_EQ(wire::classifyPeer(qv::fromGbk(a->all)), wire::PeerKind::Roster);
}

TEST_F(GatewayTest, RosterOfManyMembersAndSanitisedNames)
{
    startServer();
    Peer *a = member("DEMO1", "127.0.7.2", "a!b;c");
    member("DEMO2", "127.0.7.3", "乙");
    member("DEMO3", "127.0.7.4", "丙");
    Peer *d = peer("127.0.7.5");
    d->send(registration("DEMO4", "127.0.7.5", "丁"));
    ASSERT_TRUE(d->waitFor([d] { return d->all.endsWith("(DEMO4"); }));
    auto w = wire::parseOwnWelcome(qv::fromGbk(d->all));
    ASSERT_TRUE(w);
    auto entries = wire::parseRoster(w->peerMessage);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3);
    EXPECT_EQ(entries->at(0).account, QStringLiteral("DEMO1"));
    EXPECT_EQ(entries->at(0).name, QStringLiteral("a！b；c"));
    EXPECT_EQ(entries->at(1).account, QStringLiteral("DEMO2"));
    EXPECT_EQ(entries->at(2).account, QStringLiteral("DEMO3"));
    EXPECT_EQ(entries->at(2).address, QStringLiteral("127.0.7.4"));
    // DEMO1 has heard of DEMO2, DEMO3 and DEMO4.
    ASSERT_TRUE(a->waitFor([a] { return a->all.contains("DEMO4!"); }));
}

TEST_F(GatewayTest, ForeignRegistrationGetsPlainGetAndIsRelayed)
{
    startServer();
    Peer *b = member("DEMO2", "127.0.7.3", "乙");
    Peer *f = peer("127.0.7.9");
    f->send(foreignRegistration("FAR01", "127.0.7.9", "远", "127.0.7.99"));
    ASSERT_TRUE(f->waitFor([f] { return !f->all.isEmpty(); }));
    EXPECT_EQ(f->all, QByteArray("GET"));
    f->clear();
    // Not a station member: no roster entry for it, not in the list.
    EXPECT_TRUE(b->quietFor(0.2));
    EXPECT_EQ(m_server->members(), QList<QByteArray>{"DEMO2"});
    EXPECT_EQ(m_server->foreignClients(), QList<QByteArray>{"FAR01"});

    // The greeting follows the welcome; the receipt comes back on the same socket.
    const QByteArray greeting = toGbk(wire::buildGreeting(QStringLiteral("FAR01"),
                                                          QStringLiteral("127.0.7.9"),
                                                          QStringLiteral("远"),
                                                          QStringLiteral("DEMO2")));
    f->send(greeting);
    ASSERT_TRUE(b->expect(greeting));
    b->send(toGbk(wire::buildReceipt(QStringLiteral("FAR01"))));
    ASSERT_TRUE(f->expect("QV!01S(FAR01"));

    // Leaving sends no departure to the members.
    f->close();
    EXPECT_TRUE(b->quietFor(0.3));
    EXPECT_TRUE(m_server->foreignClients().isEmpty());
}

TEST_F(GatewayTest, TwoPartnersBehindOneForeignSocket)
{
    startServer();
    Peer *b = member("DEMO2", "127.0.7.3");
    Peer *c = member("DEMO3", "127.0.7.4");
    b->clear();
    Peer *f = peer("127.0.7.9");
    f->send(foreignRegistration("FAR01", "127.0.7.9", "远", "127.0.7.99"));
    ASSERT_TRUE(f->expect("GET"));
    const QByteArray toB = chatLine("FAR01", "127.0.7.9", "远", "你好", "DEMO2");
    const QByteArray toC = chatLine("FAR01", "127.0.7.9", "远", "你好", "DEMO3");
    f->send(toB);
    ASSERT_TRUE(b->expect(toB));
    f->send(toC);
    ASSERT_TRUE(c->expect(toC));
    b->send("QV!01S(FAR01");
    ASSERT_TRUE(f->expect("QV!01S(FAR01"));
    c->send("QV!01S(FAR01");
    ASSERT_TRUE(f->expect("QV!01S(FAR01"));
}

TEST_F(GatewayTest, DepartureWhenAMemberLeaves)
{
    startServer();
    Peer *a = member("DEMO1", "127.0.7.2");
    Peer *b = member("DEMO2", "127.0.7.3");
    Peer *c = member("DEMO3", "127.0.7.4");
    a->clear();
    b->clear();
    c->close();
    ASSERT_TRUE(a->expect("QV!01!/!DEMO3(DEMO1"));
    ASSERT_TRUE(b->expect("QV!01!/!DEMO3(DEMO2"));
    EXPECT_EQ(wire::parseDeparture(QStringLiteral("QV!01!/!DEMO3(DEMO1")).value_or(QString()),
              QStringLiteral("DEMO3"));
    EXPECT_EQ(m_server->members(), (QList<QByteArray>{"DEMO1", "DEMO2"}));
    // A newcomer no longer sees DEMO3.
    Peer *d = peer("127.0.7.5");
    d->send(registration("DEMO4", "127.0.7.5", "丁"));
    ASSERT_TRUE(d->waitFor([d] { return d->all.endsWith("(DEMO4"); }));
    EXPECT_FALSE(d->all.contains("DEMO3"));
}

TEST_F(GatewayTest, ReconnectReplacesTheOldConnectionWithoutDeparture)
{
    startServer();
    Peer *a = member("DEMO1", "127.0.7.2");
    Peer *b = member("DEMO2", "127.0.7.3");
    a->clear();
    // DEMO2 comes back on a new connection (recovery after a lost gateway
    // connection) while the old one is still open.
    Peer *b2 = peer("127.0.7.3");
    b2->send(registration("DEMO2", "127.0.7.3", "乙"));
    ASSERT_TRUE(b2->waitFor([b2] { return b2->all.endsWith("(DEMO2"); }));
    EXPECT_TRUE(b->waitClosed());
    ASSERT_TRUE(a->expect("QV!01LST" + rosterEntry("DEMO2", "127.0.7.3", "乙") + "(DEMO1"));
    EXPECT_TRUE(a->quietFor(0.3));   // no departure
    a->send(chatLine("DEMO1", "127.0.7.2", "甲", "还在吗", "DEMO2"));
    ASSERT_TRUE(b2->expect(chatLine("DEMO1", "127.0.7.2", "甲", "还在吗", "DEMO2")));
}

// --- Relay -----------------------------------------------------------------------

TEST_F(GatewayTest, RelaysEveryMessageKindByteExact)
{
    startServer();
    Peer *a = member("DEMO1", "127.0.7.2", "甲");
    Peer *b = member("DEMO2", "127.0.7.3", "乙");
    a->clear();
    const QString A = QStringLiteral("DEMO1"), B = QStringLiteral("DEMO2"),
                  ip = QStringLiteral("127.0.7.2"), name = QStringLiteral("甲");
    wire::Profile prof{QStringLiteral("张三"), QStringLiteral("男"), QStringLiteral("20"),
                       QStringLiteral("123"), QStringLiteral("z@s.cn"), QStringLiteral("100000"),
                       QStringLiteral("北京(东城)")};
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    const QList<Case> cases = {
        {"chat line", toGbk(wire::buildChatLine(A, ip, name, QStringLiteral("微笑"),
                                                QStringLiteral("文字(带括号) 和 (ABCDE)!"), B))},
        {"greeting", toGbk(wire::buildGreeting(A, ip, name, B))},
        {"icon", toGbk(wire::buildIconMessage(A, ip, name, QStringLiteral("pic\\a.gif"),
                                              QStringLiteral("看"), B))},
        {"card", toGbk(wire::buildCardMessage(
                     A, ip, name, QStringLiteral(":(pic\\k1.bmp)1;0;255;01;10;20;300;400;宋体;00;贺卡"),
                     B))},
        {"receipt", toGbk(wire::buildReceipt(B))},
        {"profile request", toGbk(wire::buildProfileRequest(A, B))},
        {"profile reply", toGbk(wire::buildProfileReply(A, prof, B))},
        {"empty profile reply", toGbk(wire::buildProfileReply(A, std::nullopt, B))},
        {"info request", toGbk(wire::buildInfoRequest(A, B))},
        {"info reply", toGbk(wire::buildInfoReply(
                           A, wire::infoPageText({QStringLiteral("第一行"), QStringLiteral("2")}), B))},
        {"FILE1", wire::buildFileOffer(A, QStringLiteral("报告.txt"), B)},
        {"FILE0", wire::buildFileRefusal(B)},
        {"FILE2", wire::buildFileAccept(5995, B)},
        {"FILE4", wire::buildFileAck(B)},
        {"FILE5", wire::buildFileEnd(B)},
    };
    for (const Case &c : cases) {
        a->send(c.bytes);
        ASSERT_TRUE(b->waitFor([&] { return b->all.size() >= c.bytes.size(); })) << c.name;
        EXPECT_EQ(b->all, c.bytes) << c.name;
        b->clear();
        // And back the other way.
        b->send(c.bytes.left(c.bytes.size() - 5) + "DEMO1");
        ASSERT_TRUE(a->waitFor([&] { return a->all.size() >= c.bytes.size(); })) << c.name;
        EXPECT_EQ(a->all, c.bytes.left(c.bytes.size() - 5) + "DEMO1") << c.name;
        a->clear();
    }
    EXPECT_EQ(m_server->stats().relayed, 2 * cases.size());
}

TEST_F(GatewayTest, File3BinaryRelayedByteExact)
{
    startServer();
    Peer *a = member("DEMO1", "127.0.7.2");
    Peer *b = member("DEMO2", "127.0.7.3");
    a->clear();
    QRandomGenerator rng(20260101);
    // Full blocks and a short last block of data that is not valid GBK; the
    // receiver acknowledges each block, as in a transfer.
    for (int len : {5995, 5995, 1, 4321}) {
        QByteArray data(len, '\0');
        for (char &ch : data)
            ch = char(rng.bounded(256));
        const QByteArray block = wire::buildFileBlock(data, QStringLiteral("DEMO2"));
        ASSERT_EQ(block.size(), len + 11);
        a->send(block);
        ASSERT_TRUE(b->waitFor([&] { return b->all.size() >= block.size(); })) << len;
        EXPECT_EQ(b->all, block) << len;
        b->clear();
        b->send(wire::buildFileAck(QStringLiteral("DEMO1")));
        ASSERT_TRUE(a->expect("FILE4(DEMO1")) << len;
    }
}

TEST_F(GatewayTest, UserGoneForAbsentAddressee)
{
    startServer();
    Peer *a = member("DEMO1", "127.0.7.2");
    Peer *b = member("DEMO2", "127.0.7.3");
    a->clear();
    struct Case {
        const char *name;
        QByteArray bytes;
        QByteArray answer;
    };
    const QList<Case> cases = {
        {"chat line", chatLine("DEMO1", "127.0.7.2", "甲", "喂", "ZZZZZ"), "C_UZZZZZ"},
        {"FILE3", wire::buildFileBlock(QByteArray(100, '\xff'), QStringLiteral("NOONE")), "C_UNOONE"},
        {"receipt", "QV!01S(ABCDE", "C_UABCDE"},
    };
    for (const Case &c : cases) {
        a->send(c.bytes);
        ASSERT_TRUE(a->waitFor([&] { return !a->all.isEmpty(); })) << c.name;
        EXPECT_EQ(a->all, c.answer) << c.name;
        a->clear();
    }
    // A member who left is gone too.
    b->close();
    ASSERT_TRUE(a->expect("QV!01!/!DEMO2(DEMO1"));
    a->send(chatLine("DEMO1", "127.0.7.2", "甲", "喂", "DEMO2"));
    ASSERT_TRUE(a->waitFor([a] { return !a->all.isEmpty(); }));
    EXPECT_EQ(a->all, QByteArray("C_UDEMO2"));
    EXPECT_EQ(m_server->stats().userGone, 4);
}

TEST_F(GatewayTest, RequestWithoutRegistrationGetsItsReplyBack)
{
    // A client of another station asks a member for its profile or page on a
    // socket to this gateway without registering first.
    startServer();
    Peer *b = member("DEMO2", "127.0.7.3");
    Peer *f = peer("127.0.7.9");
    const QByteArray req = toGbk(wire::buildProfileRequest(QStringLiteral("FAR01"), QStringLiteral("DEMO2")));
    f->send(req);
    ASSERT_TRUE(b->expect(req));
    const QByteArray reply = toGbk(wire::buildProfileReply(
        QStringLiteral("DEMO2"),
        wire::Profile{QStringLiteral("乙"), QStringLiteral("女"), QStringLiteral("30"), {}, {}, {}, {}},
        QStringLiteral("FAR01")));
    b->send(reply);
    ASSERT_TRUE(f->waitFor([&] { return f->all.size() >= reply.size(); }));
    EXPECT_EQ(f->all, reply);
    f->clear();
    const QByteArray info = toGbk(wire::buildInfoRequest(QStringLiteral("FAR02"), QStringLiteral("DEMO2")));
    f->send(info);
    ASSERT_TRUE(b->expect(info));
    b->send(toGbk(wire::buildInfoReply(QStringLiteral("DEMO2"), QStringLiteral("没有信息!"),
                                       QStringLiteral("FAR02"))));
    ASSERT_TRUE(f->expect(toGbk(QStringLiteral("QV!01^\\^DEMO2没有信息!(FAR02"))));
    // Once that socket closes, the route is gone.
    f->close();
    qv::waitSeconds(0.1);
    b->send("QV!01S(FAR01");
    ASSERT_TRUE(b->expect("C_UFAR01"));
}

// --- Framing over the wire -------------------------------------------------------

TEST_F(GatewayTest, SplitMessagesAreRelayedWhole)
{
    startServer();
    Peer *a = member("DEMO1", "127.0.7.2");
    Peer *b = member("DEMO2", "127.0.7.3");
    const QByteArray line = chatLine("DEMO1", "127.0.7.2", "甲", "分开(ABCDE)送来的一行", "DEMO2");
    struct Case {
        const char *name;
        QList<QByteArray> pieces;
    };
    QList<QByteArray> bytes;
    for (int i = 0; i < line.size(); i += 3)
        bytes.append(line.mid(i, 3));
    const int afterInText = line.indexOf("(ABCDE") + 6;
    const QList<Case> cases = {
        {"two halves", {line.left(line.size() / 2), line.mid(line.size() / 2)}},
        {"three bytes at a time", bytes},
        {"cut right after an in-text (ABCDE", {line.left(afterInText), line.mid(afterInText)}},
        {"cut inside the suffix", {line.left(line.size() - 3), line.right(3)}},
    };
    for (const Case &c : cases) {
        a->sendSlowly(c.pieces, 20);
        ASSERT_TRUE(b->waitFor([&] { return b->all.size() >= line.size(); })) << c.name;
        EXPECT_EQ(b->all, line) << c.name;
        EXPECT_EQ(b->chunks.size(), 1) << c.name;
        b->clear();
    }
    // A registration split in two.
    Peer *c = peer("127.0.7.4");
    const QByteArray reg = registration("DEMO3", "127.0.7.4", "丙");
    c->sendSlowly({reg.left(7), reg.mid(7)}, 30);
    ASSERT_TRUE(c->waitFor([c] { return c->all.endsWith("(DEMO3"); }));
    EXPECT_TRUE(c->all.startsWith("GET" + kRelay + '-'));
}

TEST_F(GatewayTest, JoinedMessagesAreRelayedSeparately)
{
    m_opt.minGapMs = 100;   // wide, so that a busy test machine still reads them apart
    m_opt.gapEveryMessage = true;
    startServer();
    Peer *a = member("DEMO1", "127.0.7.2");
    Peer *b = member("DEMO2", "127.0.7.3");
    Peer *c = member("DEMO3", "127.0.7.4");
    // The rosters, paced, have all arrived.
    ASSERT_TRUE(a->waitFor([a] { return a->all.contains("DEMO3!") && a->all.endsWith("(DEMO1"); }));
    ASSERT_TRUE(b->waitFor([b] { return b->all.contains("DEMO3!") && b->all.endsWith("(DEMO2"); }));
    a->clear();
    b->clear();
    const QByteArray toB1 = chatLine("DEMO1", "127.0.7.2", "甲", "一", "DEMO2");
    const QByteArray toC = chatLine("DEMO1", "127.0.7.2", "甲", "二(DEMO3)", "DEMO3");
    const QByteArray toB2 = "QV!01S(DEMO2";
    const QByteArray toNobody = "QV!01S(XXXXX";
    a->send(toB1 + toC + toB2 + toNobody);
    ASSERT_TRUE(c->expect(toC));
    ASSERT_TRUE(b->waitFor([&] { return b->all.size() >= toB1.size() + toB2.size(); }));
    EXPECT_EQ(b->all, toB1 + toB2);
    // Each arrives in a read of its own at the silent addressee.
    EXPECT_EQ(b->chunks, (QList<QByteArray>{toB1, toB2}));
    ASSERT_TRUE(a->expect("C_UXXXXX"));

    // A registration joined with the first chat line.
    Peer *d = peer("127.0.7.5");
    const QByteArray hello = chatLine("DEMO4", "127.0.7.5", "丁", "到了", "DEMO1");
    d->send(registration("DEMO4", "127.0.7.5", "丁") + hello);
    ASSERT_TRUE(d->waitFor([d] { return d->all.startsWith("GET"); }));
    ASSERT_TRUE(a->expect(hello));
}

TEST_F(GatewayTest, BurstToASilentClientArrivesOneMessagePerRead)
{
    m_opt.minGapMs = 100;   // wide, so that a busy test machine still reads them apart
    m_opt.gapEveryMessage = true;
    startServer();
    Peer *a = member("DEMO1", "127.0.7.2");
    Peer *b = member("DEMO2", "127.0.7.3");
    // The roster, paced, has arrived.
    ASSERT_TRUE(a->waitFor([a] { return a->all.contains("DEMO2!") && a->all.endsWith("(DEMO1"); }));
    a->clear();
    QList<QByteArray> lines;
    for (int i = 0; i < 8; ++i)
        lines.append(chatLine("DEMO2", "127.0.7.3", "乙", QByteArray::number(i).constData(), "DEMO1"));
    QByteArray joined;
    for (const QByteArray &l : lines)
        joined += l;
    b->send(joined);
    ASSERT_TRUE(a->waitFor([&] { return a->all.size() >= joined.size(); }));
    EXPECT_EQ(a->all, joined);
    EXPECT_EQ(a->chunks, lines);
}

// Relayed messages wait for no gap (a stop-and-wait exchange or a burst is
// not slowed); a message only the gateway sends still begins a read of its
// own at a silent client.
TEST_F(GatewayTest, RelayedMessagesAreNotPacedButGatewayNoticesBeginARead)
{
    m_opt.minGapMs = 600000;   // a gap no test would outlive
    startServer();
    Peer *a = member("DEMO1", "127.0.7.2");
    Peer *b = member("DEMO2", "127.0.7.3");
    // DEMO1 speaks, so its roster entry for DEMO2 goes out.
    a->send("QV!01S(DEMO2");
    ASSERT_TRUE(a->expect("DEMO2!"));
    a->clear();
    QList<QByteArray> lines;
    QByteArray joined;
    for (int i = 0; i < 8; ++i) {
        lines.append(chatLine("DEMO2", "127.0.7.3", "乙", QByteArray::number(i).constData(), "DEMO1"));
        joined += lines.last();
    }
    b->send(joined);
    ASSERT_TRUE(a->waitFor([&] { return a->all.endsWith(lines.last()); }));
    // The receiver takes lines joined in one read apart at the suffix.
    qv::ReceiveFramer framer(qv::wire::Via::Gateway, QStringLiteral("DEMO1"));
    QList<QByteArray> got;
    for (const QByteArray &chunk : a->chunks)
        for (const qv::FramedMessage &m : framer.feed(chunk))
            got.append(m.raw);
    EXPECT_EQ(got, lines);

    // A roster entry to the silent DEMO1 waits for the gap...
    a->clear();
    member("DEMO3", "127.0.7.4");
    EXPECT_TRUE(a->quietFor(0.5));
    // ...until DEMO1 speaks; it then begins a read.
    a->send("QV!01S(DEMO3");
    ASSERT_TRUE(a->waitFor([a] { return a->all.contains("DEMO3!"); }));
    EXPECT_TRUE(a->chunks.first().startsWith("QV!01")) << a->chunks.first().constData();

    // Stop and wait: each message goes out at once.
    for (int i = 0; i < 20; ++i) {
        const QByteArray block = qv::wire::buildFileBlock(QByteArray(100, char('a' + i % 26)), QStringLiteral("DEMO2"));
        const QByteArray ack = qv::wire::buildFileAck(QStringLiteral("DEMO1"));
        a->send(block);
        ASSERT_TRUE(b->expect(block)) << i;
        b->send(ack);
        ASSERT_TRUE(a->expect(ack)) << i;
    }
}

// --- Friend-data store -----------------------------------------------------------

TEST_F(GatewayTest, FriendDataStoreAndReadBack)
{
    startServer();
    // Nothing stored yet.
    Peer *r0 = peer("127.0.7.6");
    r0->send(qv::gatewire::buildReadRequest("DEMO1"));
    ASSERT_TRUE(r0->waitFor([r0] { return !r0->all.isEmpty(); }));
    EXPECT_EQ(r0->all, QByteArray("***NOFILE"));
    EXPECT_EQ(r0->chunks.size(), 1);

    // Store: friend lines (one with empty fields, "^^^" inside), page lines;
    // the station closes the connection when it has stored.
    const QList<QByteArray> lines = {
        toGbk(QStringLiteral("FRND1^张三^20^先生^123^z@s.cn^100000^北京")),
        toGbk(QStringLiteral("FRND2^李四^^^^^^")),
        toGbk(QStringLiteral("我的信息页")),
        QByteArray(),
        QByteArray("line 2"),
    };
    Peer *s = peer("127.0.7.6");
    s->send(qv::gatewire::buildStoreMessage("DEMO1", lines));
    ASSERT_TRUE(s->waitClosed());
    EXPECT_EQ(m_server->stats().stores, 1);

    Peer *r = peer("127.0.7.6");
    r->send("SFDAT2DEMO1");
    QByteArray expected = "SFDAT2DEMO1\n";
    for (const QByteArray &l : lines)
        expected += l + '\n';
    expected += "\r\r";
    ASSERT_TRUE(r->waitFor([&] { return r->all.endsWith("\n\r\r"); }));
    EXPECT_EQ(r->all, expected);

    // Read the way the client reads it: line 1 skipped, lines with "^" are
    // friend records, the others page lines.
    const QList<QByteArray> got = r->all.split('\n');
    ASSERT_EQ(got.size(), 7);
    EXPECT_EQ(got.last(), QByteArray("\r\r"));
    EXPECT_TRUE(got[1].startsWith("FRND1^") && got[1].mid(5, 1) == "^");
    EXPECT_TRUE(got[2].contains('^'));
    EXPECT_FALSE(got[3].contains('^'));

    // Storing again replaces; another account is kept apart.
    Peer *s2 = peer("127.0.7.6");
    s2->send(qv::gatewire::buildStoreMessage("DEMO1", {"FRND9^x^1^2^3^4^5^6"}));
    ASSERT_TRUE(s2->waitClosed());
    Peer *s3 = peer("127.0.7.7");
    s3->send(qv::gatewire::buildStoreMessage("DEMO2", {}));
    ASSERT_TRUE(s3->waitClosed());
    Peer *r2 = peer("127.0.7.6");
    r2->send("SFDAT2DEMO1");
    ASSERT_TRUE(r2->waitFor([r2] { return r2->all.endsWith("\n\r\r"); }));
    EXPECT_EQ(r2->all, QByteArray("SFDAT2DEMO1\nFRND9^x^1^2^3^4^5^6\n\r\r"));
    Peer *r3 = peer("127.0.7.7");
    r3->send("SFDAT2DEMO2");
    ASSERT_TRUE(r3->waitFor([r3] { return r3->all.endsWith("\n\r\r"); }));
    EXPECT_EQ(r3->all, QByteArray("SFDAT2DEMO2\n\r\r"));
}

TEST_F(GatewayTest, FriendDataSurvivesRestart)
{
    startServer();
    Peer *s = peer("127.0.7.6");
    s->send(qv::gatewire::buildStoreMessage("DEMO1", {"FRND1^a^1^b^c^d^e^f", "页"}));
    ASSERT_TRUE(s->waitClosed());
    m_peers.clear();
    m_server->stop();
    m_server.reset();

    startServer();
    Peer *r = peer("127.0.7.6");
    r->send("SFDAT2DEMO1");
    ASSERT_TRUE(r->waitFor([r] { return r->all.endsWith("\n\r\r"); }));
    EXPECT_EQ(r->all, QByteArray("SFDAT2DEMO1\nFRND1^a^1^b^c^d^e^f\n页\n\r\r"));
    Peer *r2 = peer("127.0.7.6");
    r2->send("SFDAT2DEMO2");
    ASSERT_TRUE(r2->waitFor([r2] { return !r2->all.isEmpty(); }));
    EXPECT_EQ(r2->all, QByteArray("***NOFILE"));
}

TEST_F(GatewayTest, StoreSentInPiecesIsStoredWhole)
{
    startServer();
    const QByteArray store =
        qv::gatewire::buildStoreMessage("DEMO1", {"FRND1^a^^^c^d^e^f", "^^^ page line", "end"});
    Peer *s = peer("127.0.7.6");
    QList<QByteArray> pieces;
    for (int i = 0; i < store.size(); i += 7)
        pieces.append(store.mid(i, 7));
    s->sendSlowly(pieces, 5);
    ASSERT_TRUE(s->waitClosed());
    Peer *r = peer("127.0.7.6");
    r->send("SFDAT2DEMO1");
    ASSERT_TRUE(r->waitFor([r] { return r->all.endsWith("\n\r\r"); }));
    EXPECT_EQ(r->all, QByteArray("SFDAT2DEMO1\nFRND1^a^^^c^d^e^f\n^^^ page line\nend\n\r\r"));
}

// --- Robustness ------------------------------------------------------------------

TEST_F(GatewayTest, GarbageNeverStopsTheService)
{
    m_opt.limits.maxTextMessage = 16 * 1024;
    startServer();
    Peer *a = member("DEMO1", "127.0.7.2");
    Peer *b = member("DEMO2", "127.0.7.3");
    Peer *g = member("DEMO9", "127.0.7.8");
    a->clear();
    b->clear();
    QRandomGenerator rng(7);
    QByteArray noise(300000, '\0');
    for (char &ch : noise)
        ch = char(rng.bounded(256));
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    const QList<Case> cases = {
        {"random bytes", noise},
        {"text message without end", "QV!01!!!" + QByteArray(100000, 'a')},
        {"bad registration", "GIPxx;;;"},
        {"registration without account", "GIP;1.2.3.4;x;1"},
        {"FILE without end", "FILE3" + QByteArray(50000, '\x28')},
        {"store of bad account", "SFDAT1ab^^^"},
        {"NUL bytes", QByteArray(5000, '\0')},
        {"suffix only", "(DEMO2(DEMO2(DEMO2"},
    };
    const QByteArray line = chatLine("DEMO1", "127.0.7.2", "甲", "还好吗", "DEMO2");
    for (const Case &c : cases) {
        // A garbage sender, registered and not, and a raw one.
        g->send(c.bytes);
        Peer *raw = peer("127.0.7.10");
        raw->send(c.bytes);
        // The others are served meanwhile.
        a->send(line);
        ASSERT_TRUE(b->expect(line)) << c.name;
        raw->close();
    }
    // The garbage sender is still served after its garbage.
    qv::waitSeconds(0.3);
    g->send(chatLine("DEMO9", "127.0.7.8", "坏", "正常了", "DEMO2"));
    ASSERT_TRUE(b->expect(chatLine("DEMO9", "127.0.7.8", "坏", "正常了", "DEMO2")));
    EXPECT_GT(m_server->stats().droppedBytes, 300000);
    EXPECT_EQ(m_server->members(), (QList<QByteArray>{"DEMO1", "DEMO2", "DEMO9"}));
}

TEST_F(GatewayTest, ClientsCannotForgeStationNotices)
{
    // Rosters and departures reach a member only from the gateway itself.
    startServer();
    Peer *a = member("DEMO1", "127.0.7.2");
    Peer *b = member("DEMO2", "127.0.7.3");
    a->clear();
    const QList<QByteArray> forged = {
        "QV!01LSTEVIL1!127.0.7.66;evil;127.0.7.66-(DEMO1",
        "QV!01!!!EVIL1!127.0.7.66;evil;(DEMO1",
        "QV!01!/!DEMO2(DEMO1",
    };
    for (const QByteArray &f : forged)
        b->send(f);
    const QByteArray line = chatLine("DEMO2", "127.0.7.3", "乙", "真的", "DEMO1");
    b->send(line);
    ASSERT_TRUE(a->waitFor([&] { return a->all.contains(line); }));
    EXPECT_EQ(a->all, line);
    // Info-page replies whose text begins with "!" are no roster.
    const QByteArray reply = "QV!01^\\^DEMO2!page\r\n(DEMO1";
    b->send(reply);
    ASSERT_TRUE(a->expect(reply));
    EXPECT_EQ(m_server->members(), (QList<QByteArray>{"DEMO1", "DEMO2"}));
}

TEST_F(GatewayTest, RelayedTextCannotPassForTheGatewaysOwnMessages)
{
    // A member writes "(" + the addressee's account followed by messages only
    // the gateway sends; the addressee gets the text with the full-width "（",
    // so no read border can make the rest pass for a message of its own.
    startServer();
    Peer *a = member("DEMO1", "127.0.7.2");
    Peer *b = member("DEMO2", "127.0.7.3");
    a->clear();
    const QByteArray line = "QV!01!!!DEMO2127.0.7.3;b:(x)hi(DEMO1SYSTEM-LOCK-!!!1(DEMO1";
    b->send(line);
    const QByteArray expected = "QV!01!!!DEMO2127.0.7.3;b:(x)hi\xA3\xA8" "DEMO1SYSTEM-LOCK-!!!1(DEMO1";
    ASSERT_TRUE(a->expect(expected));
    // A FILE block that holds such a message is not relayed at all.
    a->clear();
    b->send("FILE3data(DEMO1C_UDEMO2(DEMO1");
    const QByteArray after = chatLine("DEMO2", "127.0.7.3", "乙", "之后", "DEMO1");
    b->send(after);
    ASSERT_TRUE(a->waitFor([&] { return a->all.contains(after); }));
    EXPECT_EQ(a->all, after);
}

TEST_F(GatewayTest, SlowClientIsDroppedAndOthersGoOn)
{
    m_opt.maxBacklogBytes = 64 * 1024;
    startServer();
    Peer *a = member("DEMO1", "127.0.7.2");
    Peer *slow = member("DEMO2", "127.0.7.3");
    Peer *c = member("DEMO3", "127.0.7.4");
    a->clear();
    slow->stopReading();
    // DEMO1 floods DEMO2 with blocks it never reads.
    const QByteArray block = wire::buildFileBlock(QByteArray(5995, 'x'), QStringLiteral("DEMO2"));
    for (int i = 0; i < 400 && slow->socket()->state() == QAbstractSocket::ConnectedState; ++i) {
        a->send(block);
        qv::waitSeconds(0.002);
    }
    ASSERT_TRUE(a->expect("QV!01!/!DEMO2(DEMO1", 10));
    EXPECT_EQ(m_server->stats().slowDropped, 1);
    const QByteArray line = chatLine("DEMO1", "127.0.7.2", "甲", "你呢", "DEMO3");
    a->send(line);
    ASSERT_TRUE(c->expect(line));
    EXPECT_EQ(m_server->members(), (QList<QByteArray>{"DEMO1", "DEMO3"}));
}

// --- Admin interface -------------------------------------------------------------

TEST_F(GatewayTest, LockNoticeThroughTheAdminInterface)
{
    startServer();
    Peer *a = member("DEMO1", "127.0.7.2");
    Peer *b = member("DEMO2", "127.0.7.3");
    a->clear();
    struct Case {
        QByteArray command;
        QByteArray answer;
        QByteArray notice;   // what DEMO2 receives, if anything
    };
    const QList<Case> cases = {
        {"LOCK DEMO2 1", "OK 1", "SYSTEM-LOCK-!!!1"},
        {"lock DEMO2 2", "OK 1", "SYSTEM-LOCK-!!!2"},
        {"LOCK DEMO2 9", "OK 1", "SYSTEM-LOCK-!!!9"},
        {"LOCK ZZZZZ 1", "ERR ZZZZZ not connected", ""},
        {"LOCK DEMO2", "ERR usage: LOCK <account> <reason>", ""},
        {"LOCK demo2 1", "ERR usage: LOCK <account> <reason>", ""},
        {"LOCK DEMO2 12", "ERR the reason is one character: 1 (account stolen), 2 (conduct), other (unstated)", ""},
        {"PING", "OK", ""},
        {"LIST", "OK 2 DEMO1 DEMO2", ""},
        {"FROB", "ERR unknown command (PING, LOCK <account> <reason>, LIST, STATS)", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(admin(c.command), c.answer) << c.command.constData();
        if (!c.notice.isEmpty()) {
            ASSERT_TRUE(b->waitFor([&] { return !b->all.isEmpty(); })) << c.command.constData();
            EXPECT_EQ(b->all, c.notice);
            EXPECT_EQ(wire::classify(qv::fromGbk(b->all), wire::Via::Gateway),
                      wire::MsgKind::LockNotice);
            b->clear();
        } else {
            EXPECT_TRUE(b->quietFor(0.05)) << c.command.constData();
        }
    }
    EXPECT_TRUE(a->all.isEmpty());
    EXPECT_TRUE(admin("STATS").startsWith("OK connections="));
    EXPECT_EQ(m_server->stats().locks, 3);
}

TEST_F(GatewayTest, AdminListenerMustBeLoopback)
{
    m_opt.adminAddress = QHostAddress(QHostAddress::AnyIPv4);
    m_server = std::make_unique<GatewayServer>(m_opt);
    QString error;
    EXPECT_FALSE(m_server->start(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("loopback"))) << error.toStdString();
    EXPECT_FALSE(m_server->isRunning());
}

TEST_F(GatewayTest, GatewaysSideBySide)
{
    // Two stations, each gateway on its own loopback address and the same
    // port: a member of one reaches a member of the other through the other's
    // gateway, registered there as a foreign client.
    m_opt.listenAddress = QHostAddress(QStringLiteral("127.0.7.11"));
    m_opt.adminEnabled = false;
    startServer();
    GatewayOptions o2 = m_opt;
    o2.listenAddress = QHostAddress(QStringLiteral("127.0.7.12"));
    o2.storePath = m_dir.filePath(QStringLiteral("store2.sqlite"));
    GatewayServer second(o2);
    QString error;
    ASSERT_TRUE(second.start(&error)) << error.toStdString();

    Peer a(QStringLiteral("127.0.7.2"));
    ASSERT_TRUE(a.connectTo(m_opt.port, QHostAddress(QStringLiteral("127.0.7.11"))));
    a.send(registration("DEMO1", "127.0.7.2", "甲"));
    ASSERT_TRUE(a.expect("GET127.0.7.11-"));
    Peer b(QStringLiteral("127.0.7.3"));
    ASSERT_TRUE(b.connectTo(o2.port, QHostAddress(QStringLiteral("127.0.7.12"))));
    b.send(registration("DEMO2", "127.0.7.3", "乙"));
    ASSERT_TRUE(b.expect("GET127.0.7.12-"));

    // DEMO1 reaches DEMO2 (relay 127.0.7.12) on a chat socket to that gateway.
    Peer chat(QStringLiteral("127.0.7.2"));
    ASSERT_TRUE(chat.connectTo(o2.port, QHostAddress(QStringLiteral("127.0.7.12"))));
    chat.send(foreignRegistration("DEMO1", "127.0.7.2", "甲", "127.0.7.11"));
    ASSERT_TRUE(chat.waitFor([&] { return chat.all == "GET"; }));
    chat.clear();
    const QByteArray greeting = toGbk(wire::buildGreeting(QStringLiteral("DEMO1"),
                                                          QStringLiteral("127.0.7.2"),
                                                          QStringLiteral("甲"),
                                                          QStringLiteral("DEMO2")));
    chat.send(greeting);
    ASSERT_TRUE(b.expect(greeting));
    b.send("QV!01S(DEMO1");
    ASSERT_TRUE(chat.expect("QV!01S(DEMO1"));
    EXPECT_TRUE(a.quietFor(0.1));
    EXPECT_EQ(second.members(), QList<QByteArray>{"DEMO2"});
    EXPECT_EQ(m_server->members(), QList<QByteArray>{"DEMO1"});
    second.stop();
}

TEST_F(GatewayTest, ClientsComeBackAfterAGatewayRestart)
{
    startServer();
    Peer *a = member("DEMO1", "127.0.7.2");
    m_server->stop();
    EXPECT_TRUE(a->waitClosed());
    m_server.reset();
    startServer();
    Peer *a2 = peer("127.0.7.2");
    a2->send(registration("DEMO1", "127.0.7.2", "甲"));
    ASSERT_TRUE(a2->waitFor([a2] { return a2->all == "GET" + kRelay + '-'; }));
}
