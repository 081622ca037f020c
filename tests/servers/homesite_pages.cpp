// The reference home site over real sockets, in this process: each page
// asked with the client's own request builder, line by line, and read with
// the client's own answer readers.
#include "protocol/answer_readers.h"
#include "protocol/homesite_request.h"
#include "homesite/admin.h"
#include "homesite/homesite_server.h"
#include "platform/gbk.h"
#include "platform/wait.h"
#include "pg_cluster.h"

#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qv;
using namespace qv::homesite;

namespace {

// Every server in this suite listens on this one loopback address and port, and every client
// socket here connects to it.
const char kAddr[] = "127.0.6.2";
const quint16 kPort = 26102;
// The client's default site constants, so the requests built here are the ones the server accepts;
// KindMarkerChecked builds a variant with a different kind marker.
const SiteConstants kSite = SiteConstants::defaults();

// Sends the pieces (pausing between them), then reads until the server closes.
QByteArray exchange(const QList<QByteArray> &pieces, double pause = 0, double timeout = 10)
{
    // Returns the sentinel "NO CONNECTION" when no connection is made within 5 s;
    // GarbageAndHalfRequests checks for exactly that text.
    QTcpSocket s;
    s.connectToHost(QHostAddress(QString::fromLatin1(kAddr)), kPort);
    if (!waitUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }, 5))
        return "NO CONNECTION";
    QByteArray got;
    // Bytes are appended as they arrive; the readAll after the wait picks up anything still unread
    // once the server has closed.
    QObject::connect(&s, &QTcpSocket::readyRead, [&] { got += s.readAll(); });
    for (const QByteArray &p : pieces) {
        s.write(p);
        s.flush();
        // A pause lets each piece reach the server as a separate write; RequestInPieces uses 5 ms.
        if (pause > 0)
            waitSeconds(pause);
    }
    // The server ends every exchange by closing, so the answer is complete only then; if the
    // timeout passes first, whatever arrived so far is returned and the test judges it.
    waitUntil([&] { return s.state() == QAbstractSocket::UnconnectedState; }, timeout);
    got += s.readAll();
    return got;
}

// Builds the client's request lines for the host kAddr and path "/hs", then turns them into the
// list of separate sends the client makes, one request per call.
QList<QByteArray> sends(RequestShape shape, const char *page, const QString &arg = QString())
{
    return requestSends(buildRequestLines(shape, QString::fromLatin1(kAddr), QStringLiteral("/hs"),
                                          QString::fromLatin1(page), arg, kSite));
}

// One request on its own connection, answered and closed.
QByteArray ask(RequestShape shape, const char *page, const QString &arg = QString())
{
    return exchange(sends(shape, page, arg));
}

// Cuts at the first blank line. An answer with no blank line is returned whole, so "HTTP/1.0 200
// OK\r\n\r\n^^^" and "^^^" both give "^^^".
QByteArray body(const QByteArray &answer)
{
    const qsizetype at = answer.indexOf("\r\n\r\n");
    return at < 0 ? answer : answer.mid(at + 4);
}

// Feeds the whole answer and then signals the close, because some readers only settle their result
// when the server closes.
template <typename Reader>
void read(Reader &r, const QByteArray &answer)
{
    r.feed(answer);
    r.serverClosed();
}

