// Two chat engines in one process talking directly over loopback: the
// greeting, the receipt, lines both ways, a burst of lines, the slot limit
// and a partner whose chat sockets are all busy.
// Addresses 127.0.8.21-127.0.8.40, ports 28200-28299 only.
#include "chat/engine.h"
#include "chat/start.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/wait.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "engine_client.h"
#include "status_view.h"
#include <memory>

using namespace qv;

namespace {

constexpr int kPort = 28201;

// Peer wraps one engine client bound to its own loopback address, so several Peers in one test can
// all listen on kPort without clashing.
struct Peer : qvtest::EngineClient {
    // Filled by the messageHandled connection made in the constructor; tests compare raw wire
    // texts against it, such as receipts beginning "QV!01S(" or a partner's "88".
    QStringList received;  // every message handled, in order
    qvtest::StatusView screen{ui.mainStatus};   // the main window
    // A reference, so it follows the flag live; it is declared after screen because members
    // initialise in declaration order and screen must exist before it can be bound.
    const bool &mainEnabled = screen.enabled;

    // receiptWait goes to engineOptions next to the listening port kPort and kPort + 1; tests that
    // expect a start to fail pass 0.5 or 1.5 so the wait ends sooner.
    Peer(const QString &account, const QString &name, const QString &ip, double receiptWait = 5)
        : EngineClient(account, name, ip, qvtest::engineOptions(kPort, kPort + 1, receiptWait))
    {
        // The engine is the context object, so the connection goes away with it; only the text
        // argument is kept.
        QObject::connect(engine.get(), &ChatEngine::messageHandled, engine.get(),
                         [this](int, const QString &t) { received << t; });
    }
};

// Installs a box presenter that records every box text and answers with its default, so no dialog
// blocks a test and each test can compare the exact sequence of boxes.
class ChatEngineDirect : public ::testing::Test {
protected:
    void SetUp() override
    {
        setBoxPresenter([this](const BoxRequest &r) {
            boxes << r.text;
            return r.defaultAnswer;
        });
    }
    // Cleared so the recorder capturing this fixture is not called after the fixture is gone.
    void TearDown() override { setBoxPresenter(nullptr); }
    QStringList boxes;
};

} // namespace

