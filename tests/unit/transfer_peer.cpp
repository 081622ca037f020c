// The peer-to-peer transfer between two chat engines in one process over
// loopback, and against a raw peer that speaks the FILE messages by hand.
// Addresses 127.0.30.1-127.0.30.40, ports 28800-28849 only.
#include "chat/engine.h"
#include "protocol/wire.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/wait.h"
#include "transfer/names.h"
#include "transfer/peer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "engine_client.h"
#include "status_view.h"
#include <memory>

using namespace qv;

namespace {

constexpr int kPort = 28801;
constexpr int kBlock = wire::kFileBlockData;

struct Peer : qvtest::EngineClient {
    std::unique_ptr<PeerTransfer> transfer;
    qvtest::StatusView screen{ui.mainStatus};   // the main window
    QString &status = screen.text;
    QStringList &statuses = screen.texts;       // every status text set
    QString target;          // what the save-location window answers

    Peer(const QString &account, const QString &ip, TransferOptions o = fastOptions())
        : EngineClient(account, account, ip, qvtest::engineOptions(kPort, kPort + 1))
    {
        transfer = std::make_unique<PeerTransfer>(*engine, o);
        TransferHooks &h = transfer->hooks();
        h.chooseTarget = [this](const QString &, const QString &) { return target; };
    }
    static TransferOptions fastOptions()
    {
        TransferOptions o;
        o.offerWaitSeconds = 5;
        o.ackWaitSeconds = 3;
        o.receiveIdleSeconds = 0.5;
        o.receiveCheckSeconds = 0.5;
        return o;
    }
};

// Every byte value, "(" + the receiver's account inside, then filler. With
// `heads`, "(" + account is also followed by the heads of a chat message and
// of a block. The sender ends a block right after the "(" of each "(" +
// account: after 257 and 7 bytes, with heads also after 11 and 11 more.
QByteArray binaryData(qsizetype size, const QByteArray &account, bool heads = false)
{
    QByteArray data;
    for (int i = 0; i < 256; ++i)
        data.append(char(i));
    data += "(" + account + "#(" + account;
    if (heads)
        data += "QV!01(" + account + "FILE3(" + account;
    data += "(";
    while (data.size() < size)
        data.append(char((data.size() * 7919) & 0xff));
    data.truncate(size);
    return data;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class TransferPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        setInstallFolder(dir.path());
        setBoxPresenter([this](const BoxRequest &r) {
            boxes << r.text;
            for (auto &[part, answer] : answers) {
                if (r.text.contains(part)) {
                    const Answer a = answer.front();
                    if (answer.size() > 1)
                        answer.erase(answer.begin());
                    return a;
                }
            }
            return r.defaultAnswer;
        });
    }
    void TearDown() override { setBoxPresenter(nullptr); }

    // a opens a chat with b, so a's current slot has b as partner.
    void chat(Peer &a, Peer &b)
    {
        ASSERT_TRUE(a.engine->startListening());
        ASSERT_TRUE(b.engine->startListening());
        ASSERT_EQ(a.engine->startChat(b.asPartner()), StartResult::Opened);
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    bool sawBox(const QString &part) const
    {
        return std::any_of(boxes.begin(), boxes.end(), [&](const QString &b) { return b.contains(part); });
    }

    QTemporaryDir dir;
    QStringList boxes;
    std::vector<std::pair<QString, std::vector<Answer>>> answers;
};

} // namespace

