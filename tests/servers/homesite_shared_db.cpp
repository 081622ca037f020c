// Several home-site processes on one database, on each back end: a request
// gets the same answer whichever process it reaches, an offline message is
// handed out once however many processes are asked for it at the same
// moment, and a process killed in the middle of requests loses nothing it
// answered as done. PostgreSQL alone: a database that cannot be reached, at
// start and while serving, and the copy between the back ends.
// Addresses 127.0.6.4-127.0.6.5, ports 26107-26108.
#include "protocol/homesite_request.h"
#include "homesite/homesite_config.h"
#include "homesite/homesite_store.h"
#include "pg_cluster.h"
#include "platform/gbk.h"
#include "platform/wait.h"
#include "qvtest.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace qv;
using qvtest::HomesiteBackend;

namespace {

const char *const kAddrs[] = {"127.0.6.4", "127.0.6.5"};
const quint16 kPorts[] = {26107, 26108};

QString program() { return qvtest::serverProgram(QStringLiteral("qelvara-homesite")); }

QList<QByteArray> request(int site, RequestShape shape, const char *page, const QString &arg)
{
    return requestSends(buildRequestLines(shape, QLatin1String(kAddrs[site]), QString(), QLatin1String(page), arg,
                                          SiteConstants::defaults()));
}

// A request on its own connection, sent at once and read as it comes.
struct Exchange {
    QTcpSocket socket;
    QByteArray got;
    Exchange(int site, const QList<QByteArray> &sends)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { got += socket.readAll(); });
        socket.connectToHost(QHostAddress(QLatin1String(kAddrs[site])), kPorts[site]);
        for (const QByteArray &b : sends)
            socket.write(b);
    }
    bool done() const { return socket.state() == QAbstractSocket::UnconnectedState; }
    QByteArray body() const
    {
        const qsizetype at = got.indexOf("\r\n\r\n");
        return at < 0 ? QByteArray() : got.mid(at + 4);
    }
};

QByteArray ask(int site, RequestShape shape, const char *page, const QString &arg = QString())
{
    Exchange e(site, request(site, shape, page, arg));
    waitUntil([&] { return e.done(); }, 15);
    return e.got;
}

QByteArray body(const QByteArray &answer)
{
    const qsizetype at = answer.indexOf("\r\n\r\n");
    return at < 0 ? QByteArray() : answer.mid(at + 4);
}

QByteArray list(int site)
{
    return body(ask(site, RequestShape::WelcomeReferer, page::kC));
}

QByteArray report(int site, const QString &account, const QString &ip)
{
    return body(ask(site, RequestShape::ComputedForm, page::kCs, account + ip + QStringLiteral(";x;*")));
}

QByteArray login(int site, const QString &account, const QString &password)
{
    return ask(site, RequestShape::ComputedForm, page::kUselog, QStringLiteral("QV2002^") + account + u'^' + password);
}

QByteArray collect(int site, const QString &account)
{
    return body(ask(site, RequestShape::ComputedForm, page::kLuyan1, QStringLiteral("QV2002^") + account));
}

QByteArray leave(int site, const QString &to, const QString &text)
{
    return body(ask(site, RequestShape::ComputedForm, page::kLuyan, QStringLiteral("QV2002^") + to + "AB12C" + text + "^^"));
}

class SharedDatabase : public ::testing::TestWithParam<HomesiteBackend> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_FALSE(program().isEmpty()) << "qelvara-homesite not built";
        QV_HOMESITE_DATABASE(GetParam().postgres, m_dir.path(), QStringLiteral("shared"), &m_db, &m_passwordFile);
        ASSERT_EQ(admin({"add-user", "AB12C", "secret", "Zhang"}), 0);
        ASSERT_EQ(admin({"add-user", "CD34E", "other", "Li"}), 0);
    }
    void TearDown() override
    {
        for (auto &p : m_sites)
            if (p)
                qvtest::endProcess(*p);
    }
    QStringList common() const
    {
        QStringList args{"--db", m_db, "--hash-ops", "1", "--hash-memory", "8"};
        if (!m_passwordFile.isEmpty())
            args << "--db-password-file" << m_passwordFile;
        return args;
    }
    int admin(const QStringList &args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program(), common() + QStringList{"admin"} + args);
        p.waitForStarted(5000);
        waitUntil([&] { return p.state() == QProcess::NotRunning; }, 30);
        m_output += p.readAll();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // Starts home-site process i (0 or 1) on the shared database.
    bool startSite(int i)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(program(), common() + QStringList{"--listen", QStringLiteral("%1:%2").arg(QLatin1String(kAddrs[i])).arg(kPorts[i])});
        if (!p->waitForStarted(5000))
            return false;
        QByteArray out;
        waitUntil([&] {
            out += p->readAll();
            return out.contains("listening") || p->state() == QProcess::NotRunning;
        }, 15);
        m_output += out;
        m_sites[i] = std::move(p);
        return out.contains("listening");
    }

    QTemporaryDir m_dir;
    QString m_db, m_passwordFile;
    std::unique_ptr<QProcess> m_sites[2];
    QByteArray m_output;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Backends, SharedDatabase, ::testing::ValuesIn(qvtest::kHomesiteBackends), qvtest::backendName);

