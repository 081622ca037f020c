// The gateway over real sockets, in process: registration and welcome (own
// and foreign), rosters and departures, relay of every message kind, "C_U",
// FILE3 binary data, split and joined messages, garbage and slow clients.
//
// Addresses 127.0.7.x, ports 27100-27299.
#include "gateway_fixture.h"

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
        ASSERT_TRUE(sendApart(a, c.pieces)) << c.name;
        ASSERT_TRUE(b->waitFor([&] { return b->all.size() >= line.size(); })) << c.name;
        EXPECT_EQ(b->all, line) << c.name;
        EXPECT_EQ(b->chunks.size(), 1) << c.name;
        b->clear();
    }
    // A registration split in two.
    Peer *c = peer("127.0.7.4");
    const QByteArray reg = registration("DEMO3", "127.0.7.4", "丙");
    ASSERT_TRUE(sendApart(c, {reg.left(7), reg.mid(7)}));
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
