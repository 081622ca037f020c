// The reference servers as programs under load and faults: thousands of
// connections at once, connections left half-open or abandoned, and a
// kill -9 in the middle of stores followed by a restart (SQLite in WAL
// mode: what was stored before the kill stays, nothing half-written is read).
#include "protocol/homesite_request.h"
#include "protocol/gateway_wire.h"
#include "qvtest.h"

#include "platform/wait.h"

#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <sys/resource.h>
#include <vector>

using namespace qv;

namespace {

const char kHomeAddr[] = "127.0.13.1";
const quint16 kHomePort = 26120;
const char kGatewayAddr[] = "127.0.13.2";
const quint16 kGatewayPort = 28720;
// The home-site test splits this count into two crowds of 1000 and later sends this many whole
// requests. The gateway test opens and drops this many connections.
const int kConnections = 2000;

// One process holds thousands of sockets, so the soft limit on open descriptors is raised to the
// hard limit. If the call fails, the tests run with the limit they started with.
void raiseFileLimit()
{
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

// Looks in buildDir()/servers/ first and then in buildDir() itself. It returns an empty string
// when neither holds an executable of that name, which each test checks before it starts anything.
QString program(const char *name)
{
    for (const QString &rel : {QStringLiteral("/servers/"), QStringLiteral("/")}) {
        const QString p = qvtest::buildDir() + rel + QLatin1String(name);
        if (QFileInfo(p).isExecutable())
            return p;
    }
    return QString();
}

// A server program, started and waited for until it listens.
std::unique_ptr<QProcess> start(const char *name, const QStringList &args)
{
    auto p = std::make_unique<QProcess>();
    p->start(program(name), args);
    // The process must start within five seconds.
    if (!p->waitForStarted(5000))
        return nullptr;
    QByteArray out;
    // Standard output is gathered across polls, so a "listening" split over two reads is still
    // seen. The wait ends early when the process exits.
    waitUntil([&] {
        out += p->readAllStandardOutput();
        return out.contains("listening") || p->state() == QProcess::NotRunning;
    }, 15);
    // A process that exited, or that did not print "listening" within 15 seconds, yields nullptr.
    // The callers' ASSERT_TRUE then stops the test.
    if (!out.contains("listening"))
        return nullptr;
    return p;
}

// Sends `bytes` on a fresh connection and reads until the server closes or
// `until` holds for what arrived.
QByteArray talk(const char *addr, quint16 port, const QList<QByteArray> &sends,
                const std::function<bool(const QByteArray &)> &until = {}, double seconds = 10)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress(QLatin1String(addr)), port);
    // Returns an empty array when no connection is made within five seconds. Nothing is sent in
    // that case.
    if (!waitUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }, 5))
        return QByteArray();
    for (const QByteArray &b : sends)
        s.write(b);
    QByteArray got;
    // `until` is checked against everything gathered so far, not only the latest read. It
    // therefore sees a marker that arrives in pieces.
    waitUntil([&] {
        got += s.readAll();
        return s.state() == QAbstractSocket::UnconnectedState || (until && until(got));
    }, seconds);
    // The last readAll picks up bytes that arrived in the same poll as the close or the end of the
    // wait.
    return got + s.readAll();
}

// Sends one store message and waits for the server to close the
// connection, its answer to a store that is done.
bool storeAnswered(const char *addr, quint16 port, const QByteArray &message)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress(QLatin1String(addr)), port);
    if (!waitUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }, 5))
        return false;
    s.write(message);
    // True only when the peer closed the connection within ten seconds. A timeout, a refusal or
    // any other socket error gives false.
    return waitUntil([&] { return s.state() == QAbstractSocket::UnconnectedState; }, 10)
        && s.error() == QAbstractSocket::RemoteHostClosedError;
}

QList<QByteArray> homeRequest(const char *page, const QString &arg)
{
    // Pages whose path ends in "/c.asp" are asked for with the WelcomeReferer shape, and every
    // other page with ComputedForm. The request names kHomeAddr as the host.
    const RequestShape shape = QByteArray(page).endsWith("/c.asp") ? RequestShape::WelcomeReferer : RequestShape::ComputedForm;
    return requestSends(buildRequestLines(shape, QLatin1String(kHomeAddr), QString(), page, arg, SiteConstants::defaults()));
}

