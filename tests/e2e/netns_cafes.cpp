// Real client processes on a real network: two cafés on their own subnets
// with a router between them and the home site on a third (netns_world.h).
// Chat and file transfer across the router through the stations' gateways
// and directly inside a café; a transfer resumed after the receiver's
// cable was pulled and put back.
// Needs root (network namespaces); skipped otherwise.
#include "netns_world.h"
#include "transfer_world.h"


using namespace netnstest;
using transfertest::binaryData;
using transfertest::sha256;

namespace {

class NetnsCafes : public NetnsTest {};

} // namespace

TEST_F(NetnsCafes, ChatAndTransferAcrossTheRouterAndDirectInsideACafe)
{
    auto instA = world->install({{kC.ip, kC.name, kC.account, kStation2}, {kB.ip, kB.name, kB.account, QString()}});
    auto instB = world->install();
    auto instC = world->install();
    auto b = logIn(QStringLiteral("a2"), *instB, kB, kStation1);
    auto c = logIn(QStringLiteral("b1"), *instC, kC, kStation2);
    auto a = logIn(QStringLiteral("a1"), *instA, kA, kStation1);
    ASSERT_FALSE(HasFailure());
    DriverClient &da = a->driver(), &db = b->driver(), &dc = c->driver();

    // Across the router, through the second café's station.
    ASSERT_TRUE(transfertest::startChat(da, kC, true, 1, &why)) << why.toStdString();
    ASSERT_TRUE(dc.waitText(QStringLiteral("Form1/T_t[0]"), QStringLiteral("甲:(平静地说)你好！\n"), 20));
    say(dc, QStringLiteral("隔着路由器"));
    ASSERT_TRUE(da.waitContains(QStringLiteral("Form1/T_t[0]"), QStringLiteral("丙:(平静的说)隔着路由器"), 20));

    const QByteArray data = binaryData(40 * transfertest::kBlock + 1234, kC.account);
    ASSERT_TRUE(transfertest::put(*instA, QStringLiteral("far.bin"), data));
    ASSERT_TRUE(transfertest::offer(da, QStringLiteral("far.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(transfertest::accept(dc, QStringLiteral("你是否接收？"), QStringLiteral("far.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(transfertest::finished(da, dc, &why)) << why.toStdString();
    EXPECT_EQ(sha256(instC->read(QStringLiteral("kdat1/far.bin"))), sha256(data));

    // Directly inside the first café.
    ASSERT_TRUE(transfertest::startChat(da, kB, true, 2, &why)) << why.toStdString();
    ASSERT_TRUE(db.waitText(QStringLiteral("Form1/T_t[0]"), QStringLiteral("甲:(平静地说)你好！\n"), 20));
    say(db, QStringLiteral("同一个网吧"));
    ASSERT_TRUE(da.waitContains(QStringLiteral("Form1/T_t[1]"), QStringLiteral("乙:(平静的说)同一个网吧"), 20));
}

TEST_F(NetnsCafes, TransferAcrossTheRouterResumesAfterTheCableWasPulled)
{
    auto instA = world->install({{kC.ip, kC.name, kC.account, kStation2}});
    auto instC = world->install();
    fastTransfers(*instA);
    fastTransfers(*instC);
    auto c = logIn(QStringLiteral("b1"), *instC, kC, kStation2);
    auto a = logIn(QStringLiteral("a1"), *instA, kA, kStation1);
    ASSERT_FALSE(HasFailure());
    DriverClient &da = a->driver(), &dc = c->driver();

    const QByteArray data = binaryData(6 * 1024 * 1024 + 99, kC.account);
    ASSERT_TRUE(transfertest::put(*instA, QStringLiteral("big.bin"), data));
    const QString target = instC->file(QStringLiteral("kdat1/big.bin"));
    ASSERT_TRUE(transfertest::startChat(da, kC, true, 1, &why)) << why.toStdString();
    ASSERT_TRUE(transfertest::offer(da, QStringLiteral("big.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(transfertest::accept(dc, QStringLiteral("你是否接收？"), QStringLiteral("big.bin"), &why)) << why.toStdString();

    // The receiver's cable is pulled at the café's switch half-way.
    ASSERT_TRUE(transfertest::poll([&] { return QFileInfo(target).size() > 1024 * 1024; }, 60));
    ASSERT_TRUE(world->net.setCable(QStringLiteral("b1"), QStringLiteral("cafe2"), false));
    ASSERT_TRUE(dc.answerBox(QStringLiteral("文件接收中超时，对方可能已断线，文件接收失败！"), QStringLiteral("Ok"), 30));
    ASSERT_TRUE(da.answerBox(QStringLiteral("等待对方回应超时，传送文件中断。"), QStringLiteral("Ok"), 30));
    ASSERT_TRUE(da.answerBox(QStringLiteral("传送文件出错"), QStringLiteral("Ok"), 10));
    const qint64 cut = QFileInfo(target).size();
    EXPECT_LT(cut, data.size());
    EXPECT_EQ(instC->read(QStringLiteral("kdat1/big.bin.！F")), QByteArray::number(cut) + "\r\n");
    EXPECT_EQ(instC->read(QStringLiteral("kdat1/big.bin")), data.left(cut));

    // Cable back: the same file offered again resumes where it stopped.
    ASSERT_TRUE(world->net.setCable(QStringLiteral("b1"), QStringLiteral("cafe2"), true));
    ASSERT_TRUE(transfertest::offer(da, QStringLiteral("big.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(transfertest::accept(dc, QStringLiteral("你是否接收？"), QStringLiteral("big.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(dc.answerBox(QStringLiteral("文件已存在，你是否要替换或断点续载？"), QStringLiteral("No")));
    qint64 smallest = cut;
    EXPECT_TRUE(transfertest::poll([&] {
        smallest = qMin(smallest, QFileInfo(target).size());
        return QFileInfo(target).size() == data.size();
    }, 120));
    EXPECT_EQ(smallest, cut);
    ASSERT_TRUE(transfertest::finished(da, dc, &why)) << why.toStdString();
    EXPECT_EQ(sha256(instC->read(QStringLiteral("kdat1/big.bin"))), sha256(data));
    EXPECT_FALSE(QFile::exists(qv::resumeMarkerPath(target)));
}
