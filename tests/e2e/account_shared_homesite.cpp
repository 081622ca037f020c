// Two real clients, each pointed at its own home-site process, both
// processes on one PostgreSQL database (a throw-away server the test
// starts): a message left through one process is read through the other,
// each client lists the other in its web list although their sites differ,
// and a lock asked for at the site reaches the user through the gateway.
// Addresses 127.0.19.1-127.0.19.9, 127.0.19.150-151; ports 31900-31999.
#include "account_sites.h"
#include "pg_cluster.h"
#include "presence_common.h"

#include <QElapsedTimer>

using namespace accounttest;
using qvtest::ClientProcess;
using presencetest::waitShown;
using qvtest::DriverClient;

namespace {

const QString kHomes[] = {QStringLiteral("127.0.19.1"), QStringLiteral("127.0.19.2")};
const QString kGateway = QStringLiteral("127.0.19.9");
const User kA{{QStringLiteral("Q1001"), QStringLiteral("pwa"), QStringLiteral("甲方")}, QStringLiteral("127.0.19.11")};
const User kB{{QStringLiteral("Q1002"), QStringLiteral("pwb"), QStringLiteral("乙方")}, QStringLiteral("127.0.19.12")};

class SharedHomeSite : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(serverProgram(QStringLiteral("qelvara-homesite")).isEmpty());
        ASSERT_TRUE(m_dir.isValid());
        QV_HOMESITE_DATABASE(true, m_dir.path(), QString(), &m_url, &m_passwordFile);
        for (int i = 0; i < 2; ++i) {
            m_homePorts[i] = qvtest::freePort(kHomes[i], 31900, 31949);
            ASSERT_GT(m_homePorts[i], 0);
        }
        m_gatewayPort = qvtest::freePort(kGateway, 31950, 31969);
        m_adminPort = qvtest::freePort(kGateway, 31970, 31979);
        m_scanPort = qvtest::freePort(kA.ip, 31980, 31999);
        ASSERT_TRUE(m_gatewayPort > 0 && m_adminPort > 0 && m_scanPort > 0);
        for (const User &u : {kA, kB})
            ASSERT_EQ(site({"admin", "add-user", u.account, u.password, u.name}), 0);
        ASSERT_EQ(site({"admin", "add-station", "S1001", QStringLiteral("共享网吧"), kGateway, QStringLiteral("上海")}), 0);
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(m_homes[i].start(serverProgram(QStringLiteral("qelvara-homesite")),
                                         common() + QStringList{"--listen", QStringLiteral("%1:%2").arg(kHomes[i]).arg(m_homePorts[i])}))
                << m_homes[i].output().toStdString();
        ASSERT_TRUE(m_gateway.start(serverProgram(QStringLiteral("qelvara-gateway")),
                                    {"--listen", QStringLiteral("%1:%2").arg(kGateway).arg(m_gatewayPort), "--admin",
                                     QStringLiteral("%1:%2").arg(kGateway).arg(m_adminPort), "--store",
                                     m_dir.filePath("gw.sqlite")}))
            << m_gateway.output().toStdString();
    }
    QStringList common() const
    {
        return {"--db", m_url, "--db-password-file", m_passwordFile, "--hash-ops", "1", "--hash-memory", "8"};
    }
    // The home-site program run to its end (admin commands).
    int site(const QStringList &args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(serverProgram(QStringLiteral("qelvara-homesite")), common() + args);
        p.waitForStarted(5000);
        qv::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 30);
        m_adminOutput += QString::fromUtf8(p.readAll());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // An installation whose home site is process i; it scans only addresses
    // where no client is, so the other user can come only from its site's list.
    std::unique_ptr<qvtest::Installation> installAt(const User &u, int i)
    {
        auto inst = std::make_unique<qvtest::Installation>(qvtest::InstallOptions{u.ip, kHomes[i], kHomes[i], m_homePorts[i]});
        EXPECT_TRUE(inst->ok()) << inst->error().toStdString();
        inst->editSettings([&](qv::Settings &s) {
            s.gatewayPort = m_gatewayPort;
            s.statusReportSeconds = 0.5;
            s.scanEnabled = true;
            s.scanPort = m_scanPort;
            s.scanRanges = {QStringLiteral("127.0.19.150-127.0.19.151")};
            s.scanBatchSize = 10;
            s.scanBatchWaitSeconds = 1;
            s.scanCyclePauseSeconds = 2;
        });
        return inst;
    }
    std::unique_ptr<ClientProcess> startClient(qvtest::Installation &inst)
    {
        auto c = std::make_unique<ClientProcess>(inst.dir());
        EXPECT_TRUE(c->start()) << c->describe().toStdString();
        EXPECT_TRUE(c->driver().waitWindow(QStringLiteral("ALogin"), 30)) << c->describe().toStdString();
        return c;
    }
    // 我要留言 signed, with the board's own buttons.
    void openBoard(DriverClient &d, const User &u)
    {
        d.setText(QStringLiteral("ALogin/IDname"), u.account);
        d.setText(QStringLiteral("ALogin/IDpassWord"), u.password);
        ASSERT_TRUE(d.click(QStringLiteral("ALogin/command3")));
        ASSERT_TRUE(d.waitWindow(QStringLiteral("luyan"), 20));
    }
    void closeBoard(DriverClient &d)
    {
        ASSERT_TRUE(d.click(QStringLiteral("luyan/Command3")));
        EXPECT_TRUE(d.waitWindowGone(QStringLiteral("luyan")));
        EXPECT_TRUE(d.waitEnabled(QStringLiteral("ALogin")));
    }

    QTemporaryDir m_dir;
    QString m_url, m_passwordFile, m_adminOutput;
    int m_homePorts[2] = {0, 0};
    int m_gatewayPort = 0, m_adminPort = 0, m_scanPort = 0;
    ServerProcess m_homes[2];
    ServerProcess m_gateway;
};

} // namespace

