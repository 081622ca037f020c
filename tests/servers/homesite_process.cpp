// The qelvara-homesite program: admin commands, serving, and what a
// restart keeps.
#include "protocol/answer_readers.h"
#include "protocol/homesite_request.h"
#include "pg_cluster.h"
#include "platform/wait.h"
#include "qvtest.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qv;

namespace {

const char kAddr[] = "127.0.6.3";
const quint16 kPort = 26103;
const quint16 kGatewayAdminPort = 26104;

QString programNamed(const QString &name) { return qvtest::serverProgram(name); }

QString program()
{
    return programNamed(QStringLiteral("qelvara-homesite"));
}

struct CliRun {
    int rc = -1;
    QString out, err;
};

class HomeSiteProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_FALSE(program().isEmpty()) << "qelvara-homesite not built";
        m_db = m_dir.filePath(QStringLiteral("site.db"));
    }
    void TearDown() override { stopServer(); }

    QStringList common() const
    {
        QStringList args{QStringLiteral("--db"), m_db, QStringLiteral("--hash-ops"), QStringLiteral("1"), QStringLiteral("--hash-memory"), QStringLiteral("8")};
        if (!m_passwordFile.isEmpty())
            args << QStringLiteral("--db-password-file") << m_passwordFile;
        return args;
    }
    // Runs the program to its end, letting events run (a fake gateway may answer meanwhile).
    CliRun run(const QStringList &args, const QByteArray &input = QByteArray())
    {
        QProcess p;
        p.start(program(), args);
        if (!p.waitForStarted(5000))
            return {};
        if (!input.isEmpty())
            p.write(input);
        p.closeWriteChannel();
        waitUntil([&] { return p.state() == QProcess::NotRunning; }, 30);
        CliRun r;
        r.rc = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    CliRun admin(const QStringList &args, const QByteArray &input = QByteArray())
    {
        return run(common() + QStringList{QStringLiteral("admin")} + args, input);
    }
    void startServer()
    {
        m_server = std::make_unique<QProcess>();
        m_server->setProcessChannelMode(QProcess::SeparateChannels);
        m_server->start(program(), common() + QStringList{QStringLiteral("--listen"),
                                                          QStringLiteral("%1:%2").arg(QLatin1String(kAddr)).arg(kPort)});
        ASSERT_TRUE(m_server->waitForStarted(5000));
        QByteArray out;
        ASSERT_TRUE(waitUntil([&] {
            out += m_server->readAllStandardOutput();
            return out.contains("listening") || m_server->state() == QProcess::NotRunning;
        }, 10));
        ASSERT_TRUE(out.contains("listening")) << m_server->readAllStandardError().constData();
    }
    void stopServer()
    {
        if (!m_server)
            return;
        qvtest::endProcess(*m_server); // SIGTERM first: a clean end
        EXPECT_EQ(m_server->exitStatus(), QProcess::NormalExit);
        m_server.reset();
    }
    QByteArray ask(RequestShape shape, const char *page, const QString &arg = QString())
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress(QString::fromLatin1(kAddr)), kPort);
        if (!waitUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }, 5))
            return QByteArray();
        for (const QByteArray &line :
             requestSends(buildRequestLines(shape, kAddr, QString(), page, arg, SiteConstants::defaults())))
            s.write(line);
        QByteArray got;
        QObject::connect(&s, &QTcpSocket::readyRead, [&] { got += s.readAll(); });
        waitUntil([&] { return s.state() == QAbstractSocket::UnconnectedState; }, 10);
        return got + s.readAll();
    }

    QTemporaryDir m_dir;
    QString m_db, m_passwordFile;
    std::unique_ptr<QProcess> m_server;
};

