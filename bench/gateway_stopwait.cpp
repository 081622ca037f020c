// Benchmark of a relayed stop-and-wait exchange, as a file transfer runs it:
// one client sends a full FILE3 block (6006 bytes), the other answers with
// FILE4 (11 bytes), and the next block goes only after the answer. Measured
// through qelvara-gateway (default pacing, and with --gap-every-message, the
// pacing of earlier versions), through a minimal relay process (epoll,
// recv/send, whole messages: the fair bound of a relay) and over a plain
// socket pair in this process; prints KB/s of each, the gateway against the
// relay process (relay-of-forwarder) and against the plain pair
// (relay-ratio), and "figure: value unit" lines (not a test).
//
//   bench_gateway_stopwait [--seconds S] [--runs N]
#include "forwarder.h"
#include "qvtest.h"

#include "protocol/wire.h"
#include "platform/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

const char *const kServer = "127.0.20.1";
const quint16 kPort = 28688;
// Blocks are addressed to kB and answers to kA, and both names register at the gateway under these
// same accounts.
const QByteArray kA = "SWA01", kB = "SWB01";

// One-minute load average, or 0 when getloadavg fails; it is printed beside every figure so that
// runs on a busy machine can be recognised.
double loadAverage()
{
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : 0;
}

// Runs the exchange between two connected sockets for `seconds`; returns
// blocks per second.
double exchange(QTcpSocket *a, QTcpSocket *b, double seconds)
{
    // Both messages are built once. The handlers below split the streams by byte count alone, so
    // the exchange depends on every block and every answer keeping these exact sizes and arriving
    // unaltered.
    const QByteArray block = qv::wire::buildFileBlock(QByteArray(qv::wire::kFileBlockData, 'x'), QString::fromLatin1(kB));
    const QByteArray ack = qv::wire::buildFileAck(QString::fromLatin1(kA));
    QByteArray atB, atA;
    qint64 blocks = 0;
    QElapsedTimer clock;
    bool running = true;
    // For each whole block gathered, B sends one answer. A partial block stays in atB until the
    // rest of it arrives.
    auto c1 = QObject::connect(b, &QTcpSocket::readyRead, [&] {
        atB += b->readAll();
        while (atB.size() >= block.size()) {
            atB.remove(0, block.size());
            b->write(ack);
        }
    });
    // Each answer counts one delivered block and lets A send the next while time remains. Once
    // time is up, running turns false and the wait ends. The block in flight at the deadline is
    // counted as well, so with 2000 answers over 3 s the result is about 667 blocks/s.
    auto c2 = QObject::connect(a, &QTcpSocket::readyRead, [&] {
        atA += a->readAll();
        while (atA.size() >= ack.size()) {
            atA.remove(0, ack.size());
            ++blocks;
            if (running && clock.nsecsElapsed() < qint64(seconds * 1e9))
                a->write(block);
            else
                running = false;
        }
    });
    clock.start();
    a->write(block);
    // The extra 10 s stops an exchange that has stalled. secs covers the whole wait, including the
    // last round trip.
    qv::waitUntil([&] { return !running; }, seconds + 10);
    const double secs = double(clock.nsecsElapsed()) / 1e9;
    // The handlers capture this frame's locals by reference, so they must not run again once the
    // function returns.
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    return double(blocks) / secs;
}

// The local address is fixed and the port is left to the kernel. Returns nullptr if the connection
// is not up within 10 s.
std::unique_ptr<QTcpSocket> connectFrom(const char *local, const QHostAddress &to, quint16 port)
{
    auto s = std::make_unique<QTcpSocket>();
    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    s->bind(QHostAddress(QLatin1String(local)), 0);
    s->connectToHost(to, port);
    if (!qv::waitUntil([&] { return s->state() == QAbstractSocket::ConnectedState; }, 10))
        return nullptr;
    return s;
}

// Starts a fresh gateway with a temporary store on every call and returns 0 when it does not
// start.
double throughGateway(bool gapEveryMessage, double seconds)
{
    QTemporaryDir dir;
    QProcess gateway;
    QStringList args{QStringLiteral("--listen"), QStringLiteral("%1:%2").arg(QLatin1String(kServer)).arg(kPort),
                     QStringLiteral("--store"), dir.filePath(QStringLiteral("sw.sqlite"))};
    if (gapEveryMessage)
        args << QStringLiteral("--gap-every-message");
    gateway.start(qvtest::buildDir() + QStringLiteral("/servers/qelvara-gateway"), args);
    QByteArray out;
    if (!gateway.waitForStarted(5000)
        || !qv::waitUntil([&] {
               out += gateway.readAllStandardOutput();
               return out.contains("listening on") || gateway.state() == QProcess::NotRunning;
           }, 10)) {
        std::fprintf(stderr, "gateway did not start\n");
        return 0;
    }
    gateway.setStandardOutputFile(QProcess::nullDevice());
    const QHostAddress server{QLatin1String(kServer)};
    auto a = connectFrom("127.0.20.2", server, kPort);
    auto b = connectFrom("127.0.20.3", server, kPort);
    double rate = 0;
    if (a && b) {
        // A registers 0.1 s before B. The pause and the readAll calls that follow discard the
        // welcomes and roster, so exchange begins reading both streams at a message boundary.
        a->write("GIP" + kA + ";127.0.20.2;a;1");
        qv::waitSeconds(0.1);
        b->write("GIP" + kB + ";127.0.20.3;b;1");
        // Welcomes and the roster entry of B for A.
        qv::waitSeconds(0.5);
        a->readAll();
        b->readAll();
        rate = exchange(a.get(), b.get(), seconds);
    }
    gateway.terminate();
    gateway.waitForFinished(5000);
    return rate;
}

