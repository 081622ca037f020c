// The gateway's friend-data store over real sockets, in process: store and
// read-back, persistence across a restart, a store sent in pieces; and the
// admin lock command.
//
// Addresses 127.0.7.x, ports 27300-27399.
#define QV_GATEWAY_FIRST_PORT 27300
#include "gateway_fixture.h"

// --- Friend-data store -----------------------------------------------------------

TEST_F(GatewayTest, FriendDataStoreAndReadBack)
{
    startServer();
    // Nothing stored yet.
    Peer *r0 = peer("127.0.7.6");
    // Nothing is stored for DEMO1 yet, so the read is answered with "***NOFILE" in a single chunk
    // and without the "\n\r\r" ending, which is why the wait only needs any bytes to arrive.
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
    // Each exchange uses a fresh peer, because the station closes the store connection once it has
    // stored; a read back therefore needs a socket of its own.
    Peer *s = peer("127.0.7.6");
    s->send(qv::gatewire::buildStoreMessage("DEMO1", lines));
    ASSERT_TRUE(s->waitClosed());
    EXPECT_EQ(m_server->stats().stores, 1);

    Peer *r = peer("127.0.7.6");
    // The answer repeats this request line, then gives every stored line followed by '\n', then
    // "\r\r". An empty stored line comes back as a lone '\n' and is not dropped.
    r->send("SFDAT2DEMO1");
    QByteArray expected = "SFDAT2DEMO1\n";
    for (const QByteArray &l : lines)
        expected += l + '\n';
    expected += "\r\r";
    // The answer can arrive over several reads, so the test waits for the closing "\n\r\r" before
    // it compares the whole answer.
    ASSERT_TRUE(r->waitFor([&] { return r->all.endsWith("\n\r\r"); }));
    EXPECT_EQ(r->all, expected);

    // Read the way the client reads it: line 1 skipped, lines with "^" are
    // friend records, the others page lines.
    const QList<QByteArray> got = r->all.split('\n');
    // Splitting on '\n' gives the request line, the five stored lines and the trailing "\r\r": 1 +
    // 5 + 1 = 7 parts.
    ASSERT_EQ(got.size(), 7);
    EXPECT_EQ(got.last(), QByteArray("\r\r"));
    EXPECT_TRUE(got[1].startsWith("FRND1^") && got[1].mid(5, 1) == "^");
    // got[2] is the FRND2 record made of empty fields, so it still holds '^'. got[3] is the page
    // line, and it has none.
    EXPECT_TRUE(got[2].contains('^'));
    EXPECT_FALSE(got[3].contains('^'));

    // Storing again replaces; another account is kept apart.
    Peer *s2 = peer("127.0.7.6");
    // A second store for DEMO1 holding one line replaces all five earlier lines and does not
    // append to them.
    s2->send(qv::gatewire::buildStoreMessage("DEMO1", {"FRND9^x^1^2^3^4^5^6"}));
    ASSERT_TRUE(s2->waitClosed());
    Peer *s3 = peer("127.0.7.7");
    // An empty store for DEMO2 later reads back as the request line followed directly by "\r\r".
    // That differs from "***NOFILE", which means nothing was ever stored.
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
    // The peers are dropped and the server is stopped and destroyed before a new instance starts.
    // Whatever the second instance returns must therefore have been kept across the restart.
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
    // DEMO2 was never stored, so after the restart it still gets "***NOFILE".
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
    // The message is cut into 7-byte pieces that sendApart delivers separately, so the server must
    // gather the whole message before storing it. For example, a 50-byte message gives pieces at
    // 0, 7, …, 49, eight in all, and the last is 1 byte.
    for (int i = 0; i < store.size(); i += 7)
        pieces.append(store.mid(i, 7));
    ASSERT_TRUE(sendApart(s, pieces));
    ASSERT_TRUE(s->waitClosed());
    Peer *r = peer("127.0.7.6");
    r->send("SFDAT2DEMO1");
    ASSERT_TRUE(r->waitFor([r] { return r->all.endsWith("\n\r\r"); }));
    EXPECT_EQ(r->all, QByteArray("SFDAT2DEMO1\nFRND1^a^^^c^d^e^f\n^^^ page line\nend\n\r\r"));
}

