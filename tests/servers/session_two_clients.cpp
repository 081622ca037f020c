// Two complete clients in one process, each on a session of its own (its
// identity, its slot table, its chat engine and its presence scanner), chat
// with each other through the reference gateway: registration and welcome,
// a start answered by the partner's receipt, and lines both ways.
// Addresses 127.0.12.1-127.0.12.20, ports 31000-31099 only.
#include "client/session.h"
#include "chat/engine.h"
#include "protocol/wire.h"
#include "gateway/gateway_server.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/wait.h"
#include "presence/scanner.h"
#include "store/db.h"
#include "store/schema.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "db_folder.h"
#include <memory>

using namespace qv;

namespace {

const QString kGatewayIp = QStringLiteral("127.0.12.1");
constexpr quint16 kGatewayPort = 31001;
constexpr int kPeerPort = 31002;

// One client: its session and what works on it.
struct Client {
    ClientSession session;
    std::unique_ptr<ChatEngine> engine;
    std::unique_ptr<Scanner> scanner;

    Client(const QString &account, const QString &name, const QString &ip)
    {
        Identity &id = session.identity;
        id.myAccount = account;
        id.myUserName = name;
        id.myIp = ip;
        id.gatewayIp = kGatewayIp;
        EngineOptions o;
        o.bindAddress = ip;
        o.peerPort = kPeerPort;
        o.gatewayPort = kGatewayPort;
        o.receiptWaitSeconds = 5;
        engine = std::make_unique<ChatEngine>(session.identity, session.slotData, o);
        scanner = std::make_unique<Scanner>(session.identity);
    }
    // The slot whose partner has this account; 0 when none.
    int slotOf(const QString &account) const { return engine->slotTable().findAccount(account); }
    QString boxText(int slot) const
    {
        const SlotData &d = session.slotData;
        return SlotTable::isSlot(slot) && d.box[slot] >= 0 ? d.boxes[d.box[slot]].text : QString();
    }
};

class TwoClients : public qvtest::DbFolderTest {
protected:
    void SetUp() override
    {
        DbFolderTest::SetUp();
        gateway::GatewayOptions o;
        o.listenAddress = QHostAddress(kGatewayIp);
        o.port = kGatewayPort;
        server = std::make_unique<gateway::GatewayServer>(o);
        QString err;
        ASSERT_TRUE(server->start(&err)) << err.toStdString();
    }
    void TearDown() override
    {
        server.reset();
        DbFolderTest::TearDown();
    }

    std::unique_ptr<gateway::GatewayServer> server;
};

} // namespace

TEST_F(TwoClients, ChatThroughTheReferenceGateway)
{
    Client a(QStringLiteral("AAAA1"), QStringLiteral("甲"), QStringLiteral("127.0.12.11"));
    Client b(QStringLiteral("BBBB2"), QStringLiteral("乙"), QStringLiteral("127.0.12.12"));
    // The sessions are separate: nothing of one shows in the other (the
    // process has no session of its own).
    EXPECT_NE(&a.session.identity, &b.session.identity);
    EXPECT_NE(&a.engine->slotData(), &b.engine->slotData());

    for (Client *c : {&a, &b}) {
        c->engine->connectGateway(kGatewayIp);
        ASSERT_TRUE(waitUntil([c] { return c->engine->gatewayWelcomed(); }, 10));
    }
    // The gateway named itself as the relay in each welcome.
    EXPECT_EQ(a.session.identity.gatewayMark, kGatewayIp);
    EXPECT_EQ(b.session.identity.gatewayMark, kGatewayIp);

    // A starts a chat with B behind the own gateway; B's receipt opens it.
    const ChatPartner partnerB{b.session.identity.myIp, QStringLiteral("乙"), QStringLiteral("BBBB2"), kGatewayIp};
    ASSERT_EQ(a.engine->startChat(partnerB), StartResult::Opened) << boxes.join(u'|').toStdString();
    const int slotAtA = a.slotOf(QStringLiteral("BBBB2"));
    const int slotAtB = b.slotOf(QStringLiteral("AAAA1"));
    ASSERT_NE(slotAtA, 0);
    ASSERT_NE(slotAtB, 0);
    EXPECT_EQ(a.session.slotData.socket[slotAtA], kGatewayConnection);
    EXPECT_EQ(b.session.slotData.socket[slotAtB], kGatewayConnection);
    EXPECT_TRUE(b.boxText(slotAtB).startsWith(QStringLiteral("甲:(平静地说)你好！")));

    // Lines both ways, each shown in the partner's slot.
    a.session.slotData.current = slotAtA;
    ASSERT_EQ(a.engine->sendLine(QStringLiteral("平静的说"), QStringLiteral("第一句")), SendResult::Sent);
    ASSERT_TRUE(waitUntil([&] { return b.boxText(slotAtB).startsWith(QStringLiteral("甲:(平静的说)第一句")); }, 5))
        << b.boxText(slotAtB).toStdString();
    b.session.slotData.current = slotAtB;
    ASSERT_EQ(b.engine->sendLine(QStringLiteral("大叫一声"), QStringLiteral("回答")), SendResult::Sent);
    ASSERT_TRUE(waitUntil([&] { return a.boxText(slotAtA).startsWith(QStringLiteral("乙:(大叫一声)回答")); }, 5))
        << a.boxText(slotAtA).toStdString();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
}