TEST_F(TransferPeer, FilesOfEveryShapeArriveByteIdentical)
{
    Peer a(QStringLiteral("AAAA1"), QStringLiteral("127.0.30.1"));
    Peer b(QStringLiteral("BBBB2"), QStringLiteral("127.0.30.2"));
    chat(a, b);
    const struct {
        const char *name;
        qsizetype size;
        bool heads;
        int blocks;
    } cases[] = {
        {"binary.bin", 3 * kBlock + 77, false, 2 + 3},
        {"heads.bin", 3 * kBlock + 77, true, 4 + 3},
        {"empty.bin", 0, false, 0},
        {"two.bin", 2 * kBlock, false, 2 + 2},
        {"one.bin", 1, false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray data = binaryData(c.size, "BBBB2", c.heads);
        const QString source = path(QStringLiteral("src-") + QString::fromLatin1(c.name));
        writeAll(source, data);
        b.target = path(QString::fromLatin1(c.name));
        boxes.clear();
        a.statuses.clear();

        EXPECT_EQ(a.transfer->sendFile(source), PeerTransfer::SendResult::Done);
        ASSERT_TRUE(waitUntil([&] { return b.transfer->state() == PeerTransfer::State::Idle; }, 5));
        EXPECT_EQ(QCryptographicHash::hash(readAll(b.target), QCryptographicHash::Sha256),
                  QCryptographicHash::hash(data, QCryptographicHash::Sha256));
        EXPECT_FALSE(QFile::exists(resumeMarkerPath(b.target)));
        EXPECT_TRUE(sawBox(QStringLiteral("帐号AAAA1有文件传来，文件名:-src-") + QString::fromLatin1(c.name)
                           + QStringLiteral("你是否接收？")));
        EXPECT_TRUE(sawBox(QStringLiteral("文件接收完成")));
        EXPECT_EQ(a.status, QStringLiteral("发送文件完成"));
        EXPECT_EQ(b.status, QString());
        // One ">>" status per block (the short blocks that end at "(" +
        // account, then the full ones), each acknowledged down to ">".
        EXPECT_EQ(a.statuses.filter(QStringLiteral(">>文件已发送　 ")).size(), c.blocks);
        EXPECT_EQ(a.statuses.filter(QRegularExpression(QStringLiteral("^>文件已发送　 \\d+B\\.{8}$"))).size(), c.blocks);
        if (c.blocks) {
            EXPECT_TRUE(a.statuses.contains(QStringLiteral(">>文件已发送　 %1B........").arg(c.size)));
        }
    }
}

TEST_F(TransferPeer, ResumeContinuesFromTheMarkerAndRefusesWithoutOne)
{
    Peer a(QStringLiteral("AAAA1"), QStringLiteral("127.0.30.3"));
    Peer b(QStringLiteral("BBBB2"), QStringLiteral("127.0.30.4"));
    chat(a, b);
    const QByteArray data = binaryData(5 * kBlock + 1234, "BBBB2");
    const QString source = path(QStringLiteral("src.bin"));
    writeAll(source, data);

    // Half of the file is on disk with its marker: 否 resumes from there.
    const qsizetype half = 2 * kBlock + 10;
    b.target = path(QStringLiteral("part.bin"));
    writeAll(b.target, data.left(half));
    writeAll(resumeMarkerPath(b.target), QByteArray::number(half) + "\r\n");
    answers = {{QStringLiteral("文件已存在"), {Answer::No}}};
    EXPECT_EQ(a.transfer->sendFile(source), PeerTransfer::SendResult::Done);
    ASSERT_TRUE(waitUntil([&] { return b.transfer->state() == PeerTransfer::State::Idle; }, 5));
    EXPECT_EQ(readAll(b.target), data);
    EXPECT_FALSE(QFile::exists(resumeMarkerPath(b.target)));
    // The first block sent began right after the bytes on disk.
    EXPECT_TRUE(a.statuses.contains(QStringLiteral(">>文件已发送　 %1B........").arg(half + kBlock)));

    // A count at the end: no block, only the end.
    a.statuses.clear();
    writeAll(resumeMarkerPath(b.target), QByteArray::number(data.size()) + "\r\n");
    EXPECT_EQ(a.transfer->sendFile(source), PeerTransfer::SendResult::Done);
    ASSERT_TRUE(waitUntil([&] { return b.transfer->state() == PeerTransfer::State::Idle; }, 5));
    EXPECT_EQ(readAll(b.target), data);
    EXPECT_TRUE(a.statuses.filter(QStringLiteral("文件已发送")).isEmpty());

    // Without a marker 否 cannot resume; Cancel asks again; 是 replaces.
    boxes.clear();
    writeAll(b.target, "old");
    answers = {{QStringLiteral("文件已存在"), {Answer::No, Answer::Cancel, Answer::Yes}}};
    EXPECT_EQ(a.transfer->sendFile(source), PeerTransfer::SendResult::Done);
    ASSERT_TRUE(waitUntil([&] { return b.transfer->state() == PeerTransfer::State::Idle; }, 5));
    EXPECT_TRUE(sawBox(QStringLiteral("此文件不能断点续载...")));
    EXPECT_EQ(boxes.filter(QStringLiteral("文件已存在，你是否要替换或断点续载？")).size(), 3);
    EXPECT_EQ(readAll(b.target), data);
}

TEST_F(TransferPeer, RefusalAndSilenceEndTheOffer)
{
    Peer a(QStringLiteral("AAAA1"), QStringLiteral("127.0.30.5"));
    Peer b(QStringLiteral("BBBB2"), QStringLiteral("127.0.30.6"));
    chat(a, b);
    const QString source = path(QStringLiteral("src.bin"));
    writeAll(source, "data");
    b.target = path(QStringLiteral("never.bin"));
    answers = {{QStringLiteral("你是否接收？"), {Answer::No}}};
    EXPECT_EQ(a.transfer->sendFile(source), PeerTransfer::SendResult::NotAccepted);
    EXPECT_TRUE(sawBox(QStringLiteral("对方没有应答,或不同意接收文件!")));
    EXPECT_FALSE(QFile::exists(b.target));
    EXPECT_EQ(b.status, QString());
    EXPECT_EQ(a.transfer->state(), PeerTransfer::State::Idle);
    EXPECT_EQ(b.transfer->state(), PeerTransfer::State::Idle);

    // A busy receiver refuses at once, without a question.
    boxes.clear();
    b.status = QStringLiteral(">正在发送文件...");
    EXPECT_EQ(a.transfer->sendFile(source), PeerTransfer::SendResult::NotAccepted);
    EXPECT_FALSE(sawBox(QStringLiteral("你是否接收？")));
    EXPECT_TRUE(sawBox(QStringLiteral("对方没有应答,或不同意接收文件!")));
}

namespace {

// A hand-driven peer on one TCP connection.
struct RawPeer {
    QTcpSocket socket;
    QByteArray in;

    bool connectTo(const QString &host, const QString &bindIp)
    {
        socket.bind(QHostAddress(bindIp));
        socket.connectToHost(host, kPort);
        return socket.waitForConnected(3000);
    }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // Waits for a message beginning with head; returns it (and drops what
    // came before it).
    QByteArray expect(const QByteArray &head, double seconds = 5)
    {
        waitUntil([&] {
            in += socket.readAll();
            return in.contains(head);
        }, seconds);
        const qsizetype at = in.indexOf(head);
        if (at < 0)
            return {};
        const qsizetype next = in.indexOf("FILE", at + 5);
        const QByteArray m = in.mid(at, next < 0 ? -1 : next - at);
        in.remove(0, next < 0 ? in.size() : next);
        return m;
    }
};

} // namespace

TEST_F(TransferPeer, ReceiverTakesBlocksOnlyFromTheOfferAndKeepsTheMarkerOnTimeOut)
{
    Peer b(QStringLiteral("BBBB2"), QStringLiteral("127.0.30.8"));
    ASSERT_TRUE(b.engine->startListening());
    b.target = path(QStringLiteral("in.bin"));
    RawPeer sender, stranger;
    ASSERT_TRUE(sender.connectTo(QStringLiteral("127.0.30.8"), QStringLiteral("127.0.30.9")));
    ASSERT_TRUE(stranger.connectTo(QStringLiteral("127.0.30.8"), QStringLiteral("127.0.30.10")));

    // Nothing runs: a block, an end, an acknowledgement and a short offer
    // change nothing.
    b.status = QStringLiteral("idle");
    stranger.send(wire::buildFileBlock("junk", QStringLiteral("BBBB2")));
    waitSeconds(0.2);
    stranger.send(wire::buildFileEnd(QStringLiteral("BBBB2")));
    waitSeconds(0.2);
    stranger.send(wire::buildFileAck(QStringLiteral("BBBB2")));
    waitSeconds(0.2);
    stranger.send("FILE1AAA(BBBB2");
    waitSeconds(0.3);
    EXPECT_FALSE(QFile::exists(b.target));
    EXPECT_EQ(b.status, QStringLiteral("idle"));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();
    b.status.clear();

    sender.send(wire::buildFileOffer(QStringLiteral("SEND1"), QStringLiteral("..\\..\\in.bin"), QStringLiteral("BBBB2")));
    EXPECT_EQ(sender.expect("FILE2"), QByteArray("FILE20(SEND1"));
    EXPECT_EQ(readAll(resumeMarkerPath(b.target)), QByteArray("0\r\n"));

    // A second offer while receiving: refused at once, no question.
    boxes.clear();
    stranger.send(wire::buildFileOffer(QStringLiteral("OTHER"), QStringLiteral("x.bin"), QStringLiteral("BBBB2")));
    EXPECT_EQ(stranger.expect("FILE0"), QByteArray("FILE0(OTHER"));
    EXPECT_TRUE(boxes.isEmpty());

    // A block from another connection is not written.
    stranger.send(wire::buildFileBlock("intruder", QStringLiteral("BBBB2")));
    waitSeconds(0.2);
    EXPECT_EQ(readAll(b.target), QByteArray());

    // A full block in three pieces, the last shorter than the suffix.
    const QByteArray data = binaryData(kBlock, "BBBB2");
    const QByteArray block = wire::buildFileBlock(data, QStringLiteral("BBBB2"));
    sender.send(block.left(1000));
    waitSeconds(0.1);
    sender.send(block.mid(1000, block.size() - 1003));
    waitSeconds(0.1);
    sender.send(block.right(3));
    EXPECT_EQ(sender.expect("FILE4"), QByteArray("FILE4(SEND1"));
    EXPECT_EQ(readAll(b.target), data);
    EXPECT_EQ(readAll(resumeMarkerPath(b.target)), QByteArray::number(kBlock) + "\r\n");
    EXPECT_EQ(b.status, QStringLiteral(">>正在接收文件　%1B").arg(kBlock));

    // Then silence: the time-out ends the receive and keeps the marker.
    ASSERT_TRUE(waitUntil([&] { return b.transfer->state() == PeerTransfer::State::Idle; }, 5));
    EXPECT_TRUE(sawBox(QStringLiteral("文件接收中超时，对方可能已断线，文件接收失败！")));
    EXPECT_EQ(readAll(resumeMarkerPath(b.target)), QByteArray::number(kBlock) + "\r\n");
    EXPECT_EQ(b.status, QString());
    // An end after the time-out changes nothing.
    sender.send(wire::buildFileEnd(QStringLiteral("BBBB2")));
    waitSeconds(0.2);
    EXPECT_TRUE(QFile::exists(resumeMarkerPath(b.target)));
}

TEST_F(TransferPeer, SenderVanishingMidBlockEndsTheReceiveAtOnce)
{
    TransferOptions slow = Peer::fastOptions();
    slow.receiveIdleSeconds = 60;
    Peer b(QStringLiteral("BBBB2"), QStringLiteral("127.0.30.11"), slow);
    ASSERT_TRUE(b.engine->startListening());
    b.target = path(QStringLiteral("cut.bin"));
    RawPeer sender;
    ASSERT_TRUE(sender.connectTo(QStringLiteral("127.0.30.11"), QStringLiteral("127.0.30.12")));
    sender.send(wire::buildFileOffer(QStringLiteral("SEND1"), QStringLiteral("cut.bin"), QStringLiteral("BBBB2")));
    ASSERT_FALSE(sender.expect("FILE2").isEmpty());
    const QByteArray data = binaryData(kBlock + 500, "BBBB2");
    sender.send(wire::buildFileBlock(data.left(kBlock), QStringLiteral("BBBB2")));
    ASSERT_FALSE(sender.expect("FILE4").isEmpty());
    sender.send(wire::buildFileBlock(data.mid(kBlock), QStringLiteral("BBBB2")).left(200));
    waitSeconds(0.1);
    sender.socket.abort();
    ASSERT_TRUE(waitUntil([&] { return b.transfer->state() == PeerTransfer::State::Idle; }, 5));
    EXPECT_TRUE(sawBox(QStringLiteral("文件接收失败")));
    EXPECT_EQ(readAll(b.target), data.left(kBlock));
    EXPECT_EQ(readAll(resumeMarkerPath(b.target)), QByteArray::number(kBlock) + "\r\n");
}

TEST_F(TransferPeer, SenderFailsWithoutAcknowledgementAndIgnoresStrangers)
{
    Peer a(QStringLiteral("AAAA1"), QStringLiteral("127.0.30.13"));
    ASSERT_TRUE(a.engine->startListening());
    // The receiver is a raw listener that answers the greeting by hand.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress(QStringLiteral("127.0.30.14")), kPort));
    std::unique_ptr<QTcpSocket> conn;
    QByteArray in;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        conn.reset(listener.nextPendingConnection());
        QObject::connect(conn.get(), &QTcpSocket::readyRead, [&] {
            in += conn->readAll();
            if (in.startsWith("QV!01!!!AAAA1")) {
                conn->write("QV!01S(AAAA1");
                in.clear();
            }
        });
    });
    ASSERT_EQ(a.engine->startChat({QStringLiteral("127.0.30.14"), QStringLiteral("raw"), QStringLiteral("RAW01"), {}}),
              StartResult::Opened);
    RawPeer stranger;
    ASSERT_TRUE(stranger.connectTo(QStringLiteral("127.0.30.13"), QStringLiteral("127.0.30.15")));

    const QString source = path(QStringLiteral("src.bin"));
    writeAll(source, binaryData(3 * kBlock, "RAW01"));
    bool accepted = false;
    auto answer = [&] {
        if (!accepted && in.startsWith("FILE1AAAA1")) {
            accepted = true;
            in.clear();
            // A stranger's answer does not count; then the real one.
            stranger.send(wire::buildFileAccept(0, QStringLiteral("AAAA1")));
            QTimer::singleShot(200, [&] { conn->write(wire::buildFileAccept(0, QStringLiteral("AAAA1"))); });
        }
        // The first block is acknowledged only by the stranger.
        if (in.startsWith("FILE3") && in.size() >= wire::kFileMessageMax) {
            in.clear();
            stranger.send(wire::buildFileAck(QStringLiteral("AAAA1")));
        }
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, answer);
    poll.start(20);
    EXPECT_EQ(a.transfer->sendFile(source), PeerTransfer::SendResult::Failed);
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(sawBox(QStringLiteral("等待对方回应超时，传送文件中断。")));
    EXPECT_TRUE(sawBox(QStringLiteral("传送文件出错")));
    EXPECT_EQ(a.status, QString());
    EXPECT_EQ(a.transfer->state(), PeerTransfer::State::Idle);
}