// Every page on each back end.
class HomeSitePages : public ::testing::TestWithParam<qvtest::HomesiteBackend> {
protected:
    // Seeds two users, two stations and one credit entry with the admin command before any server
    // runs. CD34E's password holds '^', a blank and non-ASCII, and ST002's name and location hold
    // ';' and '*', so the login test can check field splitting and escaping.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_cfg.listenAddress = QHostAddress(QString::fromLatin1(kAddr));
        m_cfg.port = kPort;
        QV_HOMESITE_DATABASE(GetParam().postgres, m_dir.path(), QStringLiteral("hs"), &m_cfg.dbPath, &m_cfg.dbPasswordFile);
        m_cfg.hashCost = {1, 8};   // the lightest Argon2id: fast tests
        m_cfg.onlineTimeoutSeconds = 600;
        // A short request limit and body grace time keep the stalled-client tests quick;
        // GarbageAndHalfRequests lowers the limit again, to 1 s.
        m_cfg.requestTimeoutSeconds = 3;
        m_cfg.bodyGraceSeconds = 0.3;
        admin({"add-user", "AB12C", "secret", QStringLiteral("张三")});
        admin({"add-user", "CD34E", QStringLiteral("密^码 x"), "Li"});
        admin({"add-station", "ST001", QStringLiteral("网吧一"), "127.0.6.9", QStringLiteral("北京")});
        admin({"add-station", "ST002", "Cafe;2", "127.0.6.10", "Here*"});
        admin({"add-credit", "AB12C", QStringLiteral("张三")});
    }
    // Kept apart from SetUp so a test can change m_cfg or edit the store first. Once the server is
    // up, its page clock is replaced by m_now, so time-outs follow the test's own clock with no
    // real waiting.
    void start()
    {
        m_server = std::make_unique<Server>(m_cfg);
        QString error;
        ASSERT_TRUE(m_server->start(&error)) << error.toStdString();
        m_server->pages()->setClock([this] { return m_now; });
    }
    // Destroys the server before the next test starts another on the same address and port.
    void TearDown() override { m_server.reset(); }
    // Runs the admin command in this process against the same configuration. Its output is
    // dropped, and its error text is shown only when it fails; a failure marks the test failed but
    // does not stop it.
    int admin(const QStringList &args)
    {
        QString o, e;
        QTextStream out(&o), err(&e);
        const int rc = runAdmin(m_cfg, args, out, err);
        EXPECT_EQ(rc, 0) << e.toStdString();
        return rc;
    }
    QByteArray report(const QString &account, const QString &ip, const QString &name, const QString &relay)
    {
        return ask(RequestShape::ComputedForm, page::kCs, account + ip + ";" + name + ";" + relay + "*");
    }

    QTemporaryDir m_dir;
    Config m_cfg;
    std::unique_ptr<Server> m_server;
    // Milliseconds. The 600 s on-line time-out is therefore 600'000 on this clock.
    qint64 m_now = 1'700'000'000'000;
};

} // namespace

// Runs every TEST_P once for each back end in kHomesiteBackends, with each run named by
// backendName.
INSTANTIATE_TEST_SUITE_P(Backends, HomeSitePages, ::testing::ValuesIn(qvtest::kHomesiteBackends), qvtest::backendName);

TEST_P(HomeSitePages, Login)
{
    start();
    struct Case {
        const char *what;
        QString payload;
        LoginAnswerReader::Result result;
    };
    // The payload is site code, account and password, joined by '^'. The cases show that leading
    // blanks are dropped but a trailing blank stays in the password, and that a '^' after the
    // second one belongs to the password.
    const Case cases[] = {
        {"right password", "QV2002^AB12C^secret", LoginAnswerReader::Result::Accepted},
        {"leading blanks", "  QV2002^AB12C^secret", LoginAnswerReader::Result::Accepted},
        {"password with ^, blank and GBK", QStringLiteral("QV2002^CD34E^密^码 x"), LoginAnswerReader::Result::Accepted},
        {"wrong password", "QV2002^AB12C^secreT", LoginAnswerReader::Result::Refused},
        {"trailing blank is part of the password", "QV2002^AB12C^secret ", LoginAnswerReader::Result::Refused},
        {"unknown account", "QV2002^ZZ99Z^secret", LoginAnswerReader::Result::Refused},
        {"wrong site code", "QV2003^AB12C^secret", LoginAnswerReader::Result::Refused},
        {"no fields", "QV2002", LoginAnswerReader::Result::Refused},
        {"empty", "", LoginAnswerReader::Result::Refused},
    };
    for (const Case &c : cases) {
        LoginAnswerReader r;
        read(r, ask(RequestShape::ComputedForm, page::kUselog, c.payload));
        EXPECT_EQ(r.result(), c.result) << c.what;
        if (c.result != LoginAnswerReader::Result::Accepted)
            continue;
        const QStringList recs = r.takeRecords();
        // An accepted login carries one record for each of the two seeded stations.
        ASSERT_EQ(recs.size(), 2) << c.what;
        const auto s1 = parseStationRecord(recs.at(0));
        const auto s2 = parseStationRecord(recs.at(1));
        ASSERT_TRUE(s1 && s2);
        EXPECT_EQ(s1->account, "ST001");
        EXPECT_EQ(s1->address, "127.0.6.9");
        EXPECT_EQ(s1->name, QStringLiteral("网吧一"));
        EXPECT_EQ(s1->location, QStringLiteral("北京"));
        // Nobody has reported through a station yet.
        EXPECT_EQ(s1->count, "0");
        EXPECT_EQ(s2->name, QStringLiteral("Cafe；2")); // ";" would split the record
        // '*' comes back as its full-width form too.
        EXPECT_EQ(s2->location, QStringLiteral("Here＊"));
    }
}