// Opens n connections from many source addresses; each sends `first` (may be
// empty) and is then left alone.
std::vector<std::unique_ptr<QTcpSocket>> crowd(const char *addr, quint16 port, int n, const QByteArray &first)
{
    std::vector<std::unique_ptr<QTcpSocket>> out;
    for (int i = 0; i < n; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->bind(QHostAddress(QStringLiteral("127.0.14.%1").arg(10 + i % 200)), 0);
        s->connectToHost(QHostAddress(QLatin1String(addr)), port);
        if (!first.isEmpty())
            s->write(first);
        out.push_back(std::move(s));
    }
    // A socket still connecting holds the wait, while one that was refused or closed counts as
    // settled. After 30 seconds the sockets are returned as they are.
    waitUntil([&] {
        return std::all_of(out.begin(), out.end(), [](const auto &s) {
            return s->state() == QAbstractSocket::ConnectedState || s->state() == QAbstractSocket::UnconnectedState;
        });
    }, 30);
    return out;
}

// Each test gets its own temporary folder for databases and stores. QTemporaryDir removes the
// folder when the fixture is destroyed.
class ServersUnderLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        raiseFileLimit();
        ASSERT_TRUE(m_dir.isValid());
    }
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(ServersUnderLoad, HomeSiteServesAfterThousandsOfHalfOpenAndAbandonedConnections)
{
    ASSERT_FALSE(program("qelvara-homesite").isEmpty());
    // The admin command and the server take the same options, so both open the same database file.
    const QStringList common{QStringLiteral("--db"), m_dir.filePath(QStringLiteral("hs.db")), QStringLiteral("--hash-ops"),
                             QStringLiteral("1"), QStringLiteral("--hash-memory"), QStringLiteral("8")};
    QProcess add;
    // The account must exist before the server starts, because the login check below uses LD001
    // with pw1.
    add.start(program("qelvara-homesite"), common + QStringList{"admin", "add-user", "LD001", "pw1", "Load"});
    ASSERT_TRUE(add.waitForFinished(30000));
    // Abandoned connections are expected to be let go by the short --request-timeout of two
    // seconds.
    auto server = start("qelvara-homesite", common + QStringList{QStringLiteral("--listen"),
        QStringLiteral("%1:%2").arg(QLatin1String(kHomeAddr)).arg(kHomePort), QStringLiteral("--request-timeout"), QStringLiteral("2")});
    ASSERT_TRUE(server);
    // Half of them start a request and stop; the other half say nothing.
    auto half = crowd(kHomeAddr, kHomePort, kConnections / 2, "POST http://x/IISSamples/Default/c.asp HTTP/1.0\r\nHost");
    auto silent = crowd(kHomeAddr, kHomePort, kConnections / 2, QByteArray());
    // Once the abandoned ones have timed out, requests are answered again.
    QByteArray list;
    // Each try opens a fresh connection. Tries repeat for up to 30 seconds, until an answer holds
    // "!E!ND".
    EXPECT_TRUE(waitUntil([&] {
        list = talk(kHomeAddr, kHomePort, homeRequest(page::kC, QString()));
        return list.contains("!E!ND");
    }, 30)) << list.constData();
    EXPECT_TRUE(talk(kHomeAddr, kHomePort, homeRequest(page::kUselog, QStringLiteral("QV2002^LD001^pw1"))).contains("!LOG"));
    // Two thousand whole requests at once: each is answered or refused at
    // the connection limit (closed before any byte of an answer), and the
    // site goes on.
    std::vector<std::unique_ptr<QTcpSocket>> many;
    // Replies are gathered per socket index. The lambda captures i by value and the vector by
    // reference, so the vector must keep its size while the sockets live.
    std::vector<QByteArray> received(kConnections);
    for (int i = 0; i < kConnections; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        QTcpSocket *raw = s.get();
        QObject::connect(raw, &QTcpSocket::readyRead, [raw, &received, i] { received[i] += raw->readAll(); });
        s->bind(QHostAddress(QStringLiteral("127.0.14.%1").arg(10 + i % 200)), 0);
        s->connectToHost(QHostAddress(QLatin1String(kHomeAddr)), kHomePort);
        for (const QByteArray &b : homeRequest(page::kC, QString()))
            s->write(b);
        many.push_back(std::move(s));
    }
    // An answered request and a refused one both end with the socket unconnected. Any socket still
    // open after 60 seconds fails the test.
    EXPECT_TRUE(waitUntil([&] {
        return std::all_of(many.begin(), many.end(),
                           [](const auto &s) { return s->state() == QAbstractSocket::UnconnectedState; });
    }, 60)) << "requests neither answered nor refused";
    int answered = 0, refused = 0;
    for (int i = 0; i < kConnections; ++i) {
        // Bytes that came in with the close and never reached readyRead are added here, before the
        // reply is classified.
        received[i] += many[i]->readAll();
        // A socket counts as answered when its reply holds "!E!ND", and as refused when nothing
        // arrived and it is closed. Anything else, such as a cut-off answer, is a failure.
        if (received[i].contains("!E!ND"))
            ++answered;
        else if (received[i].isEmpty() && many[i]->state() == QAbstractSocket::UnconnectedState)
            ++refused;
        else
            ADD_FAILURE() << "request " << i << " neither answered nor refused: " << received[i].left(200).constData();
    }
    EXPECT_GT(answered, 0);
    // Together with the ADD_FAILURE above, this holds every one of the requests to exactly one of
    // the two outcomes.
    EXPECT_EQ(answered + refused, kConnections);
    std::printf("home site: %d of %d simultaneous requests answered, %d refused at the limit\n", answered, kConnections,
                refused);
    EXPECT_TRUE(talk(kHomeAddr, kHomePort, homeRequest(page::kC, QString())).contains("!E!ND"));
    EXPECT_EQ(server->state(), QProcess::Running);
    // terminate() sends SIGTERM. The server must then exit on its own, with a normal exit status,
    // within ten seconds.
    server->terminate();
    EXPECT_TRUE(server->waitForFinished(10000));
    EXPECT_EQ(server->exitStatus(), QProcess::NormalExit);
}