namespace {

// The chat slot whose partner is `account`; 0 when none.
int slotOf(const Peer &p, const QString &account)
{
    for (int n = 1; n <= kSlotCount; ++n) {
        if (p.table.peerAccount[n].trimmed() == account)
            return n;
    }
    return 0;
}

// The raw sender greets, so that the receiver has a chat with it, then
// offers `name`; returns the receiver's chat socket index of it.
int greetAndOffer(Peer &b, RawPeer &sender, const QString &name)
{
    sender.send(toGbk(wire::buildGreeting(QStringLiteral("SEND1"), QStringLiteral("127.0.30.9"), QStringLiteral("send"),
                                          b.id.myAccount)));
    if (!waitUntil([&] { return slotOf(b, QStringLiteral("SEND1")) != 0; }, 5))
        return -1;
    const int index = b.table.socket[slotOf(b, QStringLiteral("SEND1"))];
    sender.send(wire::buildFileOffer(QStringLiteral("SEND1"), name, b.id.myAccount));
    return index;
}

TransferOptions slowOptions()
{
    TransferOptions o = Peer::fastOptions();
    o.receiveIdleSeconds = 60;
    o.receiveCheckSeconds = 60;
    return o;
}

} // namespace

// Closing the chat a transfer runs on ends the transfer at once, on either
// side: no wait for acknowledgements or for the receive time-out with the
// busy mark set.
TEST_F(TransferPeer, ClosingTheChatEndsTheTransferOnIt)
{
    // The receiver closes its chat with the sender after the first block.
    Peer b(QStringLiteral("BBBB2"), QStringLiteral("127.0.30.16"), slowOptions());
    ASSERT_TRUE(b.engine->startListening());
    b.target = path(QStringLiteral("closed.bin"));
    RawPeer sender, stranger;
    ASSERT_TRUE(sender.connectTo(QStringLiteral("127.0.30.16"), QStringLiteral("127.0.30.17")));
    const int index = greetAndOffer(b, sender, QStringLiteral("closed.bin"));
    ASSERT_GE(index, 0);
    ASSERT_FALSE(sender.expect("FILE2").isEmpty());
    const QByteArray data(kBlock, 'd');
    sender.send(wire::buildFileBlock(data, QStringLiteral("BBBB2")));
    ASSERT_FALSE(sender.expect("FILE4").isEmpty());
    b.engine->closeChat(b.table.box[slotOf(b, QStringLiteral("SEND1"))]);
    EXPECT_EQ(b.transfer->state(), PeerTransfer::State::Idle);
    EXPECT_EQ(b.status, QString());
    EXPECT_EQ(readAll(resumeMarkerPath(b.target)), QByteArray::number(kBlock) + "\r\n");
    // A new caller on the same socket feeds it nothing.
    ASSERT_TRUE(stranger.connectTo(QStringLiteral("127.0.30.16"), QStringLiteral("127.0.30.18")));
    ASSERT_TRUE(waitUntil([&] { return b.engine->chatSocket(index)->isConnected(); }, 5));
    stranger.send(wire::buildFileBlock("intruder", QStringLiteral("BBBB2")));
    stranger.send(wire::buildFileEnd(QStringLiteral("BBBB2")));
    stranger.send(toGbk(wire::buildGreeting(QStringLiteral("STRAN"), QStringLiteral("127.0.30.18"), QStringLiteral("s"),
                                            QStringLiteral("BBBB2"))));
    ASSERT_TRUE(waitUntil([&] { return slotOf(b, QStringLiteral("STRAN")) != 0; }, 5));
    EXPECT_EQ(readAll(b.target), data);
    EXPECT_TRUE(QFile::exists(resumeMarkerPath(b.target)));

    // The sender closes its chat while it waits for an acknowledgement
    // that a silent receiver never sends.
    Peer a(QStringLiteral("AAAA1"), QStringLiteral("127.0.30.19"));
    ASSERT_TRUE(a.engine->startListening());
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress(QStringLiteral("127.0.30.20")), kPort));
    std::unique_ptr<QTcpSocket> conn;
    QByteArray in;
    bool closed = false;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        conn.reset(listener.nextPendingConnection());
        QObject::connect(conn.get(), &QTcpSocket::readyRead, [&] {
            in += conn->readAll();
            if (in.startsWith("QV!01!!!AAAA1")) {
                conn->write("QV!01S(AAAA1");
                in.clear();
            } else if (in.startsWith("FILE1AAAA1")) {
                conn->write(wire::buildFileAccept(0, QStringLiteral("AAAA1")));
                in.clear();
            } else if (in.startsWith("FILE3") && !closed) {
                closed = true;
                a.engine->closeChat(a.table.box[1]);
            }
        });
    });
    ASSERT_EQ(a.engine->startChat({QStringLiteral("127.0.30.20"), QStringLiteral("raw"), QStringLiteral("RAW01"), {}}),
              StartResult::Opened);
    const QString source = path(QStringLiteral("src.bin"));
    writeAll(source, QByteArray(3 * kBlock, 's'));
    boxes.clear();
    EXPECT_EQ(a.transfer->sendFile(source), PeerTransfer::SendResult::Failed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(boxes, (QStringList{"用户己断线!", "传送文件出错"}));
    EXPECT_EQ(a.status, QString());
}