TEST_P(HomeSitePages, PasswordChange)
{
    start();
    struct Case {
        const char *what;
        QString payload;
        PasswordChangeReader::Result result;
    };
    // The refused cases come first, so each is still checked against the original password
    // "secret".
    const Case cases[] = {
        {"wrong old", "QV2002^AB12C^nope^new1", PasswordChangeReader::Result::Refused},
        {"wrong code", "XXXXXX^AB12C^secret^new1", PasswordChangeReader::Result::Refused},
        {"empty new", "QV2002^AB12C^secret^", PasswordChangeReader::Result::Refused},
        {"unknown", "QV2002^QQQQQ^secret^new1", PasswordChangeReader::Result::Refused},
        {"right", QStringLiteral("QV2002^AB12C^secret^新1"), PasswordChangeReader::Result::Changed},
    };
    for (const Case &c : cases) {
        PasswordChangeReader r;
        read(r, ask(RequestShape::ComputedForm, page::kGmm, c.payload));
        EXPECT_EQ(r.result(), c.result) << c.what;
    }
    // After the change, the old password must fail and the new non-ASCII one must succeed.
    LoginAnswerReader oldPw, newPw;
    read(oldPw, ask(RequestShape::ComputedForm, page::kUselog, "QV2002^AB12C^secret"));
    read(newPw, ask(RequestShape::ComputedForm, page::kUselog, QStringLiteral("QV2002^AB12C^新1")));
    EXPECT_EQ(oldPw.result(), LoginAnswerReader::Result::Refused);
    EXPECT_EQ(newPw.result(), LoginAnswerReader::Result::Accepted);
}

// Rows hashed with PBKDF2 (before Argon2id) or at another Argon2id cost
// still log in, and the right password replaces their hash with one at the
// site's cost; a wrong one changes nothing.
TEST_P(HomeSitePages, OldHashesVerifyAndAreRehashedAtLogIn)
{
    {
        // The store is opened directly and closed at the end of this scope, before the server
        // starts. AB12C gets a PBKDF2 row at 1000 iterations, and CD34E gets an Argon2id row at
        // cost {2, 16}, which differs from the site's {1, 8}.
        Store store;
        ASSERT_TRUE(store.open(m_cfg.dbPath, nullptr, m_cfg.dbPasswordFile));
        ASSERT_TRUE(store.setPassword("AB12C", legacyPbkdf2Hash("secret", 1000)));
        ASSERT_TRUE(store.setPassword("CD34E", hashPassword(toGbk(QStringLiteral("密^码 x")), HashCost{2, 16})));
    }
    start();
    auto stored = [&](const char *acct) { return m_server->store().account(QString::fromLatin1(acct))->password; };
    auto login = [&](const QString &payload) {
        LoginAnswerReader r;
        read(r, ask(RequestShape::ComputedForm, page::kUselog, payload));
        return r.result();
    };
    const PasswordHash legacy = stored("AB12C");
    ASSERT_TRUE(legacy.isLegacy());
    // A wrong password must leave the legacy hash exactly as it was.
    EXPECT_EQ(login("QV2002^AB12C^wrong"), LoginAnswerReader::Result::Refused);
    EXPECT_EQ(stored("AB12C").hash, legacy.hash);

    EXPECT_EQ(login("QV2002^AB12C^secret"), LoginAnswerReader::Result::Accepted);
    const PasswordHash now = stored("AB12C");
    EXPECT_TRUE(now.encoded.startsWith("$argon2id$")) << now.encoded.constData();
    EXPECT_FALSE(needsRehash(now, m_cfg.hashCost));
    // A second login with the current hash must keep the encoded hash byte for byte.
    EXPECT_EQ(login("QV2002^AB12C^secret"), LoginAnswerReader::Result::Accepted);
    EXPECT_EQ(stored("AB12C").encoded, now.encoded);   // no rehash once current
    EXPECT_EQ(login("QV2002^AB12C^secreT"), LoginAnswerReader::Result::Refused);

    // A row at another Argon2id cost is flagged for a rehash and is no longer flagged after one
    // good login.
    EXPECT_TRUE(needsRehash(stored("CD34E"), m_cfg.hashCost));
    EXPECT_EQ(login(QStringLiteral("QV2002^CD34E^密^码 x")), LoginAnswerReader::Result::Accepted);
    EXPECT_FALSE(needsRehash(stored("CD34E"), m_cfg.hashCost));
    EXPECT_EQ(login(QStringLiteral("QV2002^CD34E^密^码 x")), LoginAnswerReader::Result::Accepted);
}