// --- Admin interface -------------------------------------------------------------

TEST_F(GatewayTest, LockNoticeThroughTheAdminInterface)
{
    startServer();
    Peer *a = member("DEMO1", "127.0.7.2");
    Peer *b = member("DEMO2", "127.0.7.3");
    // What DEMO1 received while registering is cleared, so the final check shows that no lock
    // notice ever reached it.
    a->clear();
    struct Case {
        QByteArray command;
        QByteArray answer;
        QByteArray notice;   // what DEMO2 receives, if anything
    };
    // The command word is matched in any case ("lock"), but a lowercase account gives the usage
    // error. The reason must be exactly one character: "9" is accepted, while "12" is refused.
    // Only the first three cases succeed, which is why the lock count at the end is 3.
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
            // Decoded from GBK, the notice must be classed as a lock notice when the client reads
            // it as coming via a gateway.
            EXPECT_EQ(wire::classify(qv::fromGbk(b->all), wire::Via::Gateway),
                      wire::MsgKind::LockNotice);
            b->clear();
        } else {
            // For every case with no notice, DEMO2 must receive nothing within 50 ms.
            EXPECT_TRUE(b->quietFor(0.05)) << c.command.constData();
        }
    }
    EXPECT_TRUE(a->all.isEmpty());
    EXPECT_TRUE(admin("STATS").startsWith("OK connections="));
    EXPECT_EQ(m_server->stats().locks, 3);
}

TEST_F(GatewayTest, AdminListenerMustBeLoopback)
{
    // An admin listener on any IPv4 address makes start() fail with an error that mentions
    // loopback, and the server is left not running.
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
    // The second gateway copies these options, port included; only its listen address and store
    // file differ.
    GatewayOptions o2 = m_opt;
    o2.listenAddress = QHostAddress(QStringLiteral("127.0.7.12"));
    o2.storePath = m_dir.filePath(QStringLiteral("store2.sqlite"));
    GatewayServer second(o2);
    QString error;
    ASSERT_TRUE(second.start(&error)) << error.toStdString();

    Peer a(QStringLiteral("127.0.7.2"));
    ASSERT_TRUE(a.connectTo(m_opt.port, QHostAddress(QStringLiteral("127.0.7.11"))));
    a.send(registration("DEMO1", "127.0.7.2", "甲"));
    // A member registering at its own gateway is answered "GET", that gateway's address and '-'.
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
    // The greeting reaches DEMO2 byte for byte, and DEMO2's reply returns on the chat socket,
    // while DEMO1's own gateway socket stays quiet.
    ASSERT_TRUE(b.expect(greeting));
    b.send("QV!01S(DEMO1");
    ASSERT_TRUE(chat.expect("QV!01S(DEMO1"));
    EXPECT_TRUE(a.quietFor(0.1));
    // The foreign client is not counted among the second gateway's members.
    EXPECT_EQ(second.members(), QList<QByteArray>{"DEMO2"});
    EXPECT_EQ(m_server->members(), QList<QByteArray>{"DEMO1"});
    second.stop();
}

TEST_F(GatewayTest, ClientsComeBackAfterAGatewayRestart)
{
    startServer();
    Peer *a = member("DEMO1", "127.0.7.2");
    m_server->stop();
    // Stopping the gateway closes the member's connection.
    EXPECT_TRUE(a->waitClosed());
    m_server.reset();
    startServer();
    Peer *a2 = peer("127.0.7.2");
    a2->send(registration("DEMO1", "127.0.7.2", "甲"));
    // After the restart, the same registration again gets an answer of the form "GET", then the
    // relay, then '-'.
    ASSERT_TRUE(a2->waitFor([a2] { return a2->all == "GET" + kRelay + '-'; }));
}