// A direct connection inside this process, used as the baseline. The accepted socket b gets
// LowDelay here because it is not made by connectFrom.
double plainPair(double seconds)
{
    QTcpServer server;
    if (!server.listen(QHostAddress(QStringLiteral("127.0.20.4")), 0))
        return 0;
    auto a = connectFrom("127.0.20.2", server.serverAddress(), server.serverPort());
    if (!a || !qv::waitUntil([&] { return server.hasPendingConnections(); }, 5))
        return 0;
    std::unique_ptr<QTcpSocket> b(server.nextPendingConnection());
    b->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return exchange(a.get(), b.get(), seconds);
}

// A SizeOf callback that ignores the message index, so every message of a side has the size its
// context points at.
qint64 fixedSize(qint64, const void *size) { return *static_cast<const qint64 *>(size); }

// The same exchange through the minimal relay process (forwarder.h): what
// any relay must at least cost, against which the gateway is measured.
double throughForwarder(double seconds)
{
    static qint64 blockSize, ackSize;
    // The sizes come from the same builders exchange uses, which keeps the relay's message
    // boundaries in step with what the sockets send. The capacity of four blocks is enough for the
    // larger message.
    blockSize = qv::wire::buildFileBlock(QByteArray(qv::wire::kFileBlockData, 'x'), QString::fromLatin1(kB)).size();
    ackSize = qv::wire::buildFileAck(QString::fromLatin1(kA)).size();
    forwarder::Relay relay = forwarder::start(fixedSize, &blockSize, fixedSize, &ackSize, 4 * blockSize, "127.0.20.5");
    if (!relay.ok())
        return 0;
    const QHostAddress at(reinterpret_cast<const sockaddr *>(&relay.addr));
    auto a = connectFrom("127.0.20.2", at, ntohs(relay.addr.sin_port));
    auto b = connectFrom("127.0.20.3", at, ntohs(relay.addr.sin_port));
    double rate = 0;
    if (a && b) {
        // The relay assigns the sides by these announcing bytes, and A's messages are sized by
        // blockSize. Each byte precedes that side's first block in its stream.
        a->write("A");
        b->write("B");
        a->flush();
        b->flush();
        rate = exchange(a.get(), b.get(), seconds);
        // Both sides close so that the relay sees two closes and exits with status 0; finish then
        // reports whether that happened.
        a->disconnectFromHost();
        b->disconnectFromHost();
        qv::waitUntil([&] { return a->state() == QAbstractSocket::UnconnectedState
                                   && b->state() == QAbstractSocket::UnconnectedState; }, 5);
    }
    // When a side never connected, the relay is killed rather than waited for. A relay that ended
    // badly turns the rate into 0.
    const bool bothCame = a && b;
    a.reset();
    b.reset();
    if (!bothCame)
        forwarder::stop(relay);
    else if (!forwarder::finish(relay))
        rate = 0;
    return rate;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 3;
    int runs = 3;
    const QStringList args = app.arguments();
    // Options are read only in pairs. --seconds is clamped to 0.2–60 and --runs to 1–99.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = std::clamp(args[++i].toDouble(), 0.2, 60.0);
        else if (args[i] == QLatin1String("--runs"))
            runs = std::clamp(args[++i].toInt(), 1, 99);
    }
    std::vector<double> plain, relayed, gapped, forwarded;
    // Every run measures the four paths in the same order. A failed measurement adds 0, which
    // pulls that median down instead of being skipped.
    for (int r = 0; r < runs; ++r) {
        plain.push_back(plainPair(seconds));
        forwarded.push_back(throughForwarder(seconds));
        relayed.push_back(throughGateway(false, seconds));
        gapped.push_back(throughGateway(true, seconds));
    }
    // Blocks per second times kFileBlockData/1024 gives KB/s of file data alone; message headers
    // and answers are left out.
    const double kb = qv::wire::kFileBlockData / 1024.0;
    const double p = median(plain) * kb, g = median(relayed) * kb, old = median(gapped) * kb;
    const double f = median(forwarded) * kb;
    QTextStream o(stdout);
    const QString load = QString::number(loadAverage(), 'f', 1);
    o << "stop-and-wait exchange of 6006-byte FILE3 blocks and 11-byte FILE4 answers, median of " << runs
      << " runs of " << seconds << " s; load average " << load << "\n";
    o << "  plain socket pair:                   " << QString::number(p, 'f', 0) << " KB/s of file data\n";
    o << "  through a minimal relay process:     " << QString::number(f, 'f', 0) << " KB/s\n";
    o << "  through the gateway:                 " << QString::number(g, 'f', 0) << " KB/s\n";
    o << "  through the gateway, gap per message: " << QString::number(old, 'f', 0) << " KB/s\n";
    o << "plain-stop-and-wait-kb-per-s: " << QString::number(p, 'f', 0) << " KB/s (load " << load << ")\n";
    o << "relayed-stop-and-wait-kb-per-s: " << QString::number(g, 'f', 0) << " KB/s (load " << load << ")\n";
    o << "relayed-gap-every-message-kb-per-s: " << QString::number(old, 'f', 0) << " KB/s (load " << load << ")\n";
    o << "forwarder-stop-and-wait-kb-per-s: " << QString::number(f, 'f', 0) << " KB/s (load " << load << ")\n";
    // The gateway's rate against the relay process and against the plain pair, or 0 when that
    // median is 0.
    o << "relay-of-forwarder: " << QString::number(f > 0 ? g / f : 0, 'f', 2) << " (load " << load << ")\n";
    o << "relay-ratio: " << QString::number(p > 0 ? g / p : 0, 'f', 2) << " (load " << load << ")\n";
    return 0;
}