TEST(HomeSitePassword, CostBounds)
{
    // Hashing is set up first, before any hash is made.
    ASSERT_TRUE(initPasswordHashing());
    EXPECT_TRUE(hashCostValid(HashCost{}));
    EXPECT_TRUE(hashCostValid(HashCost{1, 8}));
    // A zero first cost, 4 as the second, and 2^60 as the second are all out of bounds. The
    // default cost and {1, 8} are within them.
    EXPECT_FALSE(hashCostValid(HashCost{0, 64}));
    EXPECT_FALSE(hashCostValid(HashCost{1, 4}));
    EXPECT_FALSE(hashCostValid(HashCost{1, quint64(1) << 60}));
    // Hashing at an invalid cost gives an empty encoded hash rather than a weak one.
    EXPECT_TRUE(hashPassword("x", HashCost{0, 64}).encoded.isEmpty());
    EXPECT_FALSE(passwordMatches("x", PasswordHash{}));   // an empty row never matches
}

TEST_P(HomeSitePages, OnLineListsAndExit)
{
    start();
    struct Report {
        const char *what;
        QString account, ip, name, relay;
        bool accepted;
    };
    // Rejected reports cover an unknown account, an address that is not IPv4 text, and a relay
    // containing '^'.
    const Report reports[] = {
        {"direct user", "AB12C", "127.0.0.5", QStringLiteral("张三"), "", true},
        {"through a station", "CD34E", "10.0.0.7", "Li^!;x", "127.0.6.9", true},
        {"unknown account", "ZZ99Z", "127.0.0.6", "x", "", false},
        {"bad address", "AB12C", "999.0.0.1", "x", "", false},
        {"bad relay", "AB12C", "127.0.0.5", "x", "1.2.3.4^", false},
    };
    for (const Report &r : reports) {
        StatusReportReader reader;
        read(reader, report(r.account, r.ip, r.name, r.relay));
        EXPECT_EQ(reader.finished(), r.accepted) << r.what;
    }

    // Only the two accepted reports are listed, in the order AB12C then CD34E.
    WebListReader list;
    read(list, ask(RequestShape::WelcomeReferer, page::kC));
    ASSERT_TRUE(list.finished());
    ASSERT_EQ(list.records().size(), 2);
    EXPECT_EQ(list.records().at(0).account, "AB12C");
    EXPECT_EQ(list.records().at(0).address, "127.0.0.5");
    EXPECT_EQ(list.records().at(0).name, QStringLiteral("张三"));
    EXPECT_EQ(list.records().at(0).relay, "");
    // '^', '!' and ';' in a name come back as their full-width forms.
    EXPECT_EQ(list.records().at(1).name, QStringLiteral("Li＾！；x"));
    EXPECT_EQ(list.records().at(1).relay, "127.0.6.9");

    struct Find {
        QString account;
        bool online;
        QString address, relay;
    };
    // "ab12c" is not found, so the account lookup here is case-sensitive.
    const Find finds[] = {
        {"AB12C", true, "127.0.0.5", ""},
        {"CD34E", true, "10.0.0.7", "127.0.6.9"},
        {"ZZ99Z", false, "", ""},
        {"ab12c", false, "", ""},
    };
    for (const Find &f : finds) {
        FindUserReader found;
        read(found, ask(RequestShape::AccountForm, page::kFzh1, f.account));
        EXPECT_EQ(found.result(), f.online ? FindUserReader::Result::Found : FindUserReader::Result::NotOnLine)
            << f.account.toStdString();
        // For a user who is not on line, the address page still finishes, with an empty address
        // and relay.
        FriendAddressReader addr;
        read(addr, ask(RequestShape::AccountForm, page::kFzh, f.account));
        ASSERT_TRUE(addr.finished());
        EXPECT_EQ(addr.address(), f.address);
        EXPECT_EQ(addr.relay(), f.relay);
        if (f.online) {
            EXPECT_EQ(found.user().account, f.account);
            EXPECT_EQ(found.user().address, f.address);
            EXPECT_EQ(found.user().relay, f.relay);
        }
    }

    // The station's count of people on line.
    LoginAnswerReader login;
    read(login, ask(RequestShape::ComputedForm, page::kUselog, "QV2002^AB12C^secret"));
    EXPECT_EQ(parseStationRecord(login.takeRecords().value(0))->count, "1");

    // Exit report: the exit shape, declared 23 with a longer body.
    ExitReportReader exitReader;
    read(exitReader, ask(RequestShape::ExitShape, page::kCs, "AB12C"));
    EXPECT_TRUE(exitReader.text().contains("OUT"));
    FindUserReader gone;
    read(gone, ask(RequestShape::AccountForm, page::kFzh1, "AB12C"));
    EXPECT_EQ(gone.result(), FindUserReader::Result::NotOnLine);

    // Time-out without a status report.
    m_now += 601'000;
    WebListReader empty;
    read(empty, ask(RequestShape::WelcomeReferer, page::kC));
    ASSERT_TRUE(empty.finished());
    EXPECT_TRUE(empty.records().isEmpty());
    // CD34E's last report was 601 s ago, past the 600 s limit, so both fields are empty.
    EXPECT_EQ(body(ask(RequestShape::AccountForm, page::kFzh, "CD34E")), "^^^");
}

