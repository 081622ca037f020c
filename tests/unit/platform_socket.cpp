// The socket contract the system relies on, over loopback.
// Addresses 127.0.1.1-127.0.1.50, ports 20000-20999 only.
#include "platform/gbk.h"
#include "platform/settings.h"
#include "platform/socket.h"
#include "platform/wait.h"

#include <QEvent>
#include <QStringList>
#include <gtest/gtest.h>

using namespace qv;

// Readable failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// Records every event of a socket as text; a data event reads the text at
// once (as the system's handlers do).
struct Recorder {
    QStringList events;
    QStringList texts;
    void attach(QvSocket *s, bool readText = true)
    {
        QObject::connect(s, &QvSocket::connected, s, [this] { events << "connected"; });
        QObject::connect(s, &QvSocket::dataArrival, s, [this, s, readText](qint64 n) {
            if (readText) {
                const QString t = s->getText();
                texts << t;
                events << "data:" + t;
            } else {
                events << QStringLiteral("data#%1").arg(n);
            }
        });
        QObject::connect(s, &QvSocket::closed, s, [this] { events << "closed"; });
        QObject::connect(s, &QvSocket::error, s,
                         [this](int code, const QString &) { events << QStringLiteral("error:%1").arg(code); });
    }
    int count(const QString &e) const { return int(events.count(e)); }
};

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override { saved = settings(); }
    void TearDown() override { settings() = saved; }

    // Starts `listener` on address:port; each request is accepted on what
    // pick() returns (nullptr: not accepted).
    void listenOn(QvSocket &listener, const QString &address, int port,
                  std::function<QvSocket *()> pick)
    {
        listener.setBindAddress(address);
        listener.setLocalPort(port);
        ASSERT_TRUE(listener.listen()) << listener.lastErrorText().toStdString();
        ASSERT_EQ(listener.state(), QvSocket::Listening);
        QObject::connect(&listener, &QvSocket::connectionRequest, &listener, [pick](int id) {
            if (QvSocket *t = pick()) {
                EXPECT_TRUE(t->accept(id));
            }
        });
    }

    // Connects `client` to address:port and waits until both sides are up.
    void connectPair(QvSocket &client, QvSocket &server, const QString &address, int port)
    {
        ASSERT_TRUE(client.connectTo(address, port));
        ASSERT_TRUE(waitUntil([&] { return (client.state() == 7 && server.state() == 7) || client.state() == 9; }, 5));
        ASSERT_EQ(client.state(), 7) << client.lastErrorText().toStdString();
        ASSERT_EQ(server.state(), 7);
    }

    Settings saved;
};

// Closes the socket just before the first event queued for it is delivered.
class CloseBeforeQueuedEvent : public QObject {
public:
    explicit CloseBeforeQueuedEvent(QvSocket *s) : m_s(s) {}
    bool fired = false;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (!fired && o == m_s && e->type() == QEvent::MetaCall) {
            fired = true;
            m_s->close();
        }
        return false;
    }
private:
    QvSocket *m_s;
};

} // namespace

TEST_F(SocketTest, ClosingStateAfterPeerCloseUntilClose)
{
    QvSocket listener, server, client;
    Recorder cl, sv;
    cl.attach(&client);
    sv.attach(&server);
    listenOn(listener, "127.0.1.1", 20001, [&] { return &server; });
    connectPair(client, server, "127.0.1.1", 20001);
    EXPECT_EQ(cl.events, QStringList{"connected"});
    // Unbound, the client leaves from the loopback's own address.
    EXPECT_EQ(server.remoteAddress(), client.boundLocalAddress());
    EXPECT_EQ(server.remoteHost(), server.remoteAddress());
    EXPECT_EQ(server.remotePort(), client.boundLocalPort());
    EXPECT_EQ(client.remoteAddress(), "127.0.1.1");

    server.close();
    EXPECT_EQ(server.state(), 0);
    ASSERT_TRUE(waitUntil([&] { return client.state() == 8; }, 5));
    EXPECT_EQ(cl.events, (QStringList{"connected", "closed"}));
    // Stays "closing" until the owner closes it.
    waitSeconds(0.3);
    EXPECT_EQ(client.state(), 8);
    EXPECT_FALSE(client.sendText("late"));
    client.close();
    EXPECT_EQ(client.state(), 0);
    waitSeconds(0.2);
    EXPECT_EQ(cl.events, (QStringList{"connected", "closed"}));
    EXPECT_TRUE(sv.events.isEmpty()) << sv.events.join(',').toStdString();

    // Both may be used again: connect anew and accept anew.
    connectPair(client, server, "127.0.1.1", 20001);
    EXPECT_TRUE(client.sendText("again"));
    ASSERT_TRUE(waitUntil([&] { return !sv.texts.isEmpty(); }, 5));
    EXPECT_EQ(sv.texts, QStringList{"again"});
}