// What one process changes, the other answers at once: its kept user list
// is told of the change, with no waiting.
TEST_P(SharedDatabase, EveryProcessGivesTheSameAnswers)
{
    ASSERT_TRUE(startSite(0) && startSite(1)) << m_output.constData();
    EXPECT_EQ(list(1), "^!E!ND");   // B keeps an empty list
    EXPECT_EQ(report(0, "AB12C", "127.0.0.5"), "LOG");
    EXPECT_TRUE(list(1).startsWith("^AB12C127.0.0.5;")) << list(1).constData();
    EXPECT_EQ(report(1, "CD34E", "127.0.0.6"), "LOG");
    const QByteArray both = list(0);
    EXPECT_TRUE(both.contains("^AB12C127.0.0.5;") && both.contains("^CD34E127.0.0.6;")) << both.constData();
    EXPECT_EQ(report(0, "AB12C", "127.0.0.7"), "LOG");   // a new address
    EXPECT_TRUE(list(1).startsWith("^AB12C127.0.0.7;")) << list(1).constData();

    ask(1, RequestShape::ExitShape, page::kCs, "AB12C");
    EXPECT_FALSE(list(0).contains("AB12C")) << list(0).constData();
    EXPECT_EQ(body(ask(0, RequestShape::AccountForm, page::kFzh, "CD34E")), "^127.0.0.6^^");

    EXPECT_EQ(leave(0, "CD34E", QStringLiteral("经过甲")), "^OK");
    const QByteArray got = collect(1, "CD34E");
    EXPECT_TRUE(got.contains(toGbk(QStringLiteral("经过甲")))) << got.constData();
    EXPECT_EQ(collect(0, "CD34E"), "^/");   // handed out once

    EXPECT_TRUE(body(ask(0, RequestShape::ComputedForm, page::kGmm, "QV2002^CD34E^other^changed")).contains("!OG"));
    EXPECT_TRUE(body(login(1, "CD34E", "changed")).startsWith("!LOG"));
    EXPECT_TRUE(body(login(1, "CD34E", "other")).startsWith("!LNO"));

    // The admin command is a third process.
    ASSERT_EQ(admin({"remove-user", "CD34E"}), 0);
    EXPECT_FALSE(list(0).contains("CD34E"));
    EXPECT_FALSE(list(1).contains("CD34E"));
}

