// Peer-to-peer file transfer between real client processes logged in
// through the reference home site and gateways: a binary file over the own
// gateway, a foreign gateway and directly (compared by SHA-256); an empty
// file and one of exactly two blocks; resume after the sender was killed
// half-way, a count at the end, 否 without a marker; a second offer and
// 传送/接收文件 while a receive runs; the receive time-out keeping the
// marker. Clients and gateways on 127.0.31.x (home site 127.0.9.1 on a free
// port).
#include "transfer_world.h"

#include <csignal>
#include <sys/types.h>

using namespace transfertest;
using accounttest::InstallFor;
using accounttest::logInOnEveryRoute;

namespace {

const QString kGateway1 = QStringLiteral("127.0.31.201");
const QString kGateway2 = QStringLiteral("127.0.31.202");

const User kA{{QStringLiteral("T1001"), QStringLiteral("pwa"), QStringLiteral("甲")}, QStringLiteral("127.0.31.11")};
const User kB{{QStringLiteral("T1002"), QStringLiteral("pwb"), QStringLiteral("乙")}, QStringLiteral("127.0.31.12")};
const User kC{{QStringLiteral("T1003"), QStringLiteral("pwc"), QStringLiteral("丙")}, QStringLiteral("127.0.31.13")};

class TransferClients : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString failed = sites.start({kA, kB, kC},
                                           {{QStringLiteral("S3101"), QStringLiteral("一号网吧"), kGateway1, QStringLiteral("北京")},
                                            {QStringLiteral("S3102"), QStringLiteral("二号网吧"), kGateway2, QStringLiteral("上海")}});
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }
    std::unique_ptr<qvtest::Installation> installFor(const User &u, const QList<QStringList> &found = {})
    {
        auto inst = transfertest::installFor(sites, u, found, true);
        EXPECT_TRUE(inst->ok()) << inst->error().toStdString();
        return inst;
    }
    InstallFor installer()
    {
        return [this](const User &u, const QList<QStringList> &found) { return installFor(u, found); };
    }
    std::unique_ptr<ClientProcess> logIn(qvtest::Installation &inst, const User &u, const QString &station)
    {
        auto c = transfertest::logIn(inst, u, station, &why);
        EXPECT_TRUE(c) << why.toStdString();
        return c;
    }

    Sites sites;
    QString why;
};

} // namespace