TEST_F(SocketTest, CloseRaisesNoEvent)
{
    QvSocket listener, server, client;
    Recorder cl, sv;
    cl.attach(&client);
    sv.attach(&server);
    listenOn(listener, "127.0.1.2", 20002, [&] { return &server; });
    connectPair(client, server, "127.0.1.2", 20002);

    // Data arrives and the peer closes while a handler of the client runs,
    // so both wait behind it in the queue; the local side closes just before
    // the first of those events is delivered: none of them reaches it.
    CloseBeforeQueuedEvent guard(&client);
    auto busy = QObject::connect(&client, &QvSocket::dataArrival, &client, [&] {
        client.installEventFilter(&guard);
        EXPECT_TRUE(server.sendText("hello"));
        server.close();
        EXPECT_TRUE(waitUntil([&] { return guard.fired; }, 5));
    });
    EXPECT_TRUE(server.sendText("busy"));
    ASSERT_TRUE(waitUntil([&] { return guard.fired; }, 5));
    QObject::disconnect(busy);
    waitSeconds(0.3);
    EXPECT_EQ(client.state(), 0);
    EXPECT_EQ(cl.events, (QStringList{"connected", "data:busy"}));
    client.removeEventFilter(&guard);

    // A local close of an open connection: the local side hears nothing, the
    // peer hears the close.
    connectPair(client, server, "127.0.1.2", 20002);
    client.close();
    ASSERT_TRUE(waitUntil([&] { return server.state() == 8; }, 5));
    waitSeconds(0.2);
    EXPECT_EQ(cl.events, (QStringList{"connected", "data:busy", "connected"}));
    EXPECT_EQ(sv.events, QStringList{"closed"});
    server.close();

    // A close while connecting: no connected, no error later.
    client.connectTo("127.0.1.2", 20002);
    EXPECT_NE(client.state(), 7);
    client.close();
    waitSeconds(0.3);
    EXPECT_EQ(cl.events, (QStringList{"connected", "data:busy", "connected"}));
    // A close of a failed connect is silent as well, also when the error
    // event is already queued.
    CloseBeforeQueuedEvent guard2(&client);
    client.installEventFilter(&guard2);
    client.connectTo("127.0.1.2", 20099);
    ASSERT_TRUE(waitUntil([&] { return guard2.fired; }, 5));
    EXPECT_EQ(client.state(), 0);
    waitSeconds(0.3);
    EXPECT_EQ(cl.events, (QStringList{"connected", "data:busy", "connected"}));
    client.removeEventFilter(&guard2);
    EXPECT_EQ(QvSocket::pendingRequestCount(), 0);
}