// The sender's connection breaks while the receiver's user answers the
// question or chooses the target, and another caller takes its socket: the
// acceptance goes to nobody and the receive does not start.
TEST_F(TransferPeer, ReceiveDoesNotStartOnAConnectionThatDiedMeanwhile)
{
    for (const bool duringQuestion : {true, false}) {
        SCOPED_TRACE(duringQuestion ? "question" : "choice");
        Peer b(QStringLiteral("BBBB2"), QStringLiteral("127.0.30.21"), slowOptions());
        ASSERT_TRUE(b.engine->startListening());
        b.target = path(QStringLiteral("never.bin"));
        RawPeer sender, stranger;
        ASSERT_TRUE(sender.connectTo(QStringLiteral("127.0.30.21"), QStringLiteral("127.0.30.22")));
        int index = -1;
        bool swapped = false;
        auto swapCaller = [&] {
            sender.socket.abort();
            swapped = waitUntil([&] { return b.engine->chatSocket(index)->state() == QvSocket::Closed; }, 5)
                && stranger.connectTo(QStringLiteral("127.0.30.21"), QStringLiteral("127.0.30.23"))
                && waitUntil([&] { return b.engine->chatSocket(index)->isConnected(); }, 5);
        };
        setBoxPresenter([&](const BoxRequest &r) {
            boxes << r.text;
            if (!r.text.contains(QStringLiteral("你是否接收？")))
                return r.defaultAnswer;
            if (duringQuestion)
                swapCaller();
            return Answer::Yes;
        });
        b.transfer->hooks().chooseTarget = [&](const QString &, const QString &) {
            if (!duringQuestion)
                swapCaller();
            return b.target;
        };
        boxes.clear();
        sender.send(toGbk(wire::buildGreeting(QStringLiteral("SEND1"), QStringLiteral("127.0.30.22"),
                                              QStringLiteral("send"), QStringLiteral("BBBB2"))));
        ASSERT_TRUE(waitUntil([&] { return slotOf(b, QStringLiteral("SEND1")) != 0; }, 5));
        index = b.table.socket[slotOf(b, QStringLiteral("SEND1"))];
        sender.send(wire::buildFileOffer(QStringLiteral("SEND1"), QStringLiteral("never.bin"), QStringLiteral("BBBB2")));
        ASSERT_TRUE(waitUntil([&] { return swapped && b.transfer->state() == PeerTransfer::State::Idle; }, 10));
        EXPECT_TRUE(sawBox(QStringLiteral("用户己断线!")));
        EXPECT_EQ(b.status, QString());
        EXPECT_FALSE(QFile::exists(b.target));
        // Whatever b sent the new caller arrived before this mark: no FILE2.
        ASSERT_TRUE(b.engine->sendBytesOn(index, "MARK"));
        EXPECT_EQ(stranger.expect("MARK"), QByteArray("MARK"));
        EXPECT_FALSE(stranger.in.contains("FILE2"));
        setBoxPresenter(nullptr);
    }
}