TEST_F(ChatEngineDirect, GreetingReceiptAndLinesBothWaysInOrder)
{
    Peer a(QStringLiteral("AAAA1"), QStringLiteral("阿甲"), QStringLiteral("127.0.8.21"));
    Peer b(QStringLiteral("BBBB2"), QStringLiteral("阿乙"), QStringLiteral("127.0.8.22"));
    ASSERT_TRUE(a.engine->startListening());
    ASSERT_TRUE(b.engine->startListening());

    // The checks on b below run without waiting, so startChat is expected to return only after the
    // partner has taken its slot and the receipt came back.
    EXPECT_EQ(a.engine->startChat(b.asPartner()), StartResult::Opened);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(a.mainEnabled);

    // The caller's slot opens with its own greeting line only.
    EXPECT_EQ(a.table.shown, 1);
    EXPECT_EQ(a.table.place[1].labelCaption, QStringLiteral("阿乙"));
    // The caller's own copy keeps its form with an ASCII space and "!" and no line end; the
    // partner's copy just below has the full-width "！" and ends in "\r\n".
    EXPECT_EQ(a.boxText(1), QStringLiteral("阿甲:(平静地说) 你好!"));
    // An empty relay means the slot talks straight to the partner, with no gateway.
    EXPECT_EQ(a.table.relay[1], QString());
    const int aSocket = a.table.socket[1];
    ASSERT_GE(aSocket, 0);
    EXPECT_EQ(a.engine->chatSocket(aSocket)->state(), QvSocket::Connected);

    // The partner's side took a slot for the caller and shows the greeting as sent.
    EXPECT_EQ(b.table.peerAccount[1], QStringLiteral("AAAA1"));
    EXPECT_EQ(b.table.peerIp[1], QStringLiteral("127.0.8.21"));
    EXPECT_EQ(b.table.place[1].buttonCaption, QStringLiteral("阿甲"));
    // kSlotUnread on the partner's side marks a slot holding a line not yet read.
    EXPECT_EQ(b.table.place[1].labelColour, kSlotUnread);
    EXPECT_EQ(b.boxText(1), QStringLiteral("阿甲:(平静地说)你好！\r\n"));
    EXPECT_EQ(b.table.shown, 1);

    // Lines both ways; an empty line is still sent.
    EXPECT_EQ(a.engine->sendLine(QStringLiteral(" 微笑的说 "), QStringLiteral("在吗(真的)?")), SendResult::Sent);
    EXPECT_EQ(a.engine->sendLine(QStringLiteral("平静的说"), QString()), SendResult::Sent);
    // Three line ends means the greeting plus both lines from a have arrived.
    ASSERT_TRUE(waitUntil([&] { return b.boxText(1).count(QStringLiteral("\r\n")) == 3; }, 5));
    // Newest first: the padded expression " 微笑的说 " shows without its spaces, and the empty text
    // still gives a line "阿甲:(平静的说)".
    EXPECT_EQ(b.boxText(1), QStringLiteral("阿甲:(平静的说)\r\n阿甲:(微笑的说)在吗(真的)?\r\n阿甲:(平静地说)你好！\r\n"));
    // The caller shows the same two lines above its own unchanged greeting.
    EXPECT_EQ(a.boxText(1), QStringLiteral("阿甲:(平静的说)\r\n阿甲:(微笑的说)在吗(真的)?\r\n阿甲:(平静地说) 你好!"));

    const QString dressed = expressionList().at(5);  // ends in two full-width spaces
    // sendLine writes to the slot in table.current, so b must select slot 1 first.
    b.table.current = 1;
    EXPECT_EQ(b.engine->sendLine(dressed, QStringLiteral("我在")), SendResult::Sent);
    ASSERT_TRUE(waitUntil([&] { return a.boxText(1).startsWith(QStringLiteral("阿乙")); }, 5));
    // Unlike the ASCII spaces trimmed above, the two U+3000 spaces stay inside the parentheses.
    EXPECT_TRUE(a.boxText(1).startsWith(QStringLiteral("阿乙:(露出免牙说\u3000\u3000)我在\r\n")));
    // The caller's receipts for every line came back on the same connection.
    ASSERT_TRUE(waitUntil([&] { return a.received.count(QStringLiteral("QV!01S(AAAA1")) >= 3; }, 5));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();
}

TEST_F(ChatEngineDirect, BurstOfLinesArrivesWholeAndInOrder)
{
    Peer a(QStringLiteral("AAAA3"), QStringLiteral("甲"), QStringLiteral("127.0.8.23"));
    Peer b(QStringLiteral("BBBB4"), QStringLiteral("乙"), QStringLiteral("127.0.8.24"));
    ASSERT_TRUE(b.engine->startListening());
    ASSERT_EQ(a.engine->startChat(b.asPartner()), StartResult::Opened);
    // Cleared so that only the burst is counted, not the greeting handled during the start.
    b.received.clear();

    constexpr int kLines = 200;
    for (int i = 0; i < kLines; ++i)
        ASSERT_EQ(a.engine->sendLine(QStringLiteral("平静的说"), QStringLiteral("第%1行(括号)").arg(i)),
                  SendResult::Sent);
    ASSERT_TRUE(waitUntil([&] { return b.received.size() >= kLines; }, 20)) << b.received.size();
    // Exactly kLines: no message may be split in two, merged with another or repeated.
    ASSERT_EQ(b.received.size(), kLines);
    for (int i = 0; i < kLines; ++i) {
        // The wire form is "QV!01!!!", the sender's account and IP, ";", the shown line, then "("
        // and the receiver's account; for i = 7 it ends "第7行(括号)(BBBB4", so the parentheses inside
        // the text must not be read as that final "(".
        EXPECT_EQ(b.received[i],
                  QStringLiteral("QV!01!!!AAAA3127.0.8.23;甲:(平静的说)第%1行(括号)(BBBB4").arg(i));
    }
    // The box holds the newest line first.
    EXPECT_TRUE(b.boxText(1).startsWith(QStringLiteral("甲:(平静的说)第199行(括号)\r\n甲:(平静的说)第198行")));
    // Every line was acknowledged.
    ASSERT_TRUE(waitUntil([&] { return a.received.count(QStringLiteral("QV!01S(AAAA3")) == kLines + 1; }, 20));
}

