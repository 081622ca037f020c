// The one site exchange: outcomes, bounds, cancelling and the socket's tag,
// against a fake home site on loopback that cuts its answer in pieces.
// Addresses 127.0.41.1-127.0.41.9, port 32100 only.
#include "protocol/answer_readers.h"
#include "account/siteexchange.h"
#include "platform/settings.h"
#include "platform/wait.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <optional>

using namespace qv;

namespace {

// The same port is set as settings().homePort in SetUp, so exchangeWithSite connects to this
// listener.
constexpr int kPort = 32100;
const QString kSite = QStringLiteral("127.0.41.1");
// Nothing listens on this address; it drives the NoConnection case.
const QString kNobody = QStringLiteral("127.0.41.2");

// Answers each request with the given pieces, then closes unless told to
// hold the connection.
struct FakeSite {
    QvSocket listener;
    // The one served connection. A new connection request closes the previous one and clears the
    // request text before accepting.
    QvSocket conn;
    QString request;
    QStringList answer;
    bool hold = false;
    FakeSite()
    {
        listener.setBindAddress(kSite);
        listener.setLocalPort(kPort);
        QObject::connect(&listener, &QvSocket::connectionRequest, &listener, [this](int id) {
            conn.close();
            request.clear();
            conn.accept(id);
        });
        // The site answers only once the gathered request ends with "conclusion=\r\n", the last
        // body line built by requestTo. Pieces are sent 50 ms apart from inside the handler.
        QObject::connect(&conn, &QvSocket::dataArrival, &conn, [this](qint64) {
            request += conn.getText();
            if (!request.endsWith(QLatin1String("conclusion=\r\n")))
                return;
            for (const QString &p : answer) {
                conn.sendText(p);
                waitSeconds(0.05);
            }
            if (!hold)
                conn.close();
        });
    }
};

// Builds a request carrying the mark "AB12C", with a 2-second connect limit and a 0.4-second
// answer limit, so the held case times out quickly.
SiteRequest requestTo(const QString &host)
{
    SiteRequest r;
    r.host = host;
    r.lines = {QStringLiteral("POST /FZH.asp HTTP/1.0"), QString(), QStringLiteral("kind=AB12C&conclusion=")};
    r.mark = QStringLiteral("AB12C");
    r.connectSeconds = 2;
    r.answerSeconds = 0.4;
    return r;
}

class SiteExchangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings().homePort = kPort;
        // An empty bind address leaves the choice of local address to the client socket.
        settings().bindAddress = QString();
        ASSERT_TRUE(site.listener.listen());
    }
    FakeSite site;
    QvSocket sock;
};

// Each way an exchange ends; the socket carries the mark while the answer
// comes and is closed and untagged at the end.
TEST_F(SiteExchangeTest, OutcomesAndTag)
{
    struct Case {
        const char *what;
        QString host;
        QStringList answer;
        bool hold;
        SiteOutcome outcome;
    };
    const Case cases[] = {
        {"answer cut in pieces", kSite, {QStringLiteral("^127.0"), QStringLiteral(".41.7^"), QStringLiteral("^")}, false,
         SiteOutcome::Answered},
        {"closed before the answer", kSite, {QStringLiteral("^127.0.41.7")}, false, SiteOutcome::NoAnswer},
        {"held without the answer", kSite, {QStringLiteral("^")}, true, SiteOutcome::NoAnswer},
        {"nobody listens", kNobody, {}, false, SiteOutcome::NoConnection},
        {"no host", QString(), {}, false, SiteOutcome::NoConnection},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        site.answer = c.answer;
        site.hold = c.hold;
        // A preset tag shows that the exchange both replaces the tag and clears it at the end.
        sock.setTag(QStringLiteral("before"));
        FriendAddressReader reader;
        QStringList tags;
        // The last argument runs after each piece arrives and records the socket's tag, so the
        // first entry shows the mark set during the answer.
        const SiteOutcome o = exchangeWithSite(&sock, requestTo(c.host), reader, [&] { return reader.finished(); },
                                               [&] { tags << sock.tag(); });
        EXPECT_EQ(o, c.outcome);
        EXPECT_EQ(sock.state(), QvSocket::Closed);
        EXPECT_TRUE(sock.tag().isEmpty());
        if (!c.answer.isEmpty()) {
            ASSERT_FALSE(tags.isEmpty());
            EXPECT_EQ(tags.first(), QStringLiteral("AB12C"));
        }
        if (o == SiteOutcome::Answered) {
            EXPECT_EQ(reader.address(), QStringLiteral("127.0.41.7"));
        }
        // Closes the server side so the next case starts with a fresh accept.
        site.conn.close();
    }
}

// A cancelled exchange ends at once, also while the site holds the line;
// the event-run form reports Cancelled and may keep the tag it gathered.
TEST_F(SiteExchangeTest, CancelEndsTheWait)
{
    site.answer = {QStringLiteral("^127")};
    site.hold = true;
    SiteRequest r = requestTo(kSite);
    // With a 30-second answer limit, only the cancel at 300 ms can end this wait.
    r.answerSeconds = 30;
    bool stop = false;
    r.cancelled = [&] { return stop; };
    QTimer::singleShot(300, [&] { stop = true; });
    FriendAddressReader reader;
    EXPECT_EQ(exchangeWithSite(&sock, r, reader, [&] { return reader.finished(); }), SiteOutcome::Cancelled);
    EXPECT_EQ(sock.state(), QvSocket::Closed);

    site.conn.close();
    FriendAddressReader later;
    SiteExchange exchange(&sock);
    std::optional<SiteOutcome> outcome;
    // With keepTag set, the tag written by afterChunk survives the cancel.
    r.keepTag = true;
    SiteExchange::Steps steps;
    steps.answered = [&] { return later.finished(); };
    steps.afterChunk = [&] { sock.setTag(later.text()); };
    steps.done = [&](SiteOutcome o) { outcome = o; };
    exchange.start(r, later, steps);
    EXPECT_TRUE(exchange.running());
    // Waits until the first piece has reached the tag, then cancels. done must have run by the
    // time cancel returns, since outcome is checked right after.
    ASSERT_TRUE(waitUntil([&] { return sock.tag() == QLatin1String("^127"); }, 5));
    exchange.cancel();
    EXPECT_EQ(outcome, SiteOutcome::Cancelled);
    EXPECT_FALSE(exchange.running());
    EXPECT_EQ(sock.state(), QvSocket::Closed);
    EXPECT_EQ(sock.tag(), QStringLiteral("^127"));
}

} // namespace