TEST_F(ServersUnderLoad, GatewayRelaysAfterThousandsOfConnectionsOpenedAndDropped)
{
    ASSERT_FALSE(program("qelvara-gateway").isEmpty());
    auto gw = start("qelvara-gateway", {QStringLiteral("--listen"), QStringLiteral("%1:%2").arg(QLatin1String(kGatewayAddr)).arg(kGatewayPort),
                                        QStringLiteral("--store"), m_dir.filePath(QStringLiteral("gw.sqlite"))});
    ASSERT_TRUE(gw);
    {
        // Opened and dropped at once, some in the middle of a message.
        auto dropped = crowd(kGatewayAddr, kGatewayPort, kConnections, "QV!01!!!LD001127.0.0.1;x:(");
        for (auto &s : dropped)
            s->abort();
    }
    // These 200 sockets stay open until the end of the test, holding their unfinished
    // registrations.
    auto half = crowd(kGatewayAddr, kGatewayPort, 200, "GIPLD0");   // half-open registrations, left alone
    QTcpSocket a, b;
    for (auto [sock, acct, ip] : {std::tuple{&a, "LD001", "127.0.14.2"}, std::tuple{&b, "LD002", "127.0.14.3"}}) {
        QTcpSocket *s = sock;   // a lambda cannot capture a structured binding (clang)
        s->bind(QHostAddress(QLatin1String(ip)), 0);
        s->connectToHost(QHostAddress(QLatin1String(kGatewayAddr)), kGatewayPort);
        ASSERT_TRUE(waitUntil([s] { return s->state() == QAbstractSocket::ConnectedState; }, 10));
        s->write(QByteArray("GIP") + acct + ';' + ip + ";x;1");
        // At least three bytes of an answer must arrive. After another 0.1 second the rest of the
        // registration answer is read and discarded, so that `got` below holds only relayed bytes.
        ASSERT_TRUE(waitUntil([s] { return s->bytesAvailable() >= 3; }, 10));
        waitSeconds(0.1);
        s->readAll();
    }
    // A's line must reach B unchanged. The wait below looks for the whole line, in order, in what
    // B receives.
    const QByteArray line = "QV!01!!!LD001127.0.14.2;x:(s)hello(LD002";
    a.write(line);
    QByteArray got;
    EXPECT_TRUE(waitUntil([&] {
        got += b.readAll();
        return got.contains(line);
    }, 10)) << got.constData();
    EXPECT_EQ(gw->state(), QProcess::Running);
    gw->terminate();
    EXPECT_TRUE(gw->waitForFinished(10000));
}