TEST_F(SocketTest, AcceptOntoFirstClosedIndexAndBusyReply)
{
    const QString addr = "127.0.1.3";
    const int port = 20003;
    QvSocket listener, busy;
    QvSocketArray chat(4, "WckSrv");
    QStringList arrived; // "index:text"
    QObject::connect(&chat, &QvSocketArray::dataArrival, &chat, [&](int i, qint64) {
        arrived << QStringLiteral("%1:%2").arg(i).arg(chat[i]->getText());
    });
    QObject::connect(&chat, &QvSocketArray::closed, &chat, [&](int i) { chat[i]->close(); });
    EXPECT_EQ(chat[2]->objectName(), "WckSrv(2)");
    EXPECT_EQ(chat[2]->index(), 2);

    // The accept rule of the peer connections: the first closed socket,
    // otherwise the busy socket with "88".
    listener.setBindAddress(addr);
    listener.setLocalPort(port);
    ASSERT_TRUE(listener.listen());
    QObject::connect(&listener, &QvSocket::connectionRequest, &listener, [&](int id) {
        const int i = chat.firstClosed();
        if (i >= 0) {
            EXPECT_TRUE(chat[i]->accept(id));
            EXPECT_EQ(chat[i]->state(), 7);
        } else {
            busy.close();
            EXPECT_TRUE(busy.accept(id));
            EXPECT_TRUE(busy.sendText("88"));
        }
    });

    QvSocket c[6];
    Recorder rc[6];
    for (int k = 0; k < 4; ++k) {
        rc[k].attach(&c[k]);
        connectPair(c[k], *chat[k], addr, port);
        EXPECT_TRUE(c[k].sendText(QStringLiteral("from %1").arg(k)));
        ASSERT_TRUE(waitUntil([&] { return arrived.size() == k + 1; }, 5));
    }
    EXPECT_EQ(arrived, (QStringList{"0:from 0", "1:from 1", "2:from 2", "3:from 3"}));
    EXPECT_EQ(chat.firstClosed(), -1);

    // All in use: the fifth caller gets "88" and nothing else.
    rc[4].attach(&c[4]);
    c[4].connectTo(addr, port);
    ASSERT_TRUE(waitUntil([&] { return rc[4].texts.join("") == "88"; }, 5));
    busy.close();
    ASSERT_TRUE(waitUntil([&] { return c[4].state() == 8; }, 5));
    EXPECT_EQ(rc[4].events, (QStringList{"connected", "data:88", "closed"}));

    // Caller 1 leaves: its socket is closed by the close handler and the next
    // caller lands on index 1.
    c[1].close();
    ASSERT_TRUE(waitUntil([&] { return chat.firstClosed() == 1; }, 5));
    rc[5].attach(&c[5]);
    connectPair(c[5], *chat[1], addr, port);
    EXPECT_TRUE(c[5].sendText("new one"));
    ASSERT_TRUE(waitUntil([&] { return arrived.size() == 5; }, 5));
    EXPECT_EQ(arrived.last(), "1:new one");
    EXPECT_EQ(chat[1]->remotePort(), c[5].boundLocalPort());

    // accept() is refused on an open socket and for an unknown request.
    EXPECT_FALSE(chat[0]->accept(123456));
    QvSocket spare;
    EXPECT_FALSE(spare.accept(123456));
    EXPECT_EQ(QvSocket::pendingRequestCount(), 0);
}

TEST_F(SocketTest, UnacceptedRequestIsDropped)
{
    QvSocket listener, client;
    Recorder cl;
    cl.attach(&client);
    int requests = 0;
    listener.setBindAddress("127.0.1.4");
    listener.setLocalPort(20004);
    ASSERT_TRUE(listener.listen());
    int seenId = 0;
    QObject::connect(&listener, &QvSocket::connectionRequest, &listener, [&](int id) {
        ++requests;
        seenId = id;
        EXPECT_EQ(QvSocket::pendingRequestCount(), 1);
    });
    client.connectTo("127.0.1.4", 20004);
    ASSERT_TRUE(waitUntil([&] { return client.state() == 8 || client.state() == 9; }, 5));
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(QvSocket::pendingRequestCount(), 0);
    QvSocket late;
    EXPECT_FALSE(late.accept(seenId));

    // A request that arrives while the listener is being closed is dropped
    // too; a closed listener raises nothing.
    client.close();
    requests = 0;
    client.connectTo("127.0.1.4", 20004);
    listener.close();
    waitSeconds(0.3);
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(QvSocket::pendingRequestCount(), 0);
}