TEST_F(ChatEngineDirect, StartRefusals)
{
    Peer a(QStringLiteral("AAAA5"), QStringLiteral("甲"), QStringLiteral("127.0.8.25"), 0.5);
    // The fields run IP, name, account, gateway; the empty gateway makes this a direct partner.
    ChatPartner p{QStringLiteral("127.0.8.26"), QStringLiteral("乙"), QStringLiteral("BBBB6"), QString()};

    // Partner already in slot 24.
    a.table.peerAccount[24] = p.account;
    a.table.place[24].buttonCaption = p.name;
    EXPECT_EQ(a.engine->startChat(p), StartResult::AlreadyChatting);
    // A grid row without an account meets the empty accounts of free table.
    EXPECT_EQ(a.engine->startChat({p.ip, p.name, QString(), QString()}), StartResult::AlreadyChatting);

    // All 24 table in use.
    for (int n = 1; n <= kSlotCount; ++n)
        a.table.place[n].buttonCaption = QStringLiteral("x");
    // Any slot with a non-empty caption counts as used, so with all kSlotCount captioned the start
    // gets NoSlot.
    EXPECT_EQ(a.engine->startChat(p), StartResult::NoSlot);
    // One box per refusal, in order: two for already chatting, one for the slot limit.
    EXPECT_EQ(boxes, (QStringList{QStringLiteral("已经在聊了！！"), QStringLiteral("已经在聊了！！"),
                                  QStringLiteral("最多人数是24个")}));
    EXPECT_TRUE(a.mainEnabled);
    boxes.clear();

    // No closed chat socket among 0..23.
    Peer c(QStringLiteral("CCCC7"), QStringLiteral("丙"), QStringLiteral("127.0.8.27"), 0.5);
    // Each socket keeps connecting to kPort + 9, where nothing listens, so none of 0..23 is
    // closed; socket 24 is left alone and the start still gets NoLine.
    for (int i = 0; i < 24; ++i)
        c.engine->chatSocket(i)->connectTo(QStringLiteral("127.0.8.27"), kPort + 9);  // nobody listens: connecting
    EXPECT_EQ(c.engine->startChat(p), StartResult::NoLine);
    EXPECT_EQ(boxes, QStringList{QStringLiteral("线路不够用！！")});
    EXPECT_TRUE(c.mainEnabled);
    for (int i = 0; i < 24; ++i)
        c.engine->chatSocket(i)->close();

    // Sending to a slot without a connection.
    boxes.clear();
    Peer d(QStringLiteral("DDDD8"), QStringLiteral("丁"), QStringLiteral("127.0.8.28"));
    // d has neither listened nor started a chat; slot 1's initial socket value already gives
    // PeerOffline.
    d.table.current = 1;
    EXPECT_EQ(d.engine->sendLine(QString(), QStringLiteral("hi")), SendResult::PeerOffline);
    // A socket of -1 is read as the own connection being down, hence SelfOffline and its own box
    // text.
    d.table.socket[1] = -1;
    EXPECT_EQ(d.engine->sendLine(QString(), QStringLiteral("hi")), SendResult::SelfOffline);
    // An index that points at a chat socket in the closed state is read as the partner being gone.
    d.table.socket[1] = 3;  // a closed chat socket
    EXPECT_EQ(d.engine->sendLine(QString(), QStringLiteral("hi")), SendResult::PeerOffline);
    EXPECT_EQ(boxes, (QStringList{QStringLiteral("用户己断线!"), QStringLiteral("你已断线了!"),
                                  QStringLiteral("用户己断线!")}));
}