// Both processes asked for the same inbox at the same moment, many times:
// every message comes out exactly once.
TEST_P(SharedDatabase, MessagesAreTakenExactlyOnce)
{
    ASSERT_TRUE(startSite(0) && startSite(1)) << m_output.constData();
    const int rounds = 25, perRound = 3, askers = 6;
    QMap<QByteArray, int> seen;
    for (int r = 0; r < rounds; ++r) {
        for (int m = 0; m < perRound; ++m)
            ASSERT_EQ(leave(m % 2, "CD34E", QStringLiteral("r%1m%2").arg(r).arg(m)), "^OK");
        std::vector<std::unique_ptr<Exchange>> takers;
        for (int a = 0; a < askers; ++a)
            takers.push_back(std::make_unique<Exchange>(a % 2, request(a % 2, RequestShape::ComputedForm, page::kLuyan1,
                                                                        QStringLiteral("QV2002^CD34E"))));
        ASSERT_TRUE(waitUntil([&] {
            return std::all_of(takers.begin(), takers.end(), [](const auto &t) { return t->done(); });
        }, 30));
        for (const auto &t : takers) {
            ASSERT_TRUE(t->got.startsWith("HTTP/1.0 200")) << t->got.constData();
            for (int m = 0; m < perRound; ++m) {
                const QByteArray text = QStringLiteral("r%1m%2^^").arg(r).arg(m).toLatin1();
                seen[text] += int(t->body().count(text));
            }
        }
    }
    for (auto it = seen.begin(); it != seen.end(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().constData();
    EXPECT_EQ(seen.size(), rounds * perRound);
}

// kill -9 while many writes are in flight: every message answered "^OK"
// before the kill is there afterwards.
TEST_P(SharedDatabase, AKilledProcessLosesNoAnsweredChange)
{
    ASSERT_TRUE(startSite(0)) << m_output.constData();
    std::vector<std::unique_ptr<Exchange>> writers;
    for (int i = 0; i < 200; ++i)
        writers.push_back(std::make_unique<Exchange>(
            0, i % 4 ? request(0, RequestShape::ComputedForm, page::kLuyan, QStringLiteral("QV2002^CD34EAB12Cburst%1.^^").arg(i))
                     : request(0, RequestShape::ComputedForm, page::kCs, QStringLiteral("AB12C127.0.14.%1;x;*").arg(10 + i))));
    auto answered = [&] {
        QSet<int> out;
        for (int i = 0; i < int(writers.size()); ++i)
            if (i % 4 && writers[i]->body() == "^OK")
                out << i;
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return answered().size() >= 20; }, 30));
    m_sites[0]->kill();
    ASSERT_TRUE(m_sites[0]->waitForFinished(5000));
    const QSet<int> done = answered();
    writers.clear();
    ASSERT_TRUE(startSite(1)) << m_output.constData();
    const QByteArray inbox = collect(1, "CD34E");
    for (int i : done)
        EXPECT_TRUE(inbox.contains(QStringLiteral("burst%1.").arg(i).toLatin1())) << "answered, then lost: " << i;
    EXPECT_TRUE(body(login(1, "AB12C", "secret")).startsWith("!LOG"));
}

// PostgreSQL only ------------------------------------------------------------------

class PostgresSite : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_FALSE(program().isEmpty());
        QV_HOMESITE_DATABASE(true, m_dir.path(), QString(), &m_url, &m_passwordFile);
        QString why;
        bool missing = false;
        m_cluster = qvtest::PgCluster::shared(&why, &missing);
    }
    QProcess *start(const QStringList &args)
    {
        m_proc = std::make_unique<QProcess>();
        m_proc->setProcessChannelMode(QProcess::MergedChannels);
        m_proc->start(program(), QStringList{"--hash-ops", "1", "--hash-memory", "8", "--db-password-file", m_passwordFile} + args);
        m_proc->waitForStarted(5000);
        return m_proc.get();
    }
    int run(const QStringList &args, QByteArray *output = nullptr)
    {
        QProcess *p = start(args);
        waitUntil([&] { return p->state() == QProcess::NotRunning; }, 60);
        const QByteArray out = p->readAll();
        if (output)
            *output = out;
        EXPECT_FALSE(out.contains(m_cluster->password().toUtf8())) << "the password was printed";
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    }
    void TearDown() override
    {
        if (m_proc)
            qvtest::endProcess(*m_proc);
    }

    QTemporaryDir m_dir;
    QString m_url, m_passwordFile;
    qvtest::PgCluster *m_cluster = nullptr;
    std::unique_ptr<QProcess> m_proc;
};