TEST_F(SocketTest, OneChunkPerSend)
{
    QvSocket listener, server, client;
    Recorder sv, cl;
    sv.attach(&server);
    cl.attach(&client);
    listenOn(listener, "127.0.1.5", 20005, [&] { return &server; });
    connectPair(client, server, "127.0.1.5", 20005);

    EXPECT_TRUE(client.sendText("QV!01!!!12345192.168.1.5;Tom:(平静地说)你好！(54321"));
    ASSERT_TRUE(waitUntil([&] { return sv.texts.size() == 1; }, 5));
    waitSeconds(0.1);
    EXPECT_EQ(sv.texts, QStringList{"QV!01!!!12345192.168.1.5;Tom:(平静地说)你好！(54321"});

    // Several messages, each sent once the one before has arrived, arrive
    // one by one, in order, both ways.
    QStringList msgs;
    for (int i = 0; i < 8; ++i)
        msgs << QStringLiteral("QV!01 message %1 内容").arg(i);
    for (const QString &m : msgs) {
        const qsizetype svBefore = sv.texts.size(), clBefore = cl.texts.size();
        EXPECT_TRUE(client.sendText(m));
        EXPECT_TRUE(server.sendText(m));
        ASSERT_TRUE(waitUntil([&] { return sv.texts.size() > svBefore && cl.texts.size() > clBefore; }, 5)) << m.toStdString();
    }
    ASSERT_TRUE(waitUntil([&] { return sv.texts.size() == 9 && cl.texts.size() == 8; }, 5));
    EXPECT_EQ(sv.texts.mid(1), msgs);
    EXPECT_EQ(cl.texts, msgs);

    // A message of file-block size is one send; the receiver gets all of it.
    QByteArray block(6006, 'x');
    block[0] = 'F';
    const int before = int(cl.texts.size());
    EXPECT_TRUE(server.sendBytes(block));
    ASSERT_TRUE(waitUntil([&] { return gbkLength(cl.texts.mid(before).join("")) >= 6006; }, 5));
    EXPECT_EQ(toGbk(cl.texts.mid(before).join("")), block);
}

TEST_F(SocketTest, GbkBothWaysAndSplitCharacter)
{
    QvSocket listener, server, client;
    Recorder sv, cl;
    cl.attach(&client);
    QByteArray raw;
    QObject::connect(&server, &QvSocket::dataArrival, &server, [&] { raw += server.getBytes(); });
    listenOn(listener, "127.0.1.6", 20006, [&] { return &server; });
    connectPair(client, server, "127.0.1.6", 20006);

    // Text goes out as GBK bytes.
    EXPECT_TRUE(client.sendText(QStringLiteral("中a")));
    ASSERT_TRUE(waitUntil([&] { return raw.size() >= 3; }, 5));
    EXPECT_EQ(raw, QByteArray("\xD6\xD0" "a"));

    // GBK bytes come in as text, a double-byte character split across two
    // arrivals is put together. The second half goes out only once the
    // first arrival has been read, so the two cannot be joined.
    EXPECT_TRUE(server.sendBytes(QByteArray("x\xD6")));
    ASSERT_TRUE(waitUntil([&] { return cl.texts.size() == 1; }, 5));
    EXPECT_TRUE(server.sendBytes(QByteArray("\xD0y")));
    ASSERT_TRUE(waitUntil([&] { return cl.texts.size() == 2; }, 5));
    EXPECT_EQ(cl.texts, (QStringList{"x", QStringLiteral("中y")}));

    // Raw bytes pass unchanged, also bytes that are not GBK.
    raw.clear();
    QByteArray bin;
    for (int i = 0; i < 256; ++i)
        bin.append(char(i));
    EXPECT_TRUE(client.sendBytes(bin));
    ASSERT_TRUE(waitUntil([&] { return raw.size() >= 256; }, 5));
    EXPECT_EQ(raw, bin);
}

