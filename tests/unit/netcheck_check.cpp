// The network check against servers that answer, refuse (nothing listens)
// and stay silent (a listening socket that never answers), on 127.0.34.x:
// every line's result and what it tells the user to do. The ports held by
// another program name that program; the check leaves the event loop free
// while it waits.
#include "client_process.h"
#include "ftp_server.h"
#include "qvtest.h"
#include "smtp_server.h"

#include "netcheck/check.h"
#include "netcheck/portowner.h"
#include "platform/wait.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

using namespace qv::netcheck;

namespace {

// Four loopback addresses, one per role: the own address, servers that answer, an address where
// nothing listens, and servers that never answer.
const QString kOwn = QStringLiteral("127.0.34.1");
const QString kAnswers = QStringLiteral("127.0.34.2");
const QString kRefuses = QStringLiteral("127.0.34.3");
const QString kSilent = QStringLiteral("127.0.34.4");

// A server on addr that answers every connection with `reply` once the
// first bytes arrive (or at once when `greet`), or never (reply empty).
class FakeServer : public QTcpServer {
public:
    // Listens on any free port of addr and keeps every accepted socket in m_held so it stays open.
    // A silent server writes nothing, a greeting one writes reply on connect, and otherwise each
    // read is appended to received and answered with reply.
    FakeServer(const QString &addr, QByteArray reply, bool greet = false) : m_reply(std::move(reply)), m_greet(greet)
    {
        listen(QHostAddress(addr), 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                m_held.append(s);
                if (m_reply.isEmpty())
                    continue;   // silent: the connection is held, never answered
                if (m_greet)
                    s->write(m_reply);
                else
                    connect(s, &QTcpSocket::readyRead, s, [this, s] {
                        received += s->readAll();
                        s->write(m_reply);
                    });
            }
        });
    }
    int port() const { return serverPort(); }
    QByteArray received;

private:
    QByteArray m_reply;
    bool m_greet;
    QList<QTcpSocket *> m_held;
};

// Another program listening on addr:port (so that the port is held, not by
// this process).
class Holder {
public:
    // Runs python3, which binds and listens on addr:port, prints up, then waits on standard input.
    // start is true only when the process started and its first line begins with up, so the port
    // is held before the caller goes on.
    bool start(const QString &addr, int port)
    {
        m_proc.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import socket,sys\ns=socket.socket()\ns.bind(('%1',%2))\ns.listen()\n"
                                     "print('up',flush=True)\nsys.stdin.read()")
                          .arg(addr)
                          .arg(port)});
        return m_proc.waitForStarted(5000)
               && qv::waitUntil([&] { return m_proc.canReadLine() || m_proc.state() != QProcess::Running; }, 10)
               && m_proc.readLine().startsWith("up");
    }
    // The helper ends the process, which frees the port.
    ~Holder() { qvtest::endProcess(m_proc); }

private:
    QProcess m_proc;
};

struct World {
    Targets targets;
    QList<CheckLine> lines;
};

class NetCheckTest : public ::testing::Test {
protected:
    // The servers are built once for the whole suite and deleted at its end; the SMTP port is a
    // free one in 34100..34199 on the answers address.
    static void SetUpTestSuite()
    {
        s = new Servers;
        ASSERT_TRUE(s->ftp.ok());
        s->smtpPort = qvtest::freePort(kAnswers, 34100, 34199);
        ASSERT_TRUE(s->smtp.start(kAnswers, s->smtpPort));
    }
    static void TearDownTestSuite()
    {
        delete s;
        s = nullptr;
    }

    struct Servers {
        // home answers any request with an HTTP 405 reply, which the table below still counts as
        // the log-in page opening.
        FakeServer home{kAnswers, "HTTP/1.0 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n"};
        FakeServer gateway{kAnswers, "GET"};
        FakeServer silent{kSilent, QByteArray()};
        QTcpServer peer, scan;   // this process's own listeners on the own address
        qvtest::FtpServer ftp{kAnswers, QStringLiteral("QVFTP01"), QStringLiteral("SITE01")};
        qvtest::SmtpServer smtp;
        int smtpPort = 0;
        Servers()
        {
            peer.listen(QHostAddress(kOwn), 0);
            scan.listen(QHostAddress(kOwn), 0);
        }
    };
    static inline Servers *s = nullptr;