// The same on each back end.
class HomeSiteProcessOn : public HomeSiteProcess, public ::testing::WithParamInterface<qvtest::HomesiteBackend> {
protected:
    void SetUp() override
    {
        HomeSiteProcess::SetUp();
        QV_HOMESITE_DATABASE(GetParam().postgres, m_dir.path(), QStringLiteral("site"), &m_db, &m_passwordFile);
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Backends, HomeSiteProcessOn, ::testing::ValuesIn(qvtest::kHomesiteBackends), qvtest::backendName);

TEST_P(HomeSiteProcessOn, AdminCommands)
{
    struct Case {
        QStringList args;
        int rc;
        const char *outHas;
    };
    const Case cases[] = {
        {{"add-user", "AB12C", "secret", QStringLiteral("张三")}, 0, "added AB12C"},
        {{"add-user", "AB12C", "again", "x"}, 1, ""},                 // exists
        {{"add-user", "ab12c", "pw", "x"}, 1, ""},                    // not an account
        {{"add-user", "CD34E", "", "x"}, 1, ""},                      // empty password
        {{"add-user", "CD34E", "pw"}, 2, ""},                         // usage
        {{"set-password", "AB12C", "better"}, 0, "password set"},
        {{"set-password", "ZZ99Z", "x"}, 1, ""},
        {{"add-station", "ST001", QStringLiteral("网吧一"), "127.0.6.9", QStringLiteral("北京")}, 0, "stored"},
        {{"add-station", "ST002", "x", "1.2.3.4;", "y"}, 1, ""},      // not an address
        {{"add-credit", "AB12C", QStringLiteral("张三")}, 0, "stored"},
        {{"users"}, 0, "AB12C"},
        {{"stations"}, 0, "127.0.6.9"},
        {{"credits"}, 0, "AB12C"},
        {{"online"}, 0, ""},
        {{"lock", "AB12C", "1"}, 1, ""},                              // no gateway given
        {{"frobnicate"}, 2, ""},
        {{"remove-user", "ZZ99Z"}, 1, ""},
    };
    for (const Case &c : cases) {
        const CliRun r = admin(c.args);
        EXPECT_EQ(r.rc, c.rc) << c.args.join(' ').toStdString() << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.outHas))) << r.out.toStdString();
    }
    // A password from standard input.
    EXPECT_EQ(admin({"add-user", "EF56G", "-", "Wang"}, "from stdin\n").rc, 0);
    // The clear passwords are nowhere in the file.
    EXPECT_EQ(admin({"users"}).out.count('\n'), 2);
    if (GetParam().postgres)
        return;
    for (const QString &f : {m_db, m_db + "-wal"}) {
        QFile file(f);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        for (const char *pw : {"secret", "better", "from stdin"})
            EXPECT_FALSE(bytes.contains(pw)) << f.toStdString() << " " << pw;
    }
    EXPECT_EQ(QFileInfo(m_db).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFileDevice::Permissions());
}

TEST_P(HomeSiteProcessOn, RestartKeepsEverything)
{
    ASSERT_EQ(admin({"add-user", "AB12C", "secret", QStringLiteral("张三")}).rc, 0);
    ASSERT_EQ(admin({"add-user", "CD34E", "other", "Li"}).rc, 0);
    ASSERT_EQ(admin({"add-station", "ST001", QStringLiteral("网吧一"), "127.0.6.9", QStringLiteral("北京")}).rc, 0);
    ASSERT_EQ(admin({"add-credit", "CD34E", "Li"}).rc, 0);
    startServer();
    MessageLeaveReader left;
    left.feed(ask(RequestShape::ComputedForm, page::kLuyan, QStringLiteral("QV2002^AB12CCD34E你好^^")));
    EXPECT_EQ(left.result(), MessageLeaveReader::Result::Stored);
    PasswordChangeReader changed;
    changed.feed(ask(RequestShape::ComputedForm, page::kGmm, "QV2002^CD34E^other^changed"));
    EXPECT_EQ(changed.result(), PasswordChangeReader::Result::Changed);
    StatusReportReader reported;
    reported.feed(ask(RequestShape::ComputedForm, page::kCs, "AB12C127.0.0.5;Zhang;127.0.6.9*"));
    EXPECT_TRUE(reported.finished());
    // An admin command while the server runs sees the same file.
    EXPECT_TRUE(admin({"online"}).out.contains("AB12C\t127.0.0.5\tZhang\t127.0.6.9"));
    stopServer();

    startServer();
    LoginAnswerReader login;
    login.feed(ask(RequestShape::ComputedForm, page::kUselog, "QV2002^AB12C^secret"));
    login.serverClosed();
    ASSERT_EQ(login.result(), LoginAnswerReader::Result::Accepted);
    const QStringList stations = login.takeRecords();
    ASSERT_EQ(stations.size(), 1);
    EXPECT_EQ(parseStationRecord(stations.at(0))->name, QStringLiteral("网吧一"));
    LoginAnswerReader changedLogin;
    changedLogin.feed(ask(RequestShape::ComputedForm, page::kUselog, "QV2002^CD34E^changed"));
    EXPECT_EQ(changedLogin.result(), LoginAnswerReader::Result::Accepted);
    RecordListReader credits;
    credits.feed(ask(RequestShape::FixedForm, page::kXinyong));
    EXPECT_EQ(parseCreditRecord(credits.takeRecords().value(0))->name, "LiCD34E");
    MessageCollectReader collected;
    collected.feed(ask(RequestShape::ComputedForm, page::kLuyan1, "QV2002^AB12C"));
    ASSERT_EQ(collected.result(), MessageCollectReader::Result::Messages);
    EXPECT_TRUE(collected.messages().contains(QStringLiteral("你好\r\n")));
    FindUserReader found;
    found.feed(ask(RequestShape::AccountForm, page::kFzh1, "AB12C"));
    EXPECT_EQ(found.result(), FindUserReader::Result::Found); // still on line: the time-out has not run out
}