TEST_F(ServersUnderLoad, GatewayStoreSurvivesKillDuringStores)
{
    ASSERT_FALSE(program("qelvara-gateway").isEmpty());
    const QStringList args{QStringLiteral("--listen"), QStringLiteral("%1:%2").arg(QLatin1String(kGatewayAddr)).arg(kGatewayPort + 1),
                           QStringLiteral("--store"), m_dir.filePath(QStringLiteral("kill.sqlite"))};
    auto gw = start("qelvara-gateway", args);
    ASSERT_TRUE(gw);
    // A port apart from the load test's gateway.
    const quint16 port = kGatewayPort + 1;
    const QList<QByteArray> kept = {"KEEP1^A^1^^^^^x", "page line"};
    // The gateway answers a store by closing the connection once it is done.
    ASSERT_TRUE(storeAnswered(kGatewayAddr, port, gatewire::buildStoreMessage("LD001", kept)));
    // Stores of two versions of LD002's data, many at once, and a kill -9
    // in their middle, once the first of them has been answered as done.
    auto version = [](char v) {
        QList<QByteArray> lines;
        for (int i = 0; i < 2000; ++i)
            lines << QByteArray("V") + v + QByteArray::number(i) + QByteArray(40, v);
        return lines;
    };
    std::vector<std::unique_ptr<QTcpSocket>> writers;
    // Forty writers alternate versions 'a' (even i) and 'b' (odd i). None waits for its
    // connection; each write is buffered until the socket connects.
    for (int i = 0; i < 40; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress(QLatin1String(kGatewayAddr)), port);
        s->write(gatewire::buildStoreMessage("LD002", version(i % 2 ? 'b' : 'a')));
        writers.push_back(std::move(s));
    }
    // The first writer closed by the gateway marks a store that was answered as done. The kill
    // follows right after it, while the other stores may still be under way.
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(writers.begin(), writers.end(), [](const auto &s) {
            return s->state() == QAbstractSocket::UnconnectedState && s->error() == QAbstractSocket::RemoteHostClosedError;
        });
    }, 30)) << "no store answered";
    // kill() sends SIGKILL, so the gateway gets no chance to finish or close anything.
    gw->kill();
    ASSERT_TRUE(gw->waitForFinished(5000));
    // The old sockets are dropped before the restart, so they cannot talk to the new process.
    writers.clear();
    // The same arguments reopen the same store file on the same port.
    gw = start("qelvara-gateway", args);
    ASSERT_TRUE(gw);
    auto readBack = [&](const char *acct) {
        return talk(kGatewayAddr, port, {gatewire::buildReadRequest(acct)},
                    [](const QByteArray &g) { return g == gatewire::noFileAnswer() || g.endsWith("\n\r\r"); });
    };
    EXPECT_EQ(readBack("LD001"), gatewire::buildReadBack("LD001", kept));
    // A store answered before the kill is there, whole: one of the versions.
    const QByteArray second = readBack("LD002");
    // One whole version must be there, never a blend of the two and never a cut-off one.
    EXPECT_TRUE(second == gatewire::buildReadBack("LD002", version('a'))
                || second == gatewire::buildReadBack("LD002", version('b')))
        << "stored data lost or half-written: " << second.left(200).constData();
    gw->terminate();
    EXPECT_TRUE(gw->waitForFinished(10000));
}

