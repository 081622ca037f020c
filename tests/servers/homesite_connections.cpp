// The home site's connection handling over plain sockets, in this process:
// an answer larger than the socket buffers reaches a client that reads it
// slowly, and a client that stops sending (half-close) still gets its answer,
// also when the answer comes later from the password worker.
#include "protocol/homesite_request.h"
#include "homesite/admin.h"
#include "homesite/homesite_server.h"
#include "homesite/password.h"
#include "platform/gbk.h"
#include "platform/wait.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qv;
using namespace qv::homesite;

namespace {

const char kAddr[] = "127.0.6.20";
const quint16 kPort = 26104;

// A non-blocking client socket; every wait spins the event loop, as the
// server runs on this thread.
class RawClient {
public:
    explicit RawClient(int receiveBuffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kPort);
        inet_pton(AF_INET, kAddr, &a.sin_addr);
        ::connect(m_fd, reinterpret_cast<const sockaddr *>(&a), sizeof a);
    }
    ~RawClient() { ::close(m_fd); }
    bool send(const QByteArray &bytes)
    {
        qsizetype sent = 0;
        waitUntil([&] {
            const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            return sent == bytes.size() || (n < 0 && errno != EAGAIN && errno != EINPROGRESS && errno != ENOTCONN);
        }, 5);
        return sent == bytes.size();
    }
    void stopSending() { ::shutdown(m_fd, SHUT_WR); }
    // Everything up to the server's close.
    QByteArray readAll(double timeout = 10)
    {
        QByteArray got;
        bool closed = false;
        waitUntil([&] {
            char buf[4096];
            for (;;) {
                const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
                if (n > 0) {
                    got.append(buf, n);
                    continue;
                }
                closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                return closed;
            }
        }, timeout);
        return closed ? got : got + "\nNOT CLOSED";
    }

private:
    int m_fd = -1;
};

QByteArray requestOf(RequestShape shape, const char *page, const QString &arg = QString())
{
    QByteArray all;
    for (const QByteArray &s : requestSends(buildRequestLines(shape, QString::fromLatin1(kAddr), QString(),
                                                              QString::fromLatin1(page), arg,
                                                              SiteConstants::defaults())))
        all += s;
    return all;
}

QByteArray body(const QByteArray &answer)
{
    const qsizetype at = answer.indexOf("\r\n\r\n");
    return at < 0 ? "NO HEAD: " + answer : answer.mid(at + 4);
}

class HomeSiteConnections : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_cfg.listenAddress = QHostAddress(QString::fromLatin1(kAddr));
        m_cfg.port = kPort;
        m_cfg.dbPath = m_dir.filePath(QStringLiteral("hs.db"));
        m_cfg.hashCost = {1, 8};
        m_cfg.requestTimeoutSeconds = 20;
        // Long enough that only the client's half-close can end a body
        // that lacks its line end.
        m_cfg.bodyGraceSeconds = 30;
        QString o, e;
        QTextStream out(&o), err(&e);
        ASSERT_EQ(runAdmin(m_cfg, {"add-user", "AB12C", "secret", "Zhang"}, out, err), 0) << e.toStdString();
        m_server = std::make_unique<Server>(m_cfg);
        QString error;
        ASSERT_TRUE(m_server->start(&error)) << error.toStdString();
    }

    QTemporaryDir m_dir;
    Config m_cfg;
    std::unique_ptr<Server> m_server;
};

} // namespace

TEST_F(HomeSiteConnections, LargeAnswerToASlowReader)
{
    // Thousands on line with long names make a list larger than what the
    // sockets between server and client can hold (the kernel lets a send
    // buffer grow to 4 MiB).
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const PasswordHash pw = hashPassword("pw", m_cfg.hashCost);
    const QString longName = QString(2500, u'x');
    for (int i = 0; i < 2500; ++i) {
        OnlineUser u{QStringLiteral("U%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("127.0.1.1"),
                     longName + QString::number(i), QStringLiteral("127.0.6.9"), now};
        ASSERT_TRUE(m_server->store().addAccount(u.account, u.name, pw));
        ASSERT_TRUE(m_server->store().reportOnline(u, 3'600'000)) << m_server->store().lastError().toStdString();
    }
    const QByteArray expected = toGbk(m_server->pages()->userList());
    ASSERT_GT(expected.size(), 6'000'000);

    RawClient slow(4096);
    ASSERT_TRUE(slow.send(requestOf(RequestShape::WelcomeReferer, page::kC)));
    // The server answers while the client reads nothing yet.
    ASSERT_TRUE(waitUntil([&] { return m_server->stats().answered == 1; }, 10));
    const QByteArray got = body(slow.readAll());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_TRUE(waitUntil([&] { return m_server->stats().open == 0; }, 5));
}

TEST_F(HomeSiteConnections, ClientThatStopsSendingIsAnswered)
{
    struct Case {
        const char *what;
        QByteArray request;   // its body without the line end
        QByteArray expect;    // the answer's body starts so
    };
    const QByteArray fixedBody = "kind=QV%2DCLIENT%2D1&conclusion=";
    const Case cases[] = {
        {"user list", "POST /IISSamples/Default/c.asp HTTP/1.0\r\n\r\n" + fixedBody, "^!E!ND"},
        // The password is checked on a worker: the answer comes after the
        // client has stopped sending.
        {"login", "POST /IISSamples/Default/uselog.asp HTTP/1.0\r\n\r\nkind=QV2002^AB12C^secret", "!LOG"},
        {"half a head", "POST /IISSamples/Default/c.asp HTTP/1.0\r\nHost: x", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client;
        ASSERT_TRUE(client.send(c.request));
        client.stopSending();
        const QByteArray answer = client.readAll();
        if (c.expect.isEmpty())
            EXPECT_TRUE(answer.startsWith("HTTP/1.0 400")) << answer.constData();
        else
            EXPECT_TRUE(body(answer).startsWith(c.expect)) << answer.constData();
    }
    EXPECT_TRUE(waitUntil([&] { return m_server->stats().open == 0; }, 5));
}