TEST_F(SocketTest, ConnectFailureGivesErrorState)
{
    QvSocket client;
    Recorder cl;
    cl.attach(&client);
    EXPECT_TRUE(client.connectTo("127.0.1.7", 20007)); // nobody listens
    EXPECT_EQ(client.state(), 6);
    EXPECT_TRUE(cl.events.isEmpty()); // nothing raised from inside the call
    ASSERT_TRUE(waitUntil([&] { return client.state() == 9; }, 5));
    EXPECT_EQ(cl.events, QStringList{"error:10061"});
    EXPECT_EQ(client.lastError(), SocketError::ConnectionRefused);
    EXPECT_FALSE(client.connectTo()); // not closed
    waitSeconds(0.2);
    EXPECT_EQ(client.state(), 9);
    client.close();
    EXPECT_EQ(client.state(), 0);

    // A local address that cannot be bound also ends in the error event.
    client.setBindAddress("10.255.255.254");
    EXPECT_TRUE(client.connectTo("127.0.1.7", 20007));
    ASSERT_TRUE(waitUntil([&] { return client.state() == 9; }, 5));
    EXPECT_EQ(cl.events.last(), "error:10049");
    client.close();

    // Listening twice on one address and port fails at once.
    QvSocket a, b;
    a.setBindAddress("127.0.1.7");
    a.setLocalPort(20008);
    b.setBindAddress("127.0.1.7");
    b.setLocalPort(20008);
    EXPECT_TRUE(a.listen());
    EXPECT_FALSE(b.listen());
    EXPECT_EQ(b.state(), 9);
    EXPECT_EQ(b.lastError(), SocketError::AddressInUse);
    b.close();
    EXPECT_EQ(b.state(), 0);
    EXPECT_FALSE(a.listen()); // already listening
    a.close();
    EXPECT_TRUE(b.listen());  // the port is free again at once
    EXPECT_EQ(b.state(), QvSocket::Listening);
    EXPECT_EQ(b.boundLocalPort(), 20008);
}

TEST_F(SocketTest, CloseRightAfterLargeSendStillDeliversAll)
{
    QvSocket listener, server, client;
    listenOn(listener, "127.0.1.15", 20015, [&] { return &server; });
    connectPair(client, server, "127.0.1.15", 20015);
    QByteArray got;
    int events = 0;
    QObject::connect(&client, &QvSocket::dataArrival, &client, [&] { got += client.getBytes(); });
    QObject::connect(&client, &QvSocket::closed, &client, [&] { ++events; });
    QByteArray big(16 * 1024 * 1024, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + (i >> 11));
    EXPECT_TRUE(server.sendBytes(big)); // more than the kernel takes at once
    server.close();
    EXPECT_EQ(server.state(), 0);
    ASSERT_TRUE(waitUntil([&] { return client.state() == 8; }, 20));
    EXPECT_EQ(events, 1);
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big);
}

// A send while an earlier one still waits in the socket's buffer goes
// behind it, also when the kernel has room again by then.
TEST_F(SocketTest, SendBehindWhatWaitsToGoOut)
{
    QvSocket listener, server, client;
    listenOn(listener, "127.0.1.16", 20016, [&] { return &server; });
    connectPair(client, server, "127.0.1.16", 20016);
    QByteArray got;
    QObject::connect(&client, &QvSocket::dataArrival, &client, [&] { got += client.getBytes(); });
    QByteArray big(16 * 1024 * 1024, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + (i >> 11));
    const QByteArray tail("FILE5(T1001");
    EXPECT_TRUE(server.sendBytes(big));
    ASSERT_TRUE(waitUntil([&] { return got.size() >= 1024 * 1024; }, 20));
    EXPECT_TRUE(server.sendBytes(tail));
    ASSERT_TRUE(waitUntil([&] { return got.size() >= big.size() + tail.size(); }, 20));
    EXPECT_TRUE(got == big + tail);
}