TEST_F(SharedHomeSite, TwoClientsThroughTwoProcessesOnOneDatabase)
{
    auto instA = installAt(kA, 0);
    auto instB = installAt(kB, 1);
    ASSERT_FALSE(HasFailure());
    auto a = startClient(*instA);
    auto b = startClient(*instB);
    ASSERT_FALSE(HasFailure());
    DriverClient &da = a->driver();
    DriverClient &db = b->driver();

    // A leaves a message through the first process; B reads it through the second.
    openBoard(da, kA);
    da.setText(QStringLiteral("luyan/Text1"), kB.account);
    da.setText(QStringLiteral("luyan/Text3"), QStringLiteral("经由一号进程"));
    ASSERT_TRUE(da.click(QStringLiteral("luyan/Command1")));
    EXPECT_TRUE(da.answerBox(QStringLiteral("留言成功！"), QStringLiteral("Ok"), 30));
    closeBoard(da);
    openBoard(db, kB);
    ASSERT_TRUE(db.click(QStringLiteral("luyan/Command2")));
    EXPECT_TRUE(db.waitContains(QStringLiteral("luyan/Text3"), QStringLiteral("经由一号进程"), 30))
        << db.text(QStringLiteral("luyan/Text3")).toStdString() << b->describe().toStdString();
    EXPECT_TRUE(db.text(QStringLiteral("luyan/Text3")).contains(kA.account));
    closeBoard(db);

    // Both log in, each at its own site: each lists the other.
    ASSERT_TRUE(qvtest::logIn(da, kA, [] { qvtest::LoginOptions o{kGateway}; o.autoAnswerAfter = true; return o; }(), &m_adminOutput))
        << m_adminOutput.toStdString() << a->describe().toStdString();
    ASSERT_TRUE(qvtest::logIn(db, kB, [] { qvtest::LoginOptions o{kGateway}; o.autoAnswerAfter = true; return o; }(), &m_adminOutput))
        << m_adminOutput.toStdString() << b->describe().toStdString();
    QStringList shown;
    EXPECT_TRUE(waitShown(db, {kA.account}, 40, &shown)) << shown.join(u' ').toStdString() << b->describe().toStdString();
    EXPECT_TRUE(waitShown(da, {kB.account}, 40, &shown)) << shown.join(u' ').toStdString() << a->describe().toStdString();

    // A lock asked for at the site reaches B through the station's gateway.
    ASSERT_EQ(site({"--gateway-admin", QStringLiteral("%1:%2").arg(kGateway).arg(m_adminPort), "admin", "lock", kB.account, "1"}), 0)
        << m_adminOutput.toStdString();
    // B answers its boxes at once (the scan's): the lock's reason is shown,
    // then the client ends and forgets the profile.
    EXPECT_TRUE(b->waitExit(20)) << b->describe().toStdString();
    EXPECT_TRUE(b->output().contains(QStringLiteral("你的帐号可能被人盗用"))) << b->describe().toStdString();
    EXPECT_TRUE(tableRows(*instB, QStringLiteral("STRSYSU.LDA"), QStringLiteral("select zh from SYSUSE")).isEmpty());
    EXPECT_TRUE(a->running());
    QString why;
    bool missing = false;
    const QString password = qvtest::PgCluster::shared(&why, &missing)->password();
    for (ServerProcess &h : m_homes)
        EXPECT_FALSE(h.output().contains(password)) << "the database password in the log";
}