// While the question of an offer is open, what its connection sends waits
// for the answer only up to a bound.
TEST_F(TransferPeer, MessagesQueuedDuringTheQuestionAreBounded)
{
    Peer b(QStringLiteral("BBBB2"), QStringLiteral("127.0.30.24"));
    ASSERT_TRUE(b.engine->startListening());
    RawPeer sender;
    ASSERT_TRUE(sender.connectTo(QStringLiteral("127.0.30.24"), QStringLiteral("127.0.30.25")));
    const QByteArray block = wire::buildFileBlock(QByteArray(kBlock, 'f'), QStringLiteral("BBBB2"));
    const int count = 500;
    qsizetype peak = 0;
    ChatConnections &c = b.engine->connections();
    setBoxPresenter([&](const BoxRequest &r) {
        boxes << r.text;
        if (!r.text.contains(QStringLiteral("你是否接收？")))
            return r.defaultAnswer;
        for (int i = 0; i < count; ++i)
            sender.socket.write(block);
        waitUntil([&] {
            peak = qMax(peak, c.queuedBytes(0));
            return c.queuedBytes(0) + c.droppedQueuedBytes(0) >= count * block.size();
        }, 20);
        return Answer::No;
    });
    sender.send(wire::buildFileOffer(QStringLiteral("SEND1"), QStringLiteral("f.bin"), QStringLiteral("BBBB2")));
    EXPECT_EQ(sender.expect("FILE0", 30), QByteArray("FILE0(SEND1"));
    EXPECT_TRUE(b.engine->chatSocket(0)->isConnected());
    EXPECT_GT(peak, 0);
    EXPECT_LE(peak, ChatConnections::kQueueCap);
    EXPECT_GT(c.droppedQueuedBytes(0), 0);
    EXPECT_EQ(c.queuedBytes(0), 0);
    setBoxPresenter(nullptr);
}