// Unreachable at start: one line naming the database (no password), exit 1.
// Gone while serving: requests get the failure answer, the process keeps
// serving and is back to normal once the database is.
TEST_F(PostgresSite, UnreachableDatabase)
{
    const quint16 nobody = m_cluster->port() + 1;
    QByteArray out;
    const QString absent = QStringLiteral("postgresql://qelvara@127.0.0.1:%1/nothing").arg(nobody);
    EXPECT_EQ(run({"--db", absent, "--listen", "127.0.6.4:26107"}, &out), 1);
    EXPECT_TRUE(out.contains(("cannot open the database " + absent).toUtf8())) << out.constData();
    EXPECT_EQ(run({"--db", QStringLiteral("postgresql://qelvara:pw@127.0.0.1:%1/x").arg(nobody), "admin", "users"}, &out), 1);
    EXPECT_FALSE(out.contains(":pw@")) << out.constData();

    ASSERT_EQ(run({"--db", m_url, "admin", "add-user", "AB12C", "secret", "Zhang"}), 0);
    QProcess *site = start({"--db", m_url, "--listen", "127.0.6.4:26107"});
    QByteArray banner;
    ASSERT_TRUE(waitUntil([&] {
        banner += site->readAll();
        return banner.contains("listening");
    }, 15)) << banner.constData();
    EXPECT_TRUE(body(login(0, "AB12C", "secret")).startsWith("!LOG"));

    ASSERT_TRUE(m_cluster->stop());
    for (const QByteArray &answer : {login(0, "AB12C", "secret"), ask(0, RequestShape::WelcomeReferer, page::kC),
                                     ask(0, RequestShape::ComputedForm, page::kCs, "AB12C127.0.0.5;x;*"),
                                     ask(0, RequestShape::ComputedForm, page::kLuyan1, "QV2002^AB12C")})
        EXPECT_TRUE(answer.startsWith("HTTP/1.0 503")) << answer.constData();
    EXPECT_EQ(site->state(), QProcess::Running);
    ASSERT_TRUE(m_cluster->start());
    EXPECT_TRUE(body(login(0, "AB12C", "secret")).startsWith("!LOG"));
    EXPECT_EQ(report(0, "AB12C", "127.0.0.5"), "LOG");
    EXPECT_TRUE(list(0).startsWith("^AB12C127.0.0.5;"));
    banner += site->readAll();
    EXPECT_FALSE(banner.contains(m_cluster->password().toUtf8()));
}

// With database/changes=notify a process hears the other's change instead
// of reading the version row: its kept list follows once the notification
// is in (a few milliseconds: hence the poll).
TEST_F(PostgresSite, ListsFollowByNotification)
{
    const QString ini = m_dir.filePath("notify.ini");
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[database]\nchanges=notify\n");
    }
    ASSERT_EQ(run({"--db", m_url, "admin", "add-user", "AB12C", "secret", "Zhang"}), 0);
    std::unique_ptr<QProcess> sites[2];
    for (int i = 0; i < 2; ++i) {
        sites[i] = std::make_unique<QProcess>();
        sites[i]->start(program(), {"--config", ini, "--db", m_url, "--db-password-file", m_passwordFile, "--listen",
                                    QStringLiteral("%1:%2").arg(QLatin1String(kAddrs[i])).arg(kPorts[i])});
        QByteArray out;
        ASSERT_TRUE(waitUntil([&] {
            out += sites[i]->readAllStandardOutput();
            return out.contains("listening");
        }, 15)) << sites[i]->readAllStandardError().constData();
    }
    EXPECT_EQ(list(1), "^!E!ND");
    EXPECT_EQ(report(0, "AB12C", "127.0.0.5"), "LOG");
    EXPECT_TRUE(qvtest::pollUntil([&] { return list(1).startsWith("^AB12C127.0.0.5;"); }, 5)) << list(1).constData();
    ask(0, RequestShape::ExitShape, page::kCs, "AB12C");
    EXPECT_TRUE(qvtest::pollUntil([&] { return list(1) == "^!E!ND"; }, 5)) << list(1).constData();
    for (auto &p : sites)
        qvtest::endProcess(*p);
}

