// Interfaces with an MTU of 576 on every subnet (netns_world.h): every
// message above a few hundred bytes arrives in pieces. A long chat line
// and a binary file cross the router through the second café's station
// whole; the transfer's throughput is printed next to that of a plain copy
// over the same path (first café's host -> forwarder on the station's host
// -> the receiver), made by a small Python program.
// Needs root (network namespaces); skipped otherwise.
#include "netns_world.h"
#include "transfer_world.h"

#include <QTemporaryDir>

#include <cstdio>

using namespace netnstest;
using transfertest::binaryData;
using transfertest::sha256;

namespace {

class NetnsMtu : public NetnsTest {};

// recv ADDR PORT N: takes one connection, reads N bytes, closes.
// fwd ADDR PORT TO_ADDR TO_PORT: takes one connection, copies it onwards.
// send ADDR PORT N: sends N bytes, waits for the close, prints the seconds.
const char *const kCopy = R"(import socket, sys, time
mode = sys.argv[1]
def listener(addr, port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((addr, int(port)))
    s.listen(1)
    print('listening', flush=True)
    return s.accept()[0]
if mode == 'recv':
    c = listener(sys.argv[2], sys.argv[3])
    n, want = 0, int(sys.argv[4])
    while n < want:
        d = c.recv(65536)
        if not d:
            break
        n += len(d)
    print('got', n, flush=True)
    c.close()
elif mode == 'fwd':
    c = listener(sys.argv[2], sys.argv[3])
    t = socket.create_connection((sys.argv[4], int(sys.argv[5])))
    while True:
        d = c.recv(65536)
        if not d:
            break
        t.sendall(d)
    t.shutdown(socket.SHUT_WR)
    while t.recv(65536):
        pass
    c.close()
else:
    t = socket.create_connection((sys.argv[2], int(sys.argv[3])))
    start = time.monotonic()
    block = b'x' * 65536
    left = int(sys.argv[4])
    while left > 0:
        left -= t.send(block[:min(left, len(block))])
    t.shutdown(socket.SHUT_WR)
    while t.recv(65536):
        pass
    print('seconds %.3f' % (time.monotonic() - start), flush=True)
)";

// Starts the copy program in the host; waits for "listening" unless it sends.
std::unique_ptr<QProcess> copyStep(qvtest::NetNamespaces &net, const QString &host, const QString &script,
                                   const QStringList &args)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    const QStringList prefix = net.exec(host);
    p->start(prefix.first(), prefix.mid(1) + QStringList{QStringLiteral("python3"), script} + args);
    p->waitForStarted(5000);
    if (args.first() != QLatin1String("send"))
        qvtest::pollUntil([&] { return p->peek(4096).contains("listening") || p->state() == QProcess::NotRunning; }, 10, 0.05);
    return p;
}

} // namespace

TEST_F(NetnsMtu, LongLineAndFileCrossTheRouterInPieces)
{
    for (const QString &subnet : {QStringLiteral("cafe1"), QStringLiteral("cafe2"), QStringLiteral("home")})
        ASSERT_TRUE(world->net.setMtu(subnet, 576));
    auto instA = world->install({{kC.ip, kC.name, kC.account, kStation2}});
    auto instC = world->install();
    auto c = logIn(QStringLiteral("b1"), *instC, kC, kStation2);
    auto a = logIn(QStringLiteral("a1"), *instA, kA, kStation1);
    ASSERT_FALSE(HasFailure());
    DriverClient &da = a->driver(), &dc = c->driver();

    ASSERT_TRUE(transfertest::startChat(da, kC, true, 1, &why)) << why.toStdString();
    ASSERT_TRUE(dc.waitText(QStringLiteral("Form1/T_t[0]"), QStringLiteral("甲:(平静地说)你好！\n"), 20));
    QString longLine;
    for (int i = 0; i < 70; ++i)
        longLine += QStringLiteral("第%1句话很长很长。").arg(i, 2, 10, QLatin1Char('0'));
    say(da, longLine);
    ASSERT_TRUE(dc.waitContains(QStringLiteral("Form1/T_t[0]"), QStringLiteral("甲:(平静的说)") + longLine + QLatin1Char('\n'), 20))
        << dc.text(QStringLiteral("Form1/T_t[0]")).toStdString();

    const qsizetype size = 4 * 1024 * 1024;
    const QByteArray data = binaryData(size, kC.account);
    ASSERT_TRUE(transfertest::put(*instA, QStringLiteral("mtu.bin"), data));
    ASSERT_TRUE(transfertest::offer(da, QStringLiteral("mtu.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(dc.answerBox(QStringLiteral("你是否接收？"), QStringLiteral("Yes"), 20));
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(transfertest::chooseName(dc, QStringLiteral("mtu.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(dc.answerBox(QStringLiteral("文件接收完成"), QStringLiteral("Ok"), 120));
    const double transferSeconds = t.elapsed() / 1000.0;
    ASSERT_TRUE(da.waitText(QStringLiteral("Form1/Label4"), QStringLiteral("发送文件完成"), 20));
    EXPECT_EQ(sha256(instC->read(QStringLiteral("kdat1/mtu.bin"))), sha256(data));

    // The plain copy over the same path.
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("copy.py"));
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kCopy);
    }
    const QString n = QString::number(size);
    auto recv = copyStep(world->net, QStringLiteral("b1"), script, {QStringLiteral("recv"), kC.ip, QStringLiteral("9100"), n});
    auto fwd = copyStep(world->net, QStringLiteral("st2"), script,
                        {QStringLiteral("fwd"), kStation2, QStringLiteral("9101"), kC.ip, QStringLiteral("9100")});
    auto send = copyStep(world->net, QStringLiteral("a1"), script, {QStringLiteral("send"), kStation2, QStringLiteral("9101"), n});
    ASSERT_TRUE(qvtest::pollUntil([&] { return send->state() == QProcess::NotRunning; }, 60));
    const QString sent = QString::fromUtf8(send->readAll());
    ASSERT_TRUE(sent.startsWith(QLatin1String("seconds "))) << sent.toStdString();
    ASSERT_TRUE(qvtest::pollUntil([&] { return recv->state() == QProcess::NotRunning; }, 10));
    EXPECT_TRUE(recv->readAll().contains("got " + n.toLatin1()));
    const double copySeconds = sent.mid(8).trimmed().toDouble();
    std::printf("netns_transfer_mtu576_kib_per_s: %.0f\n", size / 1024.0 / transferSeconds);
    std::printf("netns_plain_copy_mtu576_kib_per_s: %.0f\n", size / 1024.0 / qMax(copySeconds, 0.001));
    fwd->waitForFinished(5000);
}