TEST_F(SocketTest, OutgoingBindAddressSeenByPeer)
{
    QvSocket listener, server, client, client2;
    listenOn(listener, "127.0.1.9", 20009, [&] { return server.state() == 0 ? &server : nullptr; });
    // The setting binds listeners and outgoing sockets alike.
    settings().bindAddress = "127.0.1.8";
    connectPair(client, server, "127.0.1.9", 20009);
    EXPECT_EQ(server.remoteAddress(), "127.0.1.8");
    EXPECT_EQ(client.boundLocalAddress(), "127.0.1.8");
    client.close();
    server.close();

    // A per-socket override wins.
    client2.setBindAddress("127.0.1.10");
    connectPair(client2, server, "127.0.1.9", 20009);
    EXPECT_EQ(server.remoteAddress(), "127.0.1.10");
    client2.close();
    server.close();

    // A configured local port is used, and reset to 0 afterwards. (The
    // server closes first: the side that closes first keeps the pair of
    // addresses for a while, and the next run binds the same local port.)
    client.setLocalPort(20010);
    connectPair(client, server, "127.0.1.9", 20009);
    EXPECT_EQ(server.remotePort(), 20010);
    EXPECT_EQ(client.localPort(), 20010);
    EXPECT_EQ(client.boundLocalPort(), 20010);
    server.close();
    ASSERT_TRUE(waitUntil([&] { return client.state() == 8; }, 5));
    client.close();
    client.resetLocalPort();
    EXPECT_EQ(client.localPort(), 0);
    connectPair(client, server, "127.0.1.9", 20009);
    EXPECT_NE(server.remotePort(), 20010);
}

TEST_F(SocketTest, ConnectsToHostName)
{
    QvSocket listener, server, client;
    settings().bindAddress = "";
    listenOn(listener, "", 20011, [&] { return &server; }); // any address
    client.setRemoteHost("localhost");
    client.setRemotePort(20011);
    EXPECT_TRUE(client.connectTo());
    ASSERT_TRUE(waitUntil([&] { return client.state() == 7 && server.state() == 7; }, 10));
    EXPECT_EQ(client.remoteHost(), "localhost");
    EXPECT_EQ(client.remoteAddress(), "127.0.0.1");
}

TEST_F(SocketTest, DataThenPeerCloseInOrderAndTag)
{
    QvSocket listener, server, client;
    Recorder cl;
    cl.attach(&client);
    client.setTag("XINXI");
    listenOn(listener, "127.0.1.12", 20012, [&] { return &server; });
    connectPair(client, server, "127.0.1.12", 20012);
    // A reply sent and closed at once (the busy reply, a list answer).
    EXPECT_TRUE(server.sendText("88"));
    server.close();
    ASSERT_TRUE(waitUntil([&] { return client.state() == 8; }, 5));
    EXPECT_EQ(cl.events, (QStringList{"connected", "data:88", "closed"}));
    EXPECT_EQ(client.tag(), "XINXI");
    client.close();
    EXPECT_EQ(client.tag(), "XINXI"); // the owner clears it, not the socket
    EXPECT_EQ(client.remoteHost(), "127.0.1.12");
}