TEST_F(ChatEngineDirect, PartnerWithEveryChatSocketBusyAnswers88AndTheStartFails)
{
    // A short receipt wait of 1.5, since this start is expected to fail.
    Peer a(QStringLiteral("AAAA9"), QStringLiteral("甲"), QStringLiteral("127.0.8.29"), 1.5);
    Peer b(QStringLiteral("BBBB0"), QStringLiteral("乙"), QStringLiteral("127.0.8.30"));
    ASSERT_TRUE(b.engine->startListening());

    // 25 callers take every chat socket of the partner, the last one socket 24.
    std::vector<std::unique_ptr<QvSocket>> callers;
    for (int i = 0; i < kChatSockets; ++i) {
        auto s = std::make_unique<QvSocket>();
        s->setBindAddress(QStringLiteral("127.0.8.31"));
        s->connectTo(QStringLiteral("127.0.8.30"), kPort);
        callers.push_back(std::move(s));
    }
    ASSERT_TRUE(waitUntil([&] { return b.engine->chatSockets()->firstClosed() < 0; }, 5));
    EXPECT_EQ(b.engine->chatSocket(24)->state(), QvSocket::Connected);

    // With no chat socket left, b answers a's call with "88", which a records and turns into
    // Failed.
    EXPECT_EQ(a.engine->startChat(b.asPartner()), StartResult::Failed);
    EXPECT_EQ(boxes, QStringList{QStringLiteral("连接失败！")});
    EXPECT_TRUE(a.received.contains(QStringLiteral("88")));
    // The slot stays free and its socket was closed.
    EXPECT_EQ(a.table.socket[1], kNoSocket);
    EXPECT_TRUE(a.table.peerAccount[1].isEmpty());
    EXPECT_EQ(a.engine->chatSockets()->firstClosed(), 0);
    EXPECT_EQ(a.engine->slotTable().freeSlot(), 1);
    // The partner opened no slot.
    EXPECT_EQ(b.engine->slotTable().freeSlot(), 1);
}

TEST_F(ChatEngineDirect, NewPartnerArrivingDuringAStartDoesNotTakeTheOpeningSlot)
{
    Peer a(QStringLiteral("AAAA5"), QStringLiteral("甲"), QStringLiteral("127.0.8.32"), 5);
    ASSERT_TRUE(a.engine->startListening());

    // The partner answers its greeting only after another user's greeting
    // has reached the caller.
    QvSocket partnerListen;
    QvSocket partner;
    partnerListen.setBindAddress(QStringLiteral("127.0.8.33"));
    partnerListen.setLocalPort(kPort);
    ASSERT_TRUE(partnerListen.listen());
    QObject::connect(&partnerListen, &QvSocket::connectionRequest, &partner, [&](int rid) { partner.accept(rid); });
    // other plays a third user, CCCC5, who calls a directly and greets it on connecting.
    QvSocket other;
    other.setBindAddress(QStringLiteral("127.0.8.34"));
    QObject::connect(&other, &QvSocket::connected, &other, [&] {
        other.sendText(wire::buildGreeting(QStringLiteral("CCCC5"), QStringLiteral("127.0.8.34"),
                                           QStringLiteral("丙"), QStringLiteral("AAAA5")));
    });
    // The partner does not answer a's greeting; it starts other's call, so a second greeting
    // reaches a while a waits for its receipt.
    QObject::connect(&partner, &QvSocket::dataArrival, &partner, [&](qint64) {
        partner.getText();
        other.connectTo(QStringLiteral("127.0.8.32"), kPort);
    });
    // Only once a has acknowledged other's greeting does the partner send the receipt for a's
    // greeting.
    QObject::connect(&other, &QvSocket::dataArrival, &other, [&](qint64) {
        other.getText();  // the caller's receipt for the other user's greeting
        partner.sendText(wire::buildReceipt(QStringLiteral("AAAA5")));
    });

    const ChatPartner b{QStringLiteral("127.0.8.33"), QStringLiteral("乙"), QStringLiteral("BBBB5"), QString()};
    // The started partner still gets slot 1, the earlier arrival slot 2 with a box of its own, and
    // current stays on 1.
    EXPECT_EQ(a.engine->startChat(b), StartResult::Opened);
    EXPECT_EQ(a.table.peerAccount[1], QStringLiteral("BBBB5"));
    EXPECT_EQ(a.table.peerAccount[2], QStringLiteral("CCCC5"));
    EXPECT_EQ(a.table.place[1].labelCaption, QStringLiteral("乙"));
    EXPECT_EQ(a.table.place[2].buttonCaption, QStringLiteral("丙"));
    EXPECT_NE(a.table.box[1], a.table.box[2]);
    EXPECT_EQ(a.table.current, 1);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();
}