TEST_F(HomeSiteProcess, LockAsksTheGateway)
{
    // A stand-in for the gateway's admin port: one-line commands, one-line answers.
    QTcpServer gateway;
    ASSERT_TRUE(gateway.listen(QHostAddress(QString::fromLatin1(kAddr)), kGatewayAdminPort));
    QByteArray received;
    QObject::connect(&gateway, &QTcpServer::newConnection, [&] {
        QTcpSocket *s = gateway.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, [&received, s] {
            received += s->readAll();
            if (received.endsWith('\n'))
                s->write(received.startsWith("LOCK AB12C ") ? "OK 1\n" : "ERR usage\n");
        });
    });
    const QString endpoint = QStringLiteral("%1:%2").arg(QLatin1String(kAddr)).arg(kGatewayAdminPort);
    const CliRun ok = run(common() + QStringList{"--gateway-admin", endpoint, "admin", "lock", "AB12C", "1"});
    EXPECT_EQ(ok.rc, 0) << ok.err.toStdString();
    EXPECT_EQ(received, "LOCK AB12C 1\n");
    EXPECT_TRUE(ok.out.contains("OK 1"));

    const CliRun bad = run(common() + QStringList{"--gateway-admin", endpoint, "admin", "lock", "ab", "1"});
    EXPECT_EQ(bad.rc, 1);
    gateway.close();
    const CliRun down = run(common() + QStringList{"--gateway-admin", endpoint, "admin", "lock", "AB12C", "2"});
    EXPECT_EQ(down.rc, 1);
}

TEST_F(HomeSiteProcess, RefusesBadSettings)
{
    EXPECT_EQ(run({"--db", m_db, "--site-code", "12345"}).rc, 2);
    EXPECT_EQ(run({"--db", m_db, "--kind-marker", "short"}).rc, 2);
    EXPECT_EQ(run({"--db", m_db, "--listen", "not-an-address"}).rc, 2);
    EXPECT_EQ(run({"--db", m_db, "extra"}).rc, 2);
}

TEST_F(HomeSiteProcess, LockThroughTheReferenceGateway)
{
    const QString gatewayProgram = programNamed(QStringLiteral("qelvara-gateway"));
    ASSERT_FALSE(gatewayProgram.isEmpty()) << "qelvara-gateway not built (the server tests depend on it)";
    const QString admin = QStringLiteral("%1:26106").arg(QLatin1String(kAddr));
    QProcess gateway;
    gateway.start(gatewayProgram, {"--listen", QStringLiteral("%1:26105").arg(QLatin1String(kAddr)), "--admin", admin,
                                   "--store", m_dir.filePath("gw.sqlite")});
    ASSERT_TRUE(gateway.waitForStarted(5000));
    QByteArray banner;
    ASSERT_TRUE(waitUntil([&] {
        banner += gateway.readAllStandardOutput();
        return banner.contains("listening") || gateway.state() == QProcess::NotRunning;
    }, 10));

    // A user registered at the station.
    QTcpSocket user;
    QByteArray got;
    QObject::connect(&user, &QTcpSocket::readyRead, [&] { got += user.readAll(); });
    user.connectToHost(QHostAddress(QString::fromLatin1(kAddr)), 26105);
    ASSERT_TRUE(waitUntil([&] { return user.state() == QAbstractSocket::ConnectedState; }, 5));
    user.write("GIPAB12C;127.0.6.3;Zhang;1");
    ASSERT_TRUE(waitUntil([&] { return got.startsWith("GET"); }, 5));

    const CliRun r = run(common() + QStringList{"--gateway-admin", admin, "admin", "lock", "AB12C", "1"});
    EXPECT_EQ(r.rc, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(waitUntil([&] { return got.contains("SYSTEM-LOCK-!!!1"); }, 5)) << got.constData();

    qvtest::endProcess(gateway);
}