TEST_F(SocketTest, HandlersMayWaitInside)
{
    QvSocket listener, server, client, third;
    listenOn(listener, "127.0.1.13", 20013, [&] { return server.state() == 0 ? &server : &third; });
    connectPair(client, server, "127.0.1.13", 20013);

    // A handler that reads, then waits: the next arrival is raised nested
    //    inside its wait (as the old control did).
    QStringList got;
    int depth = 0, maxDepth = 0;
    bool nestedSeen = false;
    auto conn = QObject::connect(&server, &QvSocket::dataArrival, &server, [&] {
        ++depth;
        maxDepth = qMax(maxDepth, depth);
        const QString t = server.getText();
        got << t;
        if (t == "first") {
            EXPECT_TRUE(server.isRunningHandler());
            client.sendText("second");
            nestedSeen = waitUntil([&] { return got.contains("second"); }, 5);
        }
        --depth;
    });
    client.sendText("first");
    ASSERT_TRUE(waitUntil([&] { return got.size() == 2; }, 5));
    EXPECT_TRUE(nestedSeen);
    EXPECT_EQ(maxDepth, 2);
    EXPECT_EQ(got, (QStringList{"first", "second"}));
    QObject::disconnect(conn);

    // A handler that waits for more before reading sees bytesAvailable()
    //    grow and is not re-entered; the peer's close comes after it returns.
    got.clear();
    int calls = 0;
    QStringList order;
    conn = QObject::connect(&server, &QvSocket::dataArrival, &server, [&] {
        ++calls;
        if (server.bytesAvailable() < 6) {
            client.sendText("def");
            client.close();
            EXPECT_TRUE(waitUntil([&] { return server.bytesAvailable() >= 6; }, 5));
            waitSeconds(0.2); // the close arrives meanwhile: held back
            EXPECT_EQ(server.state(), 7);
        }
        got << server.getText();
        order << "data";
    });
    QObject::connect(&server, &QvSocket::closed, &server, [&] { order << "closed"; });
    client.sendText("abc");
    ASSERT_TRUE(waitUntil([&] { return server.state() == 8; }, 5));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, QStringList{"abcdef"});
    EXPECT_EQ(order, (QStringList{"data", "closed"}));

    // A handler may close its socket and connect anew inside, waiting for
    //    the connection there.
    QObject::disconnect(conn);
    server.close();
    client.close();
    connectPair(client, server, "127.0.1.13", 20013);
    bool reopened = false;
    conn = QObject::connect(&server, &QvSocket::dataArrival, &server, [&] {
        server.getText();
        server.close();
        EXPECT_EQ(server.state(), 0);
        reopened = server.connectTo("127.0.1.13", 20013)
                   && waitUntil([&] { return server.state() == 7 && third.state() == 7; }, 5);
    });
    client.sendText("x");
    ASSERT_TRUE(waitUntil([&] { return reopened; }, 5));
    EXPECT_TRUE(server.sendText("via third"));
    QString thirdGot;
    QObject::connect(&third, &QvSocket::dataArrival, &third, [&] { thirdGot += third.getText(); });
    ASSERT_TRUE(waitUntil([&] { return thirdGot == "via third"; }, 5));
}

// Counts the queued events that reach one object.
class QueuedEventCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
};

TEST_F(SocketTest, DataOnAnIdleSocketIsRaisedOnTheReadItself)
{
    QvSocket listener, server;
    auto *client = new QvSocket;
    QvSocket *owned = nullptr;
    listenOn(listener, "127.0.1.14", 20014, [&] { return &server; });
    connectPair(*client, server, "127.0.1.14", 20014);

    // No handler of the socket runs: each arrival is raised without a queued
    // event of its own, in order.
    QueuedEventCounter queued;
    server.installEventFilter(&queued);
    QStringList got;
    auto conn = QObject::connect(&server, &QvSocket::dataArrival, &server, [&] { got << server.getText(); });
    for (const char *m : {"one", "two", "three"}) {
        const int before = int(got.size());
        client->sendText(QString::fromLatin1(m));
        ASSERT_TRUE(waitUntil([&] { return got.size() > before; }, 5));
    }
    EXPECT_EQ(got, (QStringList{"one", "two", "three"}));
    EXPECT_EQ(queued.count, 0);
    server.removeEventFilter(&queued);
    QObject::disconnect(conn);

    // A handler raised that way may delete its own socket.
    owned = client;
    QObject::connect(client, &QvSocket::dataArrival, client, [&] {
        owned->getText();
        delete owned;
        owned = nullptr;
    });
    server.sendText("bye");
    ASSERT_TRUE(waitUntil([&] { return owned == nullptr; }, 5));
    waitSeconds(0.1);
    ASSERT_TRUE(waitUntil([&] { return server.state() == 8; }, 5));
}