TEST_F(ChatEngineDirect, PurposeSocketsAskForTheInfoPageAndTheProfile)
{
    // A temporary install folder holds XINXIDAT/BBBB7 in GBK; b answers the info page request from
    // that file.
    QTemporaryDir dir;
    const QString savedFolder = installFolder();
    setInstallFolder(dir.path());
    QDir(dir.path()).mkpath(QStringLiteral("XINXIDAT"));
    QFile page(dir.filePath(QStringLiteral("XINXIDAT/BBBB7")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(toGbk(QStringLiteral("第一行\r\n第二行\r\n")));
    page.close();

    Peer a(QStringLiteral("AAAA7"), QStringLiteral("甲"), QStringLiteral("127.0.8.35"));
    Peer b(QStringLiteral("BBBB7"), QStringLiteral("乙"), QStringLiteral("127.0.8.36"));
    ASSERT_TRUE(b.engine->startListening());
    QStringList pages;
    // Each reply is recorded as account|text, with "|shown" added when the show flag is set.
    QObject::connect(a.engine.get(), &ChatEngine::infoPageReplied, a.engine.get(),
                     [&](const QString &acct, const QString &text, bool show) {
                         pages << acct + QLatin1Char('|') + text + (show ? QStringLiteral("|shown") : QString());
                     });

    // Chat socket 3 is opened with purpose "XINXI" for account BBBB7; the reply arrives decoded
    // with the show flag set.
    a.engine->openChatSocket(3, QStringLiteral("127.0.8.36"), kPort, QStringLiteral("XINXI"), QStringLiteral("BBBB7"));
    ASSERT_TRUE(waitUntil([&] { return !pages.isEmpty(); }, 5));
    EXPECT_EQ(pages[0], QStringLiteral("BBBB7|第一行\r\n第二行\r\n|shown"));
    // The purpose tag is cleared once the reply is handled.
    EXPECT_TRUE(a.engine->chatSocket(3)->tag().isEmpty());
    EXPECT_FALSE(a.mainEnabled);

    // The partner has no stored profile: the empty reply cannot add a friend.
    a.engine->resetChatSocket(3);
    a.engine->openChatSocket(3, QStringLiteral("127.0.8.36"), kPort, QStringLiteral("FL"), QStringLiteral("BBBB7"));
    ASSERT_TRUE(waitUntil([&] { return !boxes.isEmpty(); }, 5));
    EXPECT_EQ(boxes, QStringList{QStringLiteral("对方信息错误，不能加为好友!")});
    // Neither purpose request took a chat slot on b.
    EXPECT_EQ(b.engine->slotTable().freeSlot(), 1);  // requests open no chat slot
    setInstallFolder(savedFolder);
}

TEST_F(ChatEngineDirect, ASlotSendsOnlyToThePartnerItWasOpenedWith)
{
    Peer a(QStringLiteral("AAAA8"), QStringLiteral("甲"), QStringLiteral("127.0.8.37"));
    Peer b(QStringLiteral("BBBB8"), QStringLiteral("乙"), QStringLiteral("127.0.8.38"));
    Peer c(QStringLiteral("CCCC8"), QStringLiteral("丙"), QStringLiteral("127.0.8.39"));
    ASSERT_TRUE(a.engine->startListening());
    ASSERT_EQ(b.engine->startChat(a.asPartner()), StartResult::Opened);
    // The index of a's chat socket for slot 1, which B's call used.
    const int index = a.table.socket[1];
    ASSERT_GE(index, 0);

    // B closes its chat: A's socket closes; then C calls and is accepted on
    // the same socket index.
    b.engine->closeChat(b.table.box[1]);
    ASSERT_TRUE(waitUntil([&] { return a.engine->chatSocket(index)->state() == QvSocket::Closed; }, 5));
    ASSERT_EQ(c.engine->startChat(a.asPartner()), StartResult::Opened);
    ASSERT_EQ(a.table.peerAccount[2], QStringLiteral("CCCC8"));
    // C lands in slot 2 but on the same socket index that slot 1 still records.
    EXPECT_EQ(a.table.socket[2], index);

    // A line typed into B's slot reaches nobody.
    c.received.clear();
    a.table.current = 1;
    // Slot 1 belongs to B, so the line is refused instead of going out on the reused socket to C.
    EXPECT_EQ(a.engine->sendLine(QStringLiteral("平静的说"), QStringLiteral("给乙的")), SendResult::PeerOffline);
    EXPECT_EQ(boxes, QStringList{QStringLiteral("用户己断线!")});
    // Half a second for a wrongly routed line to show up at C.
    waitSeconds(0.5);
    EXPECT_TRUE(c.received.isEmpty()) << c.received.join(QLatin1Char('|')).toStdString();
    // C's own slot still reaches C.
    a.table.current = 2;
    EXPECT_EQ(a.engine->sendLine(QStringLiteral("平静的说"), QStringLiteral("给丙的")), SendResult::Sent);
    EXPECT_TRUE(waitUntil([&] { return c.boxText(1).contains(QStringLiteral("给丙的")); }, 5));
}

TEST_F(ChatEngineDirect, FailedStartsKeepNoChatBox)
{
    struct Case {
        const char *why;
        QString account;  // the partner of the failing start
        StartResult result;
    };
    const QList<Case> cases{
        {"unreachable", QStringLiteral("GONE9"), StartResult::Failed},
        {"already chatting", QStringLiteral("P0001"), StartResult::AlreadyChatting},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.why);
        Peer a(QStringLiteral("AAAA9"), QStringLiteral("甲"), QStringLiteral("127.0.8.27"), 0.5);
        Peer b(QStringLiteral("BBBB9"), QStringLiteral("乙"), QStringLiteral("127.0.8.28"));
        ASSERT_TRUE(a.engine->startListening());
        // 23 chats open.
        for (int n = 1; n <= 23; ++n) {
            a.table.place[n].buttonCaption = QStringLiteral("友%1").arg(n);
            a.table.peerAccount[n] = QStringLiteral("P%1").arg(n, 4, 10, QLatin1Char('0'));
            a.table.box[n] = n - 1;
        }
        boxes.clear();
        // Three failed starts in a row must not use up the one box left, so slot 24 keeps kNoBox.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(a.engine->startChat({QStringLiteral("127.0.8.29"), QStringLiteral("无"), k.account, QString()}),
                      k.result);
        EXPECT_EQ(a.table.box[24], kNoBox);
        // The 24th partner gets the last box and its line shows.
        ASSERT_EQ(b.engine->startChat(a.asPartner()), StartResult::Opened);
        EXPECT_EQ(a.table.peerAccount[24], QStringLiteral("BBBB9"));
        // B's call takes slot 24 and box 23, the last box, and its greeting shows in it.
        EXPECT_EQ(a.table.box[24], 23);
        EXPECT_EQ(a.boxText(24), QStringLiteral("乙:(平静地说)你好！\r\n"));
    }
}