    // Settings shared by every world: account, name, own address, log-in path, and a 1.5-second
    // bound per line that the silent lines quote.
    static Targets base()
    {
        Targets t;
        t.account = QStringLiteral("A3401");
        t.name = QStringLiteral("检测");
        t.ownAddress = kOwn;
        t.loginPath = QStringLiteral("/IISSamples/Default/uselog.asp");
        t.lineSeconds = 1.5;
        return t;
    }

    // Starts a check, expects it still running right after start, then waits for the finished
    // signal; the report must name the account and its name.
    static QList<CheckLine> run(const Targets &t)
    {
        NetCheck check;
        bool finished = false;
        QObject::connect(&check, &NetCheck::finished, [&] { finished = true; });
        check.start(t);
        EXPECT_TRUE(check.running());
        EXPECT_TRUE(qv::waitUntil([&] { return finished; }, 60));
        EXPECT_TRUE(check.report().contains(QStringLiteral("帐号 A3401 检测")));
        return check.lines();
    }
};

struct Expect {
    const char *world;
    int line;
    Outcome outcome;
    const char *detail;   // a part of the line's text
    const char *advice;   // a part of the advice ("" = none)
};

} // namespace

TEST_F(NetCheckTest, EveryLineAgainstServersThatAnswerRefuseAndStaySilent)
{
    // Answers: every server there, this process listening on both ports.
    Targets answers = base();
    answers.homeHost = kAnswers;
    answers.homePort = s->home.port();
    answers.gateway = kAnswers;
    answers.gatewayPort = s->gateway.port();
    answers.peerPort = s->peer.serverPort();
    answers.scanPort = s->scan.serverPort();
    // Other addresses, scan counts and cycle time get values so their text can be checked; 4200 ms
    // shows as 4.2 seconds.
    answers.otherAddresses = {QStringLiteral("eth1 10.1.2.3")};
    answers.scanProbed = 12;
    answers.scanAnswered = 3;
    answers.scanCycleMs = 4200;
    answers.ftp = {kAnswers, s->ftp.port(), s->ftp.user(), s->ftp.password()};
    answers.smtpHost = kAnswers;
    answers.smtpPort = s->smtpPort;

    // Refuses: nothing listens anywhere; the own address is on no interface.
    const int closed = qvtest::freePort(kRefuses, 34200, 34299);
    Targets refuses = base();
    refuses.homeHost = refuses.gateway = refuses.smtpHost = kRefuses;
    refuses.homePort = refuses.gatewayPort = refuses.smtpPort = closed;
    // Peer and scan share one free port on the own address; the table has no ScanPort line for
    // this world.
    refuses.peerPort = qvtest::freePort(kOwn, 34300, 34399);
    refuses.scanPort = refuses.peerPort;
    refuses.ownAddressOnMachine = false;
    refuses.ftp = {kRefuses, closed, QStringLiteral("QVFTP01"), QStringLiteral("SITE01")};

    // Silent: servers that take the connection and never answer; the chat
    // port held by another program; scanning found nobody.
    const int held = qvtest::freePort(kOwn, 34400, 34499);
    Holder holder;
    ASSERT_TRUE(holder.start(kOwn, held));
    Targets silent = base();
    silent.homeHost = silent.gateway = silent.smtpHost = kSilent;
    silent.homePort = silent.gatewayPort = silent.smtpPort = s->silent.port();
    silent.peerPort = held;
    // With scanning off, both scan lines become notes.
    silent.scanEnabled = false;
    silent.ftp = {kSilent, s->silent.port(), QStringLiteral("QVFTP01"), QStringLiteral("SITE01")};

    // Not configured: no home site, station, address, FTP or mail.
    Targets none = base();
    // An empty own address makes the peer port and address lines fail. 5 probed with none
    // answering leads to advice naming TCP port 5909.
    none.ownAddress.clear();
    none.scanProbed = 5;
    none.scanCycleMs = 2000;

    std::map<std::string, Targets> targets{{"answers", answers}, {"refuses", refuses}, {"silent", silent}, {"none", none}};
    std::map<std::string, QList<CheckLine>> got;
    for (const auto &[world, t] : targets)
        got[world] = run(t);

    const QString home = QStringLiteral("%1:%2").arg(kAnswers).arg(s->home.port());
    // Only the listed world and line pairs are checked; any combination left out of the table is
    // not looked at.
    const Expect table[] = {
        {"answers", NetCheck::Home, Outcome::Passed, "的登录页面打开了（", ""},
        {"answers", NetCheck::Gateway, Outcome::Passed, " 欢迎了本机（", ""},
        {"answers", NetCheck::PeerPort, Outcome::Passed, "本机端口 %d 可以从 127.0.34.1 连入（", ""},
        {"answers", NetCheck::ScanPort, Outcome::Passed, "本机端口 %d 可以从 127.0.34.1 连入（", ""},
        {"answers", NetCheck::Address, Outcome::Passed, "127.0.34.1；另有网卡：eth1 10.1.2.3", ""},
        {"answers", NetCheck::Scan, Outcome::Passed, "上一轮查了 12 个地址，3 个回答，用时 4.2 秒", ""},
        {"answers", NetCheck::Ftp, Outcome::Passed, " 登录成功（", ""},
        {"answers", NetCheck::Mail, Outcome::Passed, " 回答了（", ""},
        {"refuses", NetCheck::Home, Outcome::Failed, " 拒绝连接。", "主站可能没有开"},
        {"refuses", NetCheck::Gateway, Outcome::Failed, " 拒绝连接。", "请换一个网吧站再试"},
        {"refuses", NetCheck::PeerPort, Outcome::Failed, "本机端口 %d 拒绝连接。", "请在防火墙中放行 TCP 端口"},
        {"refuses", NetCheck::Address, Outcome::Failed, "这个地址不在本机的网卡上", "请重新启动本程序"},
        {"refuses", NetCheck::Scan, Outcome::Note, "第一轮还没有查完", ""},
        {"refuses", NetCheck::Ftp, Outcome::Failed, " 拒绝连接。", "FTP 服务器可能没有开"},
        {"refuses", NetCheck::Mail, Outcome::Failed, " 拒绝连接。", "好友资料的邮件发不出去"},
        {"silent", NetCheck::Home, Outcome::Failed, "连上了，但 1.5 秒内没有回答", "请检查网线和网络设置"},
        {"silent", NetCheck::Gateway, Outcome::Failed, "连上了，但 1.5 秒内没有回答", "请换一个网吧站再试"},
        {"silent", NetCheck::PeerPort, Outcome::Failed, "本机端口 %d 被程序 python3（进程 ", "请关闭程序 python3，再重新启动本程序。"},
        {"silent", NetCheck::ScanPort, Outcome::Note, "局域网搜索已关闭", ""},
        {"silent", NetCheck::Scan, Outcome::Note, "已关闭", ""},
        {"silent", NetCheck::Ftp, Outcome::Failed, " 在 1.5 秒内没有回答", "请稍后再试"},
        {"silent", NetCheck::Mail, Outcome::Failed, "连上了，但 1.5 秒内没有回答", "好友资料的邮件发不出去"},
        {"none", NetCheck::Home, Outcome::Failed, "不知道本帐号的主站", "请重新安装本程序"},
        {"none", NetCheck::Gateway, Outcome::Failed, "还没有选网吧站", "登入网吧站"},
        {"none", NetCheck::PeerPort, Outcome::Failed, "没有本机地址", "请检查网线和网卡"},
        {"none", NetCheck::Address, Outcome::Failed, "没有找到本机地址", "请检查网线和网卡"},
        {"none", NetCheck::Scan, Outcome::Note, "上一轮查了 5 个地址，没有人回答", "放行 TCP 端口 5909"},
        {"none", NetCheck::Ftp, Outcome::Note, "本帐号没有 FTP 服务器", ""},
        {"none", NetCheck::Mail, Outcome::Note, "没有设邮件服务器", ""},
    };
    for (const Expect &e : table) {
        const CheckLine &l = got[e.world].at(e.line);
        SCOPED_TRACE(std::string(e.world) + ": " + l.text().toStdString());
        EXPECT_EQ(l.outcome, e.outcome);
        // %d stands for the line's port.
        const int port = e.line == NetCheck::ScanPort ? targets[e.world].scanPort : targets[e.world].peerPort;
        EXPECT_TRUE(l.detail.contains(QString::fromUtf8(e.detail).replace(QStringLiteral("%d"), QString::number(port))));
        // An empty advice string means the line must give no advice at all.
        if (*e.advice)
            EXPECT_TRUE(l.advice.contains(QString::fromUtf8(e.advice)));
        else
            EXPECT_TRUE(l.advice.isEmpty());
    }
    // The answering home line's text begins with the passed tag, the label and host:port.
    EXPECT_TRUE(got["answers"][NetCheck::Home].text().startsWith(QStringLiteral("[正常] 主站：") + home));
    // The home site was asked for the log-in page; the gateway got a
    // visitor's registration of the account.
    EXPECT_TRUE(s->home.received.startsWith("GET /IISSamples/Default/uselog.asp HTTP/1.0\r\n"));
    // The gateway's received bytes begin with GIP, the account and the own address, and end with
    // the answers address followed by -2.
    EXPECT_TRUE(s->gateway.received.startsWith("GIPA3401;127.0.34.1;"));
    EXPECT_TRUE(s->gateway.received.endsWith(";127.0.34.2-2"));
}