// The user list is kept between requests: it must still follow every change
// of who is on line, made here, by the clock or by the admin command.
TEST_P(HomeSitePages, UserListFollowsEveryChange)
{
    start();
    // Each record is "^", the account, the address, ";", the wire name, ";" and the relay, and the
    // whole list ends with end.
    const QString end = QStringLiteral("^!E!ND");
    const QString ab = QStringLiteral("^AB12C127.0.0.5;") + wireName(QStringLiteral("张三")) + u';';
    const QString abMoved = QStringLiteral("^AB12C127.0.0.8;") + wireName(QStringLiteral("张三")) + u';';
    const QString cd = QStringLiteral("^CD34E127.0.0.9;") + wireName(QStringLiteral("Li")) + u';';
    struct Step {
        const char *what;
        std::function<void()> act;
        QString list;
    };
    // The steps build on each other. Each list is the expected state after that step's action.
    const Step steps[] = {
        {"nobody", [] {}, end},
        {"a report", [&] { report("AB12C", "127.0.0.5", QStringLiteral("张三"), ""); }, ab + end},
        {"the same report later", [&] {
             // 300 s later is still inside the 600 s limit, so the list is unchanged.
             m_now += 300'000;
             report("AB12C", "127.0.0.5", QStringLiteral("张三"), "");
         }, ab + end},
        {"a new address", [&] { report("AB12C", "127.0.0.8", QStringLiteral("张三"), ""); }, abMoved + end},
        {"a new name", [&] { report("AB12C", "127.0.0.8", "Zhang", ""); },
         QStringLiteral("^AB12C127.0.0.8;") + wireName("Zhang") + u';' + end},
        {"a relay", [&] { report("AB12C", "127.0.0.8", QStringLiteral("张三"), "127.0.6.9"); },
         abMoved + "127.0.6.9" + end},
        {"no relay again", [&] { report("AB12C", "127.0.0.8", QStringLiteral("张三"), ""); }, abMoved + end},
        {"another user shortly before the first times out", [&] {
             // AB12C last reported at the "no relay again" step. After 599 s it is still listed,
             // and the 2 s added next make 601 s, so only AB12C drops out while CD34E, at 2 s,
             // stays.
             m_now += 599'000;
             report("CD34E", "127.0.0.9", "Li", "");
         }, abMoved + cd + end},
        {"the first timed out", [&] { m_now += 2'000; }, cd + end},
        {"back with the same report", [&] { report("AB12C", "127.0.0.8", QStringLiteral("张三"), ""); },
         abMoved + cd + end},
        {"both timed out", [&] { m_now += 601'000; }, end},
        {"back", [&] { report("AB12C", "127.0.0.8", QStringLiteral("张三"), ""); }, abMoved + end},
        {"exit report", [&] { ask(RequestShape::ExitShape, page::kCs, "AB12C"); }, end},
        {"back again", [&] { report("AB12C", "127.0.0.5", QStringLiteral("张三"), ""); }, ab + end},
        {"removed by the admin command", [&] { admin({"remove-user", "AB12C"}); }, end},
    };
    // Each step checks both the list the pages keep and the bytes the page serves, which are that
    // list in GBK.
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(m_server->pages()->userList(), s.list);
        EXPECT_EQ(body(ask(RequestShape::WelcomeReferer, page::kC)), toGbk(s.list));
    }
}

TEST_P(HomeSitePages, StationAndCreditLists)
{
    start();
    RecordListReader stations;
    read(stations, ask(RequestShape::FixedForm, page::kDc));
    const QStringList recs = stations.takeRecords();
    ASSERT_EQ(recs.size(), 2);
    EXPECT_EQ(parseStationRecord(recs.at(0))->name, QStringLiteral("网吧一"));

    RecordListReader credits;
    read(credits, ask(RequestShape::FixedForm, page::kXinyong));
    const QStringList c = credits.takeRecords();
    ASSERT_EQ(c.size(), 1);
    const auto credit = parseCreditRecord(c.at(0));
    ASSERT_TRUE(credit);
    EXPECT_EQ(credit->account, "AB12C");
    // The credit name is the person's name followed by the account.
    EXPECT_EQ(credit->name, QStringLiteral("张三AB12C"));
    EXPECT_EQ(credit->name.right(5), "AB12C"); // the unit's account is the name's last five characters
}

TEST_P(HomeSitePages, KindMarkerChecked)
{
    start();
    // Only the kind marker differs from the defaults; both cookie forms are kept.
    const SiteConstants wrong{QStringLiteral("XX%2DCLIENT%2D9"), kSite.cookieForm, kSite.cookieExit};
    struct Case {
        RequestShape shape;
        const char *page;
    };
    const Case cases[] = {{RequestShape::FixedForm, page::kDc}, {RequestShape::FixedForm, page::kXinyong},
                          {RequestShape::WelcomeReferer, page::kC}, {RequestShape::AccountForm, page::kFzh1},
                          {RequestShape::AccountForm, page::kFzh}};
    for (const Case &c : cases) {
        const QByteArray a = exchange(requestSends(
            buildRequestLines(c.shape, kAddr, "", c.page, "AB12C", wrong)));
        // Each listed page refuses with 403 and leaks no record text, which always holds '^'.
        EXPECT_TRUE(a.startsWith("HTTP/1.0 403")) << c.page;
        EXPECT_FALSE(a.contains('^')) << c.page;
    }
}

TEST_P(HomeSitePages, OfflineMessages)
{
    start();
    struct Leave {
        const char *what;
        QString payload;
        MessageLeaveReader::Result result;
    };
    // The payload is the site code, '^', the recipient, the sender (or "-----" for anonymous), and
    // lines ended by "^^". "short recipient" gives only nine characters for the two accounts, and
    // is refused.
    const Leave leaves[] = {
        {"from a user", QStringLiteral("QV2002^AB12CCD34E第一行^^/second^^\\third^^"), MessageLeaveReader::Result::Stored},
        {"anonymous", QStringLiteral("QV2002^AB12C-----hello^^"), MessageLeaveReader::Result::Stored},
        {"no such recipient", QStringLiteral("QV2002^ZZ99ZCD34Ehello^^"), MessageLeaveReader::Result::NoAccount},
        {"wrong code", QStringLiteral("QV2099^AB12CCD34Ehello^^"), MessageLeaveReader::Result::NoAccount},
        {"short recipient", QStringLiteral("QV2002^AB12CD34Ehello^^"), MessageLeaveReader::Result::NoAccount},
        {"no content", QStringLiteral("QV2002^AB12CCD34E^^"), MessageLeaveReader::Result::NoAccount},
    };
    for (const Leave &l : leaves) {
        MessageLeaveReader r;
        read(r, ask(RequestShape::ComputedForm, page::kLuyan, l.payload));
        EXPECT_EQ(r.result(), l.result) << l.what;
    }

    MessageCollectReader wrongCode;
    // A wrong site code collects nothing and leaves the messages in place for the next request.
    read(wrongCode, ask(RequestShape::ComputedForm, page::kLuyan1, "QV2099^AB12C"));
    EXPECT_EQ(wrongCode.result(), MessageCollectReader::Result::None);

    MessageCollectReader got;
    read(got, ask(RequestShape::ComputedForm, page::kLuyan1, "QV2002^AB12C"));
    ASSERT_EQ(got.result(), MessageCollectReader::Result::Messages);
    const QStringList lines = got.messages().split(QStringLiteral("\r\n"));
    // Two messages: a header and two lines, and a header and one line, split on CR LF. The
    // trailing CR LF leaves a last empty element.
    ASSERT_EQ(lines.size(), 7) << got.messages().toStdString();
    EXPECT_TRUE(lines.at(0).contains("CD34E"));
    EXPECT_EQ(lines.at(1), QStringLiteral("第一行"));
    EXPECT_EQ(lines.at(2), QStringLiteral("／second")); // never "^/" on the wire
    EXPECT_EQ(lines.at(3), QStringLiteral("＼third"));  // never "^\" on the wire
    EXPECT_TRUE(lines.at(4).contains(QStringLiteral("匿名")));
    EXPECT_EQ(lines.at(5), "hello");
    EXPECT_EQ(lines.at(6), "");

    MessageCollectReader again;
    read(again, ask(RequestShape::ComputedForm, page::kLuyan1, "QV2002^AB12C"));
    EXPECT_EQ(again.result(), MessageCollectReader::Result::None); // delivered once
}

TEST_P(HomeSitePages, RequestInPieces)
{
    start();
    // Every line its own send, each further cut into three pieces, with pauses.
    QList<QByteArray> pieces;
    for (const QByteArray &line : sends(RequestShape::ComputedForm, page::kUselog, QStringLiteral("QV2002^CD34E^密^码 x"))) {
        // A 30-byte line gives a third of 10 and so three pieces. A 31-byte line gives four, the
        // last one byte long. For "\r\n", 2 / 3 is 0, raised to 1, so it goes as two one-byte
        // pieces.
        const qsizetype third = qMax<qsizetype>(1, line.size() / 3);
        for (qsizetype i = 0; i < line.size(); i += third)
            pieces << line.mid(i, third);
    }
    LoginAnswerReader slow;
    read(slow, exchange(pieces, 0.005));
    EXPECT_EQ(slow.result(), LoginAnswerReader::Result::Accepted);
}

TEST_P(HomeSitePages, GarbageAndHalfRequests)
{
    // Eight connections leave room for the half and stalled clients, and the 1 s limit closes the
    // stalled one quickly.
    m_cfg.maxConnections = 8;
    m_cfg.requestTimeoutSeconds = 1;
    start();
    // Garbage of many kinds: answered or closed, never a crash.
    const QList<QByteArray> garbage = {
        QByteArray("\x00\x01\x02\xff\r\n\r\n", 8),
        "GET / HTTP/1.0\r\n\r\n",
        "POST /IISSamples/Default/nothing.asp HTTP/1.0\r\n\r\nkind=x\r\n",
        "POST /IISSamples/Default/uselog.asp HTTP/1.0\r\n\r\nnokind\r\n",
        "POST /IISSamples/Default/cs.asp HTTP/1.0\r\n\r\nkind=\r\n",
        "POST /IISSamples/Default/cs.asp HTTP/1.0\r\n\r\nkind=AB12C;;;;*\r\n",
        "POST /IISSamples/Default/luyan.asp HTTP/1.0\r\n\r\nkind=^\r\n",
        "POST /IISSamples/Default/luyan1.asp HTTP/1.0\r\n\r\nkind=QV2002^\xff\xff\r\n",
        "POST /IISSamples/Default/fzh1.asp HTTP/1.0\r\n\r\nkind=&conclusion=\r\n",
        QByteArray(20000, 'x'),
        "POST /x HTTP/1.0\r\n" + QByteArray("X: y\r\n").repeated(200),
    };
    // Every piece of garbage must at least be connected and then answered or closed, and no answer
    // may contain "LOG".
    for (const QByteArray &g : garbage) {
        const QByteArray a = exchange({g});
        EXPECT_FALSE(a == "NO CONNECTION");
        EXPECT_FALSE(a.contains("LOG")) << g.left(60).constData();
    }

    // A half request, then the client goes away; and a client that stalls
    // does not hold up another.
    {
        // The half client stops in the middle of a header and is then aborted. The stalled one
        // sends only its request line and stays open while a normal request is served.
        QTcpSocket half;
        half.connectToHost(QHostAddress(QString::fromLatin1(kAddr)), kPort);
        ASSERT_TRUE(waitUntil([&] { return half.state() == QAbstractSocket::ConnectedState; }, 5));
        half.write("POST http://h/IISSamples/Default/uselog.asp HTTP/1.0\r\nHost: us");
        half.flush();
        QTcpSocket stall;
        stall.connectToHost(QHostAddress(QString::fromLatin1(kAddr)), kPort);
        ASSERT_TRUE(waitUntil([&] { return stall.state() == QAbstractSocket::ConnectedState; }, 5));
        stall.write("POST http://h/IISSamples/Default/dc.asp HTTP/1.0\r\n");
        stall.flush();
        waitSeconds(0.1);
        half.abort();
        RecordListReader quick;
        read(quick, ask(RequestShape::FixedForm, page::kDc));
        EXPECT_EQ(quick.takeRecords().size(), 2);
        // The stalled client is closed at the request time limit (1 s here).
        EXPECT_TRUE(waitUntil([&] { return stall.state() == QAbstractSocket::UnconnectedState; }, 15));
    }
    // A body without its CR LF is taken after the grace time.
    const QByteArray noLineEnd = exchange({"POST /IISSamples/Default/dc.asp HTTP/1.0\r\nContent-Length: 32\r\n\r\n"
                                           "kind=QV%2DCLIENT%2D1&conclusion="});
    EXPECT_TRUE(body(noLineEnd).startsWith("^ST001:"));

    // Every connection must be closed in the end, and at least one, the stalled client, must be
    // counted as timed out.
    EXPECT_TRUE(waitUntil([&] { return m_server->stats().open == 0; }, 5));
    EXPECT_GE(m_server->stats().timedOut, 1);
}

TEST_P(HomeSitePages, ConnectionLimit)
{
    m_cfg.maxConnections = 2;
    start();
    QTcpSocket a, b, c;
    for (QTcpSocket *s : {&a, &b}) {
        s->connectToHost(QHostAddress(QString::fromLatin1(kAddr)), kPort);
        ASSERT_TRUE(waitUntil([&] { return s->state() == QAbstractSocket::ConnectedState; }, 5));
    }
    // Both connections must be open before the third is tried, so the third is the one refused.
    ASSERT_TRUE(waitUntil([&] { return m_server->stats().open == 2; }, 5));
    c.connectToHost(QHostAddress(QString::fromLatin1(kAddr)), kPort);
    EXPECT_TRUE(waitUntil([&] { return m_server->stats().refused == 1; }, 5));
    a.abort();
    b.abort();
    // After both aborts, the count of open connections falls back to zero and a normal login is
    // served again.
    ASSERT_TRUE(waitUntil([&] { return m_server->stats().open == 0; }, 5));
    LoginAnswerReader r;
    read(r, ask(RequestShape::ComputedForm, page::kUselog, "QV2002^AB12C^secret"));
    EXPECT_EQ(r.result(), LoginAnswerReader::Result::Accepted);
}