// The end of the file that did not go out (the gateway gone right after
// the last acknowledgement) leaves the transfer failed, not complete, so
// that the next offer resumes.
TEST_F(TransferPeer, AnEndThatDidNotGoIsNoCompleteFile)
{
    Peer a(QStringLiteral("AAAA1"), QStringLiteral("127.0.30.26"));
    // The gateway: accepts the offer and acknowledges every block.
    QTcpServer gateway;
    ASSERT_TRUE(gateway.listen(QHostAddress(QStringLiteral("127.0.30.27")), kPort + 1));
    std::unique_ptr<QTcpSocket> conn;
    QByteArray in;
    bool gotEnd = false;
    QObject::connect(&gateway, &QTcpServer::newConnection, [&] {
        conn.reset(gateway.nextPendingConnection());
        QObject::connect(conn.get(), &QTcpSocket::readyRead, [&] {
            in += conn->readAll();
            for (qsizetype end; (end = in.indexOf("(RECV1")) >= 0;) {
                // The registration comes first, unanswered.
                const qsizetype from = qMax<qsizetype>(0, in.indexOf("FILE"));
                const QByteArray m = in.mid(from, end + 6 - from);
                in.remove(0, end + 6);
                if (m.startsWith("FILE1"))
                    conn->write(wire::buildFileAccept(0, QStringLiteral("AAAA1")));
                else if (m.startsWith("FILE3"))
                    conn->write(wire::buildFileAck(QStringLiteral("AAAA1")));
                else if (m.startsWith("FILE5"))
                    gotEnd = true;
            }
        });
    });
    a.engine->connectGateway(QStringLiteral("127.0.30.27"));
    ASSERT_TRUE(waitUntil([&] { return a.engine->gateway()->isConnected(); }, 5));
    a.table.current = 1;
    a.table.socket[1] = kGatewayConnection;
    a.table.peerAccount[1] = QStringLiteral("RECV1");

    const QString source = path(QStringLiteral("end.bin"));
    writeAll(source, QByteArray(2 * kBlock + 10, 'e'));
    const QString lastAcked = QStringLiteral(">文件已发送　 %1B........").arg(2 * kBlock + 10);
    a.screen.onText = [&](const QString &t) {
        if (t == lastAcked)
            a.engine->gateway()->close();
    };
    boxes.clear();
    EXPECT_EQ(a.transfer->sendFile(source), PeerTransfer::SendResult::Failed);
    EXPECT_EQ(boxes, (QStringList{"你已断线了!", "传送文件出错"}));
    EXPECT_NE(a.status, QStringLiteral("发送文件完成"));
    EXPECT_FALSE(gotEnd);
}