TEST_F(TransferClients, BinaryFileArrivesWholeOverEveryRoute)
{
    auto [instA, instB, instC, a, b, c] = logInOnEveryRoute(kA, kB, kC, kGateway1, kGateway2, installer());
    ASSERT_FALSE(HasFailure());
    DriverClient &da = a->driver(), &db = b->driver(), &dc = c->driver();

    const qsizetype size = 40 * kBlock + 1234;
    // Over the own gateway: A to B.
    const QByteArray toB = binaryData(size, kB.account);
    ASSERT_TRUE(put(*instA, QStringLiteral("route.bin"), toB));
    ASSERT_TRUE(startChat(da, kB, false, 1, &why)) << why.toStdString();
    ASSERT_TRUE(offer(da, QStringLiteral("route.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(accept(db, QStringLiteral("帐号T1001有文件传来，文件名:-route.bin你是否接收？"), QStringLiteral("gw.bin"), &why))
        << why.toStdString();
    ASSERT_TRUE(finished(da, db, &why)) << why.toStdString();
    EXPECT_EQ(db.text(QStringLiteral("Form1/Label4")), QString());
    EXPECT_EQ(sha256(instB->read(QStringLiteral("kdat1/gw.bin"))), sha256(toB));
    EXPECT_FALSE(QFile::exists(qv::resumeMarkerPath(instB->file(QStringLiteral("kdat1/gw.bin")))));

    // Over a foreign gateway: A to C behind station 2.
    const QByteArray toC = binaryData(size, kC.account);
    ASSERT_TRUE(put(*instA, QStringLiteral("far.bin"), toC));
    ASSERT_TRUE(startChat(da, kC, true, 2, &why)) << why.toStdString();
    ASSERT_TRUE(offer(da, QStringLiteral("far.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(accept(dc, QStringLiteral("你是否接收？"), QStringLiteral("far.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(finished(da, dc, &why)) << why.toStdString();
    EXPECT_EQ(sha256(instC->read(QStringLiteral("kdat1/far.bin"))), sha256(toC));

    // Directly: C to B.
    ASSERT_TRUE(put(*instC, QStringLiteral("near.bin"), toB));
    ASSERT_TRUE(startChat(dc, kB, true, 2, &why)) << why.toStdString();
    ASSERT_TRUE(offer(dc, QStringLiteral("near.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(accept(db, QStringLiteral("帐号T1003有文件传来，文件名:-near.bin你是否接收？"), QStringLiteral("direct.bin"), &why))
        << why.toStdString();
    ASSERT_TRUE(finished(dc, db, &why)) << why.toStdString();
    EXPECT_EQ(sha256(instB->read(QStringLiteral("kdat1/direct.bin"))), sha256(toB));

    // An empty file and one of exactly two blocks.
    for (const qsizetype n : {qsizetype(0), qsizetype(2 * kBlock)}) {
        const QString name = QStringLiteral("n%1.bin").arg(n);
        ASSERT_TRUE(put(*instC, name, toB.left(n)));
        ASSERT_TRUE(offer(dc, name, &why)) << why.toStdString();
        ASSERT_TRUE(accept(db, QStringLiteral("你是否接收？"), name, &why)) << why.toStdString();
        ASSERT_TRUE(finished(dc, db, &why)) << why.toStdString();
        EXPECT_TRUE(QFileInfo::exists(instB->file(QStringLiteral("kdat1/") + name)));
        EXPECT_EQ(instB->read(QStringLiteral("kdat1/") + name), toB.left(n));
    }
}

TEST_F(TransferClients, ResumeAfterKillBusyAndTimeOut)
{
    auto instB = installFor(kB);
    auto instC = installFor(kC, {{kB.ip, kB.name, kB.account, QString()}});
    auto b = logIn(*instB, kB, kGateway1);
    auto c = logIn(*instC, kC, kGateway2);
    ASSERT_FALSE(HasFailure());
    DriverClient &db = b->driver();
    const QByteArray data = binaryData(24 * 1024 * 1024 + 77, kB.account);
    ASSERT_TRUE(put(*instC, QStringLiteral("big.bin"), data));
    const QString target = instB->file(QStringLiteral("kdat1/big.bin"));
    const QString marker = qv::resumeMarkerPath(target);

    // While B chooses where to save, it is busy: 传送/接收文件 answers so.
    ASSERT_TRUE(startChat(c->driver(), kB, true, 1, &why)) << why.toStdString();
    ASSERT_TRUE(offer(c->driver(), QStringLiteral("big.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(db.answerBox(QStringLiteral("你是否接收？"), QStringLiteral("Yes"), 20));
    ASSERT_TRUE(db.waitVisible(QStringLiteral("ToFile")));
    ASSERT_TRUE(db.click(QStringLiteral("Form1/Command12")));
    ASSERT_TRUE(db.answerBox(QStringLiteral("系统正忙........."), QStringLiteral("Ok")));
    EXPECT_FALSE(db.visible(QStringLiteral("Form12")));
    ASSERT_TRUE(chooseName(db, QStringLiteral("big.bin"), &why)) << why.toStdString();

    // Kill the sender half-way (the receiver held still meanwhile, so that
    // the file cannot be complete first): the receive ends at once, the
    // marker holds what is on disk.
    ASSERT_TRUE(poll([&] { return QFileInfo(target).size() > 2 * 1024 * 1024; }, 60));
    ::kill(pid_t(b->pid()), SIGSTOP);
    c->kill();
    ASSERT_TRUE(c->waitExit());
    ::kill(pid_t(b->pid()), SIGCONT);
    ASSERT_TRUE(db.answerBox(QStringLiteral("文件接收中超时，对方可能已断线，文件接收失败！"), QStringLiteral("Ok"), 20));
    const qint64 cut = QFileInfo(target).size();
    EXPECT_LT(cut, data.size());
    EXPECT_EQ(instB->read(QStringLiteral("kdat1/big.bin.！F")), QByteArray::number(cut) + "\r\n");
    EXPECT_EQ(instB->read(QStringLiteral("kdat1/big.bin")), data.left(cut));

    // The same file offered again and resumed with 否: the target only grows.
    c = logIn(*instC, kC, kGateway2);
    ASSERT_TRUE(c);
    DriverClient &dc = c->driver();
    ASSERT_TRUE(startChat(dc, kB, true, 1, &why)) << why.toStdString();
    ASSERT_TRUE(offer(dc, QStringLiteral("big.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(accept(db, QStringLiteral("你是否接收？"), QStringLiteral("big.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(db.answerBox(QStringLiteral("文件已存在，你是否要替换或断点续载？"), QStringLiteral("No")));
    qint64 smallest = cut;
    EXPECT_TRUE(poll([&] {
        smallest = qMin(smallest, QFileInfo(target).size());
        return QFileInfo(target).size() == data.size();
    }, 60));
    EXPECT_EQ(smallest, cut);
    ASSERT_TRUE(finished(dc, db, &why)) << why.toStdString();
    EXPECT_EQ(sha256(instB->read(QStringLiteral("kdat1/big.bin"))), sha256(data));
    EXPECT_FALSE(QFile::exists(marker));

    // A count at the end: the marker says the file is whole; only the end follows.
    const QByteArray small = data.left(3 * kBlock + 5);
    ASSERT_TRUE(put(*instC, QStringLiteral("small.bin"), small));
    {
        QFile t(instB->file(QStringLiteral("kdat1/small.bin")));
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write(small);
        QFile m(qv::resumeMarkerPath(t.fileName()));
        ASSERT_TRUE(m.open(QIODevice::WriteOnly));
        m.write(QByteArray::number(small.size()) + "\r\n");
    }
    ASSERT_TRUE(offer(dc, QStringLiteral("small.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(accept(db, QStringLiteral("你是否接收？"), QStringLiteral("small.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(db.answerBox(QStringLiteral("文件已存在"), QStringLiteral("No")));
    ASSERT_TRUE(finished(dc, db, &why)) << why.toStdString();
    EXPECT_EQ(instB->read(QStringLiteral("kdat1/small.bin")), small);

    // 否 without a marker cannot resume; another name then.
    ASSERT_TRUE(offer(dc, QStringLiteral("small.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(accept(db, QStringLiteral("你是否接收？"), QStringLiteral("small.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(db.answerBox(QStringLiteral("文件已存在"), QStringLiteral("No")));
    ASSERT_TRUE(db.answerBox(QStringLiteral("此文件不能断点续载..."), QStringLiteral("Ok")));
    ASSERT_TRUE(chooseName(db, QStringLiteral("small2.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(finished(dc, db, &why)) << why.toStdString();
    EXPECT_EQ(instB->read(QStringLiteral("kdat1/small2.bin")), small);

    // A second offer during a receive is refused without a question.
    auto instA = installFor(kA);
    auto a = logIn(*instA, kA, kGateway1);
    ASSERT_TRUE(a);
    DriverClient &da = a->driver();
    ASSERT_TRUE(put(*instA, QStringLiteral("other.bin"), data.left(100)));
    ASSERT_TRUE(startChat(da, kB, false, 1, &why)) << why.toStdString();
    ASSERT_TRUE(offer(dc, QStringLiteral("big.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(db.waitBox(QStringLiteral("你是否接收？"), 20));
    // The sender stops before its first block; its connection stays.
    ::kill(pid_t(c->pid()), SIGSTOP);
    ASSERT_TRUE(accept(db, QStringLiteral("你是否接收？"), QStringLiteral("again.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(db.waitContains(QStringLiteral("Form1/Label4"), QStringLiteral(">>"), 10));
    ASSERT_TRUE(offer(da, QStringLiteral("other.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(da.answerBox(QStringLiteral("对方没有应答,或不同意接收文件!"), QStringLiteral("Ok"), 10));
    for (const qvtest::BoxInfo &box : db.boxHistory())
        EXPECT_FALSE(box.text.contains(QStringLiteral("帐号T1001"))) << box.text.toStdString();

    // The receive time-out ends the receive and keeps the marker.
    ASSERT_TRUE(db.answerBox(QStringLiteral("文件接收中超时，对方可能已断线，文件接收失败！"), QStringLiteral("Ok"), 20));
    EXPECT_EQ(instB->read(QStringLiteral("kdat1/again.bin.！F")), QByteArray("0\r\n"));
    EXPECT_EQ(db.text(QStringLiteral("Form1/Label4")), QString());
    ::kill(pid_t(c->pid()), SIGCONT);
    // The sender then waits in vain for its acknowledgement.
    ASSERT_TRUE(dc.answerBox(QStringLiteral("等待对方回应超时，传送文件中断。"), QStringLiteral("Ok"), 20));
    ASSERT_TRUE(dc.answerBox(QStringLiteral("传送文件出错"), QStringLiteral("Ok"), 10));
}
