/*
 * Runs the network check as a chain of eight lines on the event loop. start resets every line and
 * runs the first. runLine marks a line Running and calls its checker, and each checker ends by
 * calling done, which records the result and schedules the next line through a zero timer. The TCP
 * lines share one TcpProbe, whose finished signal probeLine reconnects for each line and turns
 * into texts. The FTP line uses FtpClient's completed and failed signals plus its own timer.
 * m_current and m_generation together drop late results: those for a line that is no longer
 * current, or from a run that start has since replaced.
 */
#include "netcheck/check.h"

#include "protocol/wire.h"
#include "netcheck/portowner.h"
#include "netcheck/probe.h"
#include "curl/curlmulti.h"
#include "platform/gbk.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <functional>

#include <unistd.h>

namespace qv::netcheck {

namespace {

QString where(const QString &host, int port) { return QStringLiteral("%1:%2").arg(host).arg(port); }

QString millis(qint64 ms) { return QStringLiteral("（%1 毫秒）").arg(ms); }

const QString kAskAdmin = QStringLiteral("请稍后再试；仍不行请告诉网吧管理员。");

} // namespace

// Builds the text the window and report show: the bracketed mark, the title, a full-width colon,
// the detail and, when present, the advice after a space.
QString CheckLine::text() const
{
    QString mark;
    switch (outcome) {
    case Outcome::Waiting: mark = QStringLiteral("[等待]"); break;
    case Outcome::Running: mark = QStringLiteral("[检测中]"); break;
    case Outcome::Passed: mark = QStringLiteral("[正常]"); break;
    case Outcome::Failed: mark = QStringLiteral("[失败]"); break;
    case Outcome::Note: mark = QStringLiteral("[提示]"); break;
    }
    QString out = mark + QLatin1Char(' ') + title + QStringLiteral("：") + detail;
    if (!advice.isEmpty())
        out += QLatin1Char(' ') + advice;
    return out;
}

NetCheck::NetCheck(QObject *parent)
    : QObject(parent), m_probe(new TcpProbe(this)), m_curl(std::make_unique<CurlMulti>()),
      m_ftp(new FtpClient(*m_curl, this))
{
    // The titles follow the order of the Line enum, because m_lines is indexed by Line values. A
    // new line needs an entry here, in the enum and in runLine's switch.
    const QStringList titles{QStringLiteral("主站"),         QStringLiteral("网吧站网关"), QStringLiteral("聊天端口"),
                             QStringLiteral("搜索端口"),     QStringLiteral("本机地址"),   QStringLiteral("局域网搜索"),
                             QStringLiteral("FTP 服务器"), QStringLiteral("邮件服务器")};
    for (const QString &t : titles)
        m_lines.append(CheckLine{t, Outcome::Waiting, QString(), QString()});
    // A completed FTP operation passes the line only while Ftp is current. The time shown comes
    // from m_ftpClock, started in ftp().
    connect(m_ftp, &FtpClient::completed, this, [this](FtpOp) {
        if (m_current == Ftp)
            done(Ftp, Outcome::Passed, QStringLiteral("%1 登录成功").arg(where(m_t.ftp.host, m_t.ftp.port)) + millis(m_ftpClock.elapsed()));
    });
    // libcurl's error text is matched by substring: a connect failure, a denied log-in (in any
    // case) and a timeout each get their own advice. Any other text is shown after its last ": ",
    // so "FTP: odd reply" shows "odd reply".
    connect(m_ftp, &FtpClient::failed, this, [this](FtpOp, const QString &text) {
        if (m_current != Ftp)
            return;
        const QString at = where(m_t.ftp.host, m_t.ftp.port);
        if (text.contains(QLatin1String("Couldn't connect")))
            done(Ftp, Outcome::Failed, at + QStringLiteral(" 拒绝连接。"), QStringLiteral("FTP 服务器可能没有开，") + kAskAdmin);
        else if (text.contains(QLatin1String("denied"), Qt::CaseInsensitive))
            done(Ftp, Outcome::Failed, at + QStringLiteral(" 拒绝了登录。"),
                 QStringLiteral("请告诉网吧管理员：本帐号的 FTP 帐号或站点码不对。"));
        else if (text.contains(QLatin1String("Timeout")))
            done(Ftp, Outcome::Failed, at + QStringLiteral(" 在 %1 秒内没有回答。").arg(seconds()), kAskAdmin);
        else
            done(Ftp, Outcome::Failed, QStringLiteral("%1 登录不成功（%2）。").arg(at, text.section(QStringLiteral(": "), -1)),
                 kAskAdmin);
    });
}

NetCheck::~NetCheck() = default;

QString NetCheck::seconds() const { return QString::number(m_t.lineSeconds); }

void NetCheck::start(const Targets &targets)
{
    m_probe->abort();
    m_ftp->close();
    m_t = targets;
    ++m_generation;
    for (CheckLine &l : m_lines) {
        l.outcome = Outcome::Waiting;
        l.detail.clear();
        l.advice.clear();
    }
    for (int i = 0; i < LineCount; ++i)
        emit lineChanged(i);
    runLine(0);
}

QString NetCheck::report() const
{
    // The first report line carries the current time, account and name, followed by one text per
    // check line; the report ends with a newline.
    QStringList out{QStringLiteral("网络检测 %1  帐号 %2 %3")
                        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                             m_t.account, m_t.name)};
    for (const CheckLine &l : m_lines)
        out << l.text();
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void NetCheck::runLine(int line)
{
    // Past the last line the check ends: m_current -1 makes running() false, and finished is
    // emitted.
    if (line >= LineCount) {
        m_current = -1;
        emit finished();
        return;
    }
    m_current = line;
    m_lines[line].outcome = Outcome::Running;
    emit lineChanged(line);
    switch (line) {
    case Home: home(); break;
    case Gateway: gateway(); break;
    case PeerPort: port(PeerPort, m_t.peerPort); break;
    case ScanPort: port(ScanPort, m_t.scanPort); break;
    case Address: address(); break;
    case Scan: scan(); break;
    case Ftp: ftp(); break;
    case Mail: mail(); break;
    }
}

// Results for any line other than the current one are ignored.
void NetCheck::done(int line, Outcome outcome, const QString &detail, const QString &advice)
{
    if (line != m_current)
        return;
    CheckLine &l = m_lines[line];
    l.outcome = outcome;
    l.detail = detail;
    l.advice = advice;
    emit lineChanged(line);
    // The next line starts from the event loop, not from inside this one's
    // socket or libcurl callback.
    const quint64 generation = m_generation;
    // If done runs twice for one line, two timers are queued. After the first advances m_current,
    // the second finds m_current != line and does nothing. A timer from before a restart fails the
    // generation test.
    QTimer::singleShot(0, this, [this, line, generation] {
        if (generation == m_generation && m_current == line)
            runLine(line + 1);
    });
}

// A probe's end on the line, with the texts for the common failures.
// onAnswer decides a complete answer.
template <typename OnAnswer>
static void probeLine(NetCheck *self, TcpProbe *probe, OnAnswer onAnswer,
                      const std::function<void(Outcome, const QString &, const QString &)> &finish,
                      const QString &at, const QString &refusedAdvice, const QString &silentAdvice, const QString &secs)
{
    // Disconnecting the previous line's handler matters because the probe is shared. Without it,
    // one finished signal would reach every earlier line's lambda too.
    QObject::disconnect(probe, &TcpProbe::finished, self, nullptr);
    QObject::connect(probe, &TcpProbe::finished, self, [=](const ProbeResult &r) {
        // Each probe end gets its own text. Answered goes to the line's onAnswer. Silent words its
        // text by whether the TCP connection was made. Failed shows the socket's error string with
        // cabling advice.
        switch (r.end) {
        case ProbeEnd::Answered:
            onAnswer(r);
            return;
        case ProbeEnd::Refused:
            finish(Outcome::Failed, at + QStringLiteral(" 拒绝连接。"), refusedAdvice);
            return;
        case ProbeEnd::Silent:
            finish(Outcome::Failed,
                   at + (r.connected ? QStringLiteral(" 连上了，但 %1 秒内没有回答。") : QStringLiteral(" %1 秒内连不上。")).arg(secs),
                   silentAdvice);
            return;
        case ProbeEnd::Closed:
            finish(Outcome::Failed, at + QStringLiteral(" 没有回答就断开了。"), silentAdvice);
            return;
        case ProbeEnd::Failed:
            finish(Outcome::Failed, QStringLiteral("连不上 %1（%2）。").arg(at, r.error),
                   QStringLiteral("请检查网线和网络设置。"));
            return;
        }
    });
}

void NetCheck::home()
{
    // With no home host the line fails at once, without a probe.
    if (m_t.homeHost.isEmpty()) {
        done(Home, Outcome::Failed, QStringLiteral("不知道本帐号的主站。"), QStringLiteral("请重新安装本程序，或告诉网吧管理员。"));
        return;
    }
    const QString at = where(m_t.homeHost, m_t.homePort);
    const auto finish = [this](Outcome o, const QString &d, const QString &a) { done(Home, o, d, a); };
    probeLine(this, m_probe, [=](const ProbeResult &r) {
        // Only the status line is parsed. "HTTP/1.1 404 Not Found" gives 404 and fails, while
        // "HTTP/1.0 302 Found" gives 302 and passes. A reply not starting with "HTTP/1." gives 0
        // and fails as not a web page.
        const QByteArray status = r.received.left(r.received.indexOf("\r\n"));
        const QList<QByteArray> parts = status.split(' ');
        const int code = parts.size() > 1 && status.startsWith("HTTP/1.") ? parts.at(1).toInt() : 0;
        if (code == 0)
            finish(Outcome::Failed, at + QStringLiteral(" 的回答不是网页。"), QStringLiteral("请告诉网吧管理员：主站的地址或端口可能设错了。"));
        else if (code == 404)
            finish(Outcome::Failed, at + QStringLiteral(" 没有登录页面（HTTP 404）。"), QStringLiteral("请告诉网吧管理员：主站的地址可能设错了。"));
        else if (code >= 500)
            finish(Outcome::Failed, at + QStringLiteral(" 出错了（HTTP %1）。").arg(code), kAskAdmin);
        else   // the log-in page takes only posts: any other answer means it is there
            finish(Outcome::Passed, at + QStringLiteral(" 的登录页面打开了") + millis(r.ms), QString());
    }, finish, at, QStringLiteral("主站可能没有开，") + kAskAdmin, QStringLiteral("请检查网线和网络设置，或稍后再试。"), seconds());
    // The probe counts the answer complete at the first CRLF, which is enough to hold the status
    // line.
    const QByteArray request = "GET " + m_t.loginPath.toUtf8() + " HTTP/1.0\r\nHost: " + m_t.homeHost.toUtf8()
                               + "\r\nConnection: close\r\n\r\n";
    m_probe->start(m_t.homeHost, m_t.homePort, request, [](const QByteArray &got) { return got.contains("\r\n"); },
                   m_t.lineSeconds);
}

void NetCheck::gateway()
{
    // With no chosen station the line fails at once, without a probe.
    if (m_t.gateway.isEmpty()) {
        done(Gateway, Outcome::Failed, QStringLiteral("还没有选网吧站。"), QStringLiteral("请按“登入网吧站”选一个网吧站。"));
        return;
    }
    const QString at = where(m_t.gateway, m_t.gatewayPort);
    const QString other = QStringLiteral("请换一个网吧站再试，或告诉网吧管理员。");
    const auto finish = [this](Outcome o, const QString &d, const QString &a) { done(Gateway, o, d, a); };
    probeLine(this, m_probe, [=](const ProbeResult &r) {
        finish(Outcome::Passed, at + QStringLiteral(" 欢迎了本机") + millis(r.ms), QString());
    }, finish, at, QStringLiteral("网关可能没有开，") + other, other, seconds());
    // Registered as a visitor from the same station: the gateway welcomes
    // it without listing it to the station's members.
    const QByteArray request = toGbk(wire::buildForeignRegistration(m_t.account, m_t.ownAddress, m_t.name, m_t.gateway));
    // The reply is complete once its first three bytes equal the first three of
    // wire::kWelcomeHead. Any other reply keeps the probe waiting until the time bound or until
    // the server closes.
    m_probe->start(m_t.gateway, m_t.gatewayPort, request, [](const QByteArray &got) {
        return got.size() >= 3 && got.startsWith(QByteArray(wire::kWelcomeHead.data(), 3));
    }, m_t.lineSeconds);
}

void NetCheck::port(int line, int port)
{
    // When scanning is off, the scan port is not probed and the line is only a Note.
    if (line == ScanPort && !m_t.scanEnabled) {
        done(line, Outcome::Note, QStringLiteral("局域网搜索已关闭，端口 %1 不用。").arg(port));
        return;
    }
    if (m_t.ownAddress.isEmpty()) {
        done(line, Outcome::Failed, QStringLiteral("没有本机地址，无法检测端口 %1。").arg(port),
             QStringLiteral("请检查网线和网卡，再重新启动本程序。"));
        return;
    }
    const QString at = QStringLiteral("本机端口 %1").arg(port);
    const QString open = QStringLiteral("请在防火墙中放行 TCP 端口 %1，再重新启动本程序。").arg(port);
    const auto finish = [this, line](Outcome o, const QString &d, const QString &a) { done(line, o, d, a); };
    const QString own = m_t.ownAddress;
    // A successful connection alone does not pass the line. listeningOwner looks up the listening
    // process, and the line fails only when a process other than this one is found. pid -1,
    // meaning not found, passes.
    probeLine(this, m_probe, [=](const ProbeResult &r) {
        const PortOwner owner = listeningOwner(port, own);
        if (owner.pid >= 0 && owner.pid != qint64(::getpid()))
            finish(Outcome::Failed,
                   at + QStringLiteral(" 被程序 %1（进程 %2）占用，别人连不到本程序。").arg(owner.program).arg(owner.pid),
                   QStringLiteral("请关闭程序 %1，再重新启动本程序。").arg(owner.program));
        else
            finish(Outcome::Passed, at + QStringLiteral(" 可以从 %1 连入").arg(own) + millis(r.ms), QString());
    }, finish, at, open, open, seconds());
    // This connects from the own address to itself, with no request and no completion test, so
    // TcpProbe counts the bare connection as the answer.
    m_probe->start(own, port, QByteArray(), {}, m_t.lineSeconds, own);
}

void NetCheck::address()
{
    if (m_t.ownAddress.isEmpty()) {
        done(Address, Outcome::Failed, QStringLiteral("没有找到本机地址。"), QStringLiteral("请检查网线和网卡，再重新启动本程序。"));
        return;
    }
    QString detail = m_t.ownAddress;
    if (!m_t.otherAddresses.isEmpty())
        detail += QStringLiteral("；另有网卡：") + m_t.otherAddresses.join(QStringLiteral("、"));
    // An own address that is not on this machine's interfaces fails the line even though it was
    // found.
    if (!m_t.ownAddressOnMachine)
        done(Address, Outcome::Failed, detail + QStringLiteral("。这个地址不在本机的网卡上。"),
             QStringLiteral("请重新启动本程序，让它重新查找本机地址。"));
    else
        done(Address, Outcome::Passed, detail);
}

void NetCheck::scan()
{
    // The scan line only reads the counters Targets brings and tries the cases in order: off, no
    // cycle ended yet (-1), nothing probed, nobody answered, else Passed. Times show seconds with
    // one decimal, so 1500 ms shows "1.5".
    if (!m_t.scanEnabled)
        done(Scan, Outcome::Note, QStringLiteral("已关闭。"));
    else if (m_t.scanCycleMs < 0)
        done(Scan, Outcome::Note, QStringLiteral("第一轮还没有查完。"));
    else if (m_t.scanProbed == 0)
        done(Scan, Outcome::Note, QStringLiteral("上一轮没有要查的地址（搜索范围里只有本机或已知的人）。"));
    else if (m_t.scanAnswered == 0)
        done(Scan, Outcome::Note,
             QStringLiteral("上一轮查了 %1 个地址，没有人回答，用时 %2 秒。").arg(m_t.scanProbed).arg(double(m_t.scanCycleMs) / 1000.0, 0, 'f', 1),
             QStringLiteral("若别人在线却看不到，请让他们在防火墙中放行 TCP 端口 %1。").arg(m_t.scanPort));
    else
        done(Scan, Outcome::Passed,
             QStringLiteral("上一轮查了 %1 个地址，%2 个回答，用时 %3 秒").arg(m_t.scanProbed).arg(m_t.scanAnswered)
                 .arg(double(m_t.scanCycleMs) / 1000.0, 0, 'f', 1));
}

void NetCheck::ftp()
{
    // An account without an FTP host gets a Note, not a failure.
    if (m_t.ftp.host.isEmpty()) {
        done(Ftp, Outcome::Note, QStringLiteral("本帐号没有 FTP 服务器。"));
        return;
    }
    // The check's own bound; libcurl's stall limit is longer, so a silent
    // server ends here.
    m_ftp->setLogin(m_t.ftp);
    m_ftp->setLimits(m_t.lineSeconds * 2, 0);
    m_ftpClock.start();
    m_ftp->list();
    const quint64 generation = m_generation;
    // This watchdog fires after lineSeconds (5000 ms for 5, while the client's limit was given as
    // 10). It closes the client and fails the line, but only if the same run is still on Ftp.
    QTimer::singleShot(int(m_t.lineSeconds * 1000), this, [this, generation] {
        if (generation != m_generation || m_current != Ftp)
            return;
        m_ftp->close();
        done(Ftp, Outcome::Failed,
             QStringLiteral("%1 在 %2 秒内没有回答。").arg(where(m_t.ftp.host, m_t.ftp.port), seconds()), kAskAdmin);
    });
}

void NetCheck::mail()
{
    // No mail server set gives a Note.
    if (m_t.smtpHost.isEmpty()) {
        done(Mail, Outcome::Note, QStringLiteral("没有设邮件服务器。"));
        return;
    }
    const QString at = where(m_t.smtpHost, m_t.smtpPort);
    const auto finish = [this](Outcome o, const QString &d, const QString &a) { done(Mail, o, d, a); };
    probeLine(this, m_probe, [=](const ProbeResult &r) {
        // No request is sent, because the server speaks first. The first line of the greeting must
        // start with 220; otherwise up to 60 characters of it are shown.
        const QByteArray greeting = r.received.left(r.received.indexOf("\r\n")).trimmed();
        if (greeting.startsWith("220"))
            finish(Outcome::Passed, at + QStringLiteral(" 回答了") + millis(r.ms), QString());
        else
            finish(Outcome::Failed, at + QStringLiteral(" 不接待（%1）。").arg(QString::fromLatin1(greeting.left(60))),
                   QStringLiteral("好友资料的邮件发不出去，请告诉网吧管理员。"));
    }, finish, at, QStringLiteral("好友资料的邮件发不出去，") + kAskAdmin, QStringLiteral("好友资料的邮件发不出去，") + kAskAdmin,
               seconds());
    m_probe->start(m_t.smtpHost, m_t.smtpPort, QByteArray(), [](const QByteArray &got) { return got.contains("\r\n"); },
                   m_t.lineSeconds);
}

} // namespace qv::netcheck
