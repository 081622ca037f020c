// The connectivity wait of the start-up and the exit sequence, against
// listeners on loopback.
#include "client/session.h"
#include "start/services.h"
#include "platform/msgbox.h"
#include "platform/settings.h"
#include "platform/wait.h"
#include "start/startup.h"
#include "client/state.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace qv;

namespace {

// Every listener and connection in these tests uses the IPv4 loopback address, so no test reaches
// another machine.
const QHostAddress kHost(QStringLiteral("127.0.0.1"));

// A port nothing listens on (taken and given back at once).
quint16 freePort()
{
    // Listening on port 0 lets the system pick an unused port. The probe is destroyed on return,
    // which closes it, so the port it names has no listener when the caller uses it.
    QTcpServer probe;
    probe.listen(kHost, 0);
    return probe.serverPort();
}

// Each box the code under test shows is recorded in boxes and answered by answer. By default the
// answer is the request's own default answer; a test replaces answer to act as the user.
struct NetworkTest : ::testing::Test {
    ClientServices m_services;
    ClientServices &services() { return m_services; }
    ClientSession &session() { return m_services.session(); }
    QStringList boxes;
    std::function<Answer(const BoxRequest &)> answer = [](const BoxRequest &r) { return r.defaultAnswer; };
    void SetUp() override
    {
        // Settings are reset here and again in TearDown, so a port or wait bound set by one test
        // never reaches the next.
        settings() = Settings::defaults();
        setBoxPresenter([this](const BoxRequest &r) {
            boxes << r.text;
            return answer(r);
        });
    }
    void TearDown() override
    {
        // The presenter is cleared because it captures this fixture, which is destroyed after
        // TearDown. Both report sockets are closed, whatever state a test left them in.
        setBoxPresenter({});
        services().statusReportSocket().close();
        services().exitReportSocket().close();
        settings() = Settings::defaults();
    }
};

} // namespace

TEST_F(NetworkTest, ConnectivityWaitConnectsAndClosesTheSocket)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(kHost, 0));
    // The wait connects to the host from the session and the port from the settings, so a test has
    // to set both.
    session().probeHost = QStringLiteral("127.0.0.1");
    settings().homePort = server.serverPort();
    // With a listener already up, the wait succeeds without showing any box and leaves the status
    // report socket closed.
    EXPECT_TRUE(waitForNetwork(services()));
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(services().statusReportSocket().state(), QvSocket::Closed);
}

TEST_F(NetworkTest, AHostThatAcceptsAndClosesAtOnceHasAnswered)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(kHost, 0));
    // The server accepts each connection and drops it at once. The wait still counts this as an
    // answer and shows no box.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *c = server.nextPendingConnection();
        c->disconnectFromHost();
    });
    session().probeHost = QStringLiteral("127.0.0.1");
    settings().homePort = server.serverPort();
    EXPECT_TRUE(waitForNetwork(services()));
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(NetworkTest, ConnectivityWaitRetriesAfreshOnYesAndEndsOnNo)
{
    // Nothing listens on this port yet, so the first attempt is refused.
    const quint16 port = freePort();
    session().probeHost = QStringLiteral("127.0.0.1");
    settings().homePort = port;
    // A refused attempt waits out the whole bound before the question.
    settings().networkWaitSeconds = 1;

    // The first attempt is refused; the network comes up while the user is asked.
    QTcpServer server;
    // The answer callback is the only place the server starts listening, on the refused port. The
    // retry after Yes therefore succeeds only if it makes a fresh connection attempt. The callback
    // also checks that the question offers Yes and No.
    answer = [&](const BoxRequest &r) {
        EXPECT_EQ(r.buttons, Buttons::YesNo);
        server.listen(kHost, port);
        return Answer::Yes;
    };
    EXPECT_TRUE(waitForNetwork(services()));
    EXPECT_EQ(boxes, QStringList{QStringLiteral("网未连上，是否等待？")});
    // With the listener closed, the next wait is refused again. Answering No ends it with false
    // after exactly one question, and leaves the socket closed.
    server.close();

    boxes.clear();
    answer = [](const BoxRequest &) { return Answer::No; };
    EXPECT_FALSE(waitForNetwork(services()));
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_EQ(services().statusReportSocket().state(), QvSocket::Closed);
}

// The exit report socket is already connected when the exit sequence starts. The sequence then
// returns false and closes the socket without calling endProcess, so ended stays -1.
TEST_F(NetworkTest, ExitWhileWckBusyIsInUseOnlyClosesIt)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(kHost, 0));
    ASSERT_TRUE(services().exitReportSocket().connectTo(QStringLiteral("127.0.0.1"), server.serverPort()));
    ASSERT_TRUE(waitUntil([this] { return services().exitReportSocket().isConnected(); }, 5));
    int ended = -1;
    services().ui().endProcess = [&](int code) { ended = code; };
    EXPECT_FALSE(exitSequence(services()));
    EXPECT_EQ(services().exitReportSocket().state(), QvSocket::Closed);
    EXPECT_EQ(ended, -1);
}

TEST_F(NetworkTest, ExitReportsOnConnectAndEndsWhenTheServerCloses)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(kHost, 0));
    QByteArray received;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *s = server.nextPendingConnection();
        // The server reads whatever arrives and then disconnects. That disconnect is what the exit
        // sequence waits for before it ends the process.
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, &received] {
            received += s->readAll();
            s->disconnectFromHost();
        });
    });
    session().homeHost = QStringLiteral("127.0.0.1");
    settings().homePort = server.serverPort();
    int ended = -1;
    // exitReportSender runs once the exit connection to the home host is up. Its text must reach
    // the server intact, after which the status is disabled and shows the exit line, and
    // endProcess receives kExitNormal.
    services().ui().exitReportSender = [this] { services().exitReportSocket().sendText(QStringLiteral("EXIT")); };
    services().ui().endProcess = [&](int code) { ended = code; };

    EXPECT_TRUE(exitSequence(services()));
    EXPECT_EQ(received, QByteArray("EXIT"));
    EXPECT_FALSE(services().ui().mainStatus.enabled());
    EXPECT_EQ(services().ui().mainStatus.statusLine(), QStringLiteral("正在退出系统，请等10秒钟左右。"));
    EXPECT_EQ(ended, int(kExitNormal));
    EXPECT_EQ(services().exitReportSocket().state(), QvSocket::Closed);
}