TEST_F(NetCheckTest, TheOwnerOfAListeningPortIsFound)
{
    const int held = qvtest::freePort(kOwn, 34500, 34599);
    // Before the holder starts, nothing listens on the port.
    EXPECT_FALSE(listeningOwner(held, kOwn).listening);
    Holder holder;
    ASSERT_TRUE(holder.start(kOwn, held));
    const PortOwner other = listeningOwner(held, kOwn);
    EXPECT_TRUE(other.listening);
    EXPECT_EQ(other.program, QStringLiteral("python3"));
    EXPECT_NE(other.pid, qint64(::getpid()));
    // Another address's socket is not this one's; the any-address counts.
    EXPECT_FALSE(listeningOwner(held, QStringLiteral("127.0.34.9")).listening);
    QTcpServer any;
    ASSERT_TRUE(any.listen(QHostAddress::AnyIPv4, 0));
    const PortOwner own = listeningOwner(any.serverPort(), QStringLiteral("127.0.34.9"));
    EXPECT_EQ(own.pid, qint64(::getpid()));
}

TEST_F(NetCheckTest, ChatGoesOnWhileALineWaitsForASilentServer)
{
    Targets t = base();
    t.homeHost = kSilent;
    t.homePort = s->silent.port();
    // The home line talks to the silent server under a 3-second bound, which leaves time for the
    // exchange below.
    t.lineSeconds = 3;
    NetCheck check;
    check.start(t);
    ASSERT_TRUE(check.running());
    // An exchange with another server completes while the check waits.
    FakeServer echo(kAnswers, "pong");
    QTcpSocket chat;
    QByteArray answer;
    QObject::connect(&chat, &QTcpSocket::readyRead, [&] { answer += chat.readAll(); });
    chat.connectToHost(kAnswers, quint16(echo.port()));
    chat.write("ping");
    // The ping-pong finishes while the check is waiting, so the check leaves the event loop free;
    // the home line is still Running afterwards.
    ASSERT_TRUE(qv::waitUntil([&] { return answer == "pong"; }, 10));
    EXPECT_EQ(check.lines().at(NetCheck::Home).outcome, Outcome::Running);
    EXPECT_TRUE(check.running());
}