TEST_F(ServersUnderLoad, HomeSiteKeepsStoredMessagesThroughAKillDuringWrites)
{
    ASSERT_FALSE(program("qelvara-homesite").isEmpty());
    const QStringList common{QStringLiteral("--db"), m_dir.filePath(QStringLiteral("kill.db")), QStringLiteral("--hash-ops"),
                             QStringLiteral("1"), QStringLiteral("--hash-memory"), QStringLiteral("8")};
    for (const char *acct : {"LD001", "LD002"}) {
        QProcess add;
        add.start(program("qelvara-homesite"), common + QStringList{"admin", "add-user", acct, "pw1", "Load"});
        ASSERT_TRUE(add.waitForFinished(30000));
    }
    // --max-connections 1000 is above the 300 writers below, so none of them is meant to be
    // refused at the limit.
    const QStringList serve = common + QStringList{QStringLiteral("--listen"),
        QStringLiteral("%1:%2").arg(QLatin1String(kHomeAddr)).arg(kHomePort + 1), QStringLiteral("--max-connections"), QStringLiteral("1000")};
    auto server = start("qelvara-homesite", serve);
    ASSERT_TRUE(server);
    const quint16 port = kHomePort + 1;
    // Builds a message to LD002 carrying "kept i". The five sent before the burst must all survive
    // the kill.
    auto leave = [](int i) { return homeRequest(page::kLuyan, QStringLiteral("QV2002^LD002LD001kept %1^^").arg(i)); };
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(talk(kHomeAddr, port, leave(i)).contains("^OK")) << i;
    // Many writes at once (messages and status reports), killed in their
    // middle once some messages have been answered as stored.
    std::vector<std::unique_ptr<QTcpSocket>> writers;
    std::vector<QByteArray> answers(300);
    for (int i = 0; i < 300; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        QTcpSocket *raw = s.get();
        QObject::connect(raw, &QTcpSocket::readyRead, [raw, &answers, i] { answers[i] += raw->readAll(); });
        s->connectToHost(QHostAddress(QLatin1String(kHomeAddr)), port);
        const QList<QByteArray> req = i % 2 ? homeRequest(page::kLuyan, QStringLiteral("QV2002^LD002LD001burst %1^^").arg(i))
                                            : homeRequest(page::kCs, QStringLiteral("LD001127.0.14.%1;x;*").arg(10 + i % 200));
        for (const QByteArray &b : req)
            s->write(b);
        writers.push_back(std::move(s));
    }
    // Only odd indexes carry messages. A message counts as stored once its answer holds "^OK".
    auto storedBursts = [&] {
        QList<int> done;
        for (int i = 1; i < 300; i += 2)
            if (answers[i].contains("^OK"))
                done << i;
        return done;
    };
    ASSERT_TRUE(waitUntil([&] { return storedBursts().size() >= 3; }, 30)) << "no message answered as stored";
    server->kill();
    ASSERT_TRUE(server->waitForFinished(5000));
    // The list is taken once the server is gone. Each message in it was answered as stored and
    // must be found after the restart.
    const QList<int> confirmed = storedBursts();
    writers.clear();
    server = start("qelvara-homesite", serve);
    ASSERT_TRUE(server) << "the database did not open after the kill";
    // Reads the messages kept for LD002 from the restarted server.
    const QByteArray collected = talk(kHomeAddr, port, homeRequest(page::kLuyan1, QStringLiteral("QV2002^LD002")));
    for (int i : confirmed)
        EXPECT_TRUE(collected.contains(QByteArray("burst ") + QByteArray::number(i) + '^')) << "answered, then lost: " << i;
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(collected.contains(QByteArray("kept ") + QByteArray::number(i))) << i;
    // The collected answer must still hold its "^\" sequence. A failure prints the last 200 bytes.
    EXPECT_TRUE(collected.contains("^\\")) << collected.right(200).constData();
    EXPECT_TRUE(talk(kHomeAddr, port, homeRequest(page::kUselog, QStringLiteral("QV2002^LD001^pw1"))).contains("!LOG"));
    server->terminate();
    EXPECT_TRUE(server->waitForFinished(10000));
}