// SQLite -> PostgreSQL -> SQLite: every table comes back the same, value
// for value, type for type, byte for byte; a target holding data is refused.
TEST_F(PostgresSite, MigrateRoundTripIsByteIdentical)
{
    using namespace qv::homesite;
    const QString first = m_dir.filePath("first.db"), back = m_dir.filePath("back.db");
    {
        Store s;
        ASSERT_TRUE(s.open(first));
        ASSERT_TRUE(s.addAccount("AB12C", QStringLiteral("张三"), hashPassword("secret", HashCost{1, 8})));
        ASSERT_TRUE(s.addAccount("CD34E", "Li", legacyPbkdf2Hash("other", 1000)));
        ASSERT_TRUE(s.putStation({"ST001", QStringLiteral("网吧一"), "127.0.6.9", QStringLiteral("北京")}));
        ASSERT_TRUE(s.putCredit({"AB12C", QStringLiteral("张三")}));
        ASSERT_TRUE(s.reportOnline({"AB12C", "127.0.0.5", QStringLiteral("张三"), "", 1'700'000'000'123}, 600'000));
        ASSERT_TRUE(s.reportOnline({"CD34E", "10.0.0.7", "Li^!;x", "127.0.6.9", 1'700'000'000'456}, 600'000));
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(s.addMessage({0, i < 2 ? "CD34E" : "AB12C", "-----", {QStringLiteral("第%1行").arg(i), "", "\\x^"}, 1'700'000'000'000 + i}, 200));
        ASSERT_TRUE(s.takeMessages("CD34E"));   // gaps in the ids
    }
    QByteArray out;
    ASSERT_EQ(run({"migrate", "--from", first, "--to", m_url}, &out), 0) << out.constData();
    EXPECT_EQ(run({"migrate", "--from", first, "--to", m_url}, &out), 1) << "copied into a database holding data";
    ASSERT_EQ(run({"migrate", "--from", m_url, "--to", back}, &out), 0) << out.constData();

    Store a, b, pg;
    ASSERT_TRUE(a.open(first));
    ASSERT_TRUE(b.open(back));
    ASSERT_TRUE(pg.open(m_url, nullptr, m_passwordFile));
    for (const QString &table : Store::tableNames()) {
        SCOPED_TRACE(table.toStdString());
        const auto rowsA = a.tableRows(table), rowsB = b.tableRows(table), rowsPg = pg.tableRows(table);
        ASSERT_TRUE(rowsA && rowsB && rowsPg);
        EXPECT_FALSE(rowsA->isEmpty());
        ASSERT_EQ(rowsA->size(), rowsB->size());
        ASSERT_EQ(rowsA->size(), rowsPg->size());
        for (int r = 0; r < rowsA->size(); ++r)
            for (int c = 0; c < rowsA->at(r).size(); ++c) {
                const QVariant va = rowsA->at(r).at(c), vb = rowsB->at(r).at(c), vp = rowsPg->at(r).at(c);
                EXPECT_EQ(va.typeId(), vb.typeId()) << r << "," << c;
                EXPECT_EQ(va.toByteArray(), vb.toByteArray()) << r << "," << c;
                EXPECT_EQ(va.toByteArray(), vp.toByteArray()) << r << "," << c;
            }
    }
    // The copy goes on taking new rows (the id sequence follows the copied ids).
    EXPECT_TRUE(pg.addMessage({0, "AB12C", "-----", {"after"}, 1}, 200));
    const QList<qv::homesite::Message> inbox = pg.messages("AB12C");
    ASSERT_EQ(inbox.size(), 4);
    EXPECT_EQ(inbox.last().lines, QStringList{"after"});   // a new id after the copied ones
}

// Where the database is: a file or a URL, never a password in the URL, and
// the settings file's parts making the same URL.
TEST(HomeSiteDatabaseLocation, FileUrlAndSettings)
{
    using namespace qv::homesite;
    struct Case {
        const char *location;
        bool ok, postgres;
        const char *display;
    };
    const Case cases[] = {
        {"/var/lib/site.db", true, false, "/var/lib/site.db"},
        {"postgresql://qelvara@db.example:6432/site", true, true, "postgresql://qelvara@db.example:6432/site"},
        {"postgres://db.example/site", true, true, "postgresql://db.example:5432/site"},
        {"postgresql://qelvara@/site?host=/run/postgresql", true, true, "postgresql://qelvara@:5432/site?host=/run/postgresql"},
        {"postgresql://qelvara:hunter2@db.example/site", false, true, ""},
        {"postgresql://qelvara@db.example/", false, true, ""},
        {"", false, false, ""},
    };
    for (const Case &c : cases) {
        DbTarget t;
        QString error;
        EXPECT_EQ(parseDbTarget(QString::fromLatin1(c.location), "pw.txt", &t, &error), c.ok) << c.location;
        EXPECT_FALSE(error.contains("hunter2")) << error.toStdString();
        if (!c.ok)
            continue;
        EXPECT_EQ(t.isPostgres(), c.postgres) << c.location;
        EXPECT_EQ(t.display(), QString::fromLatin1(c.display));
    }

    QTemporaryDir dir;
    const QString ini = dir.filePath("site.ini");
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[database]\nhost=127.0.0.1\nport=6543\nname=cafe\nuser=qelvara\npasswordFile=/etc/pw\nchanges=notify\n");
    }
    Config cfg;
    QString error;
    ASSERT_TRUE(loadConfigFile(ini, &cfg, &error)) << error.toStdString();
    EXPECT_EQ(cfg.dbPath, "postgresql://qelvara@127.0.0.1:6543/cafe");
    EXPECT_EQ(cfg.dbPasswordFile, "/etc/pw");
    EXPECT_EQ(validateConfig(cfg), QString());
    cfg.dbChangeWatch = "sometimes";
    EXPECT_FALSE(validateConfig(cfg).isEmpty());
}
