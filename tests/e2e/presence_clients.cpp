// Real client processes find each other on loopback: six clients on
// 127.0.11.1-6, logged in through the reference home site and one gateway,
// each scanning 127.0.11.1-127.0.11.30 with short batch waits. Once all are
// in, the home site forgets them, so its list of users on line (fetched in
// every scan cycle into the same table) names none of them: only the scan
// can tell a client of the others. Each main window's list "找到网友" then
// shows the other five, once each, from rows the scan stored.
// Addresses 127.0.11.1-127.0.11.30 and 127.0.11.201, ports 28600-28699.
#include "account_sites.h"
#include "presence_common.h"

#include <QElapsedTimer>

using namespace accounttest;
using qvtest::ClientProcess;
using qvtest::DriverClient;
using presencetest::accountsShown;

namespace {

const QString kGateway = QStringLiteral("127.0.11.201");
constexpr int kClients = 6;

// Accounts of the installation's DATA_ALL rows that a peer sent (marked
// up_send = 1; a row from the home site's list is not), sorted.
QStringList scannedAccounts(const qvtest::Installation &inst)
{
    QStringList out;
    for (const QStringList &r : tableRows(inst, QStringLiteral("DATA.LDA"),
                                          QStringLiteral("SELECT user_ID FROM DATA_ALL WHERE up_send = 1")))
        out << r.at(0).trimmed();
    out.sort();
    return out;
}

User userAt(int i)
{
    return {QStringLiteral("P%1").arg(1000 + i + 1), QStringLiteral("pw%1").arg(i), QStringLiteral("网友%1").arg(i + 1),
            QStringLiteral("127.0.11.%1").arg(i + 1)};
}

class PresenceClients : public ::testing::Test {
protected:
    void SetUp() override
    {
        QList<qvtest::LoginUser> users;
        for (int i = 0; i < kClients; ++i)
            users << userAt(i);
        const QString failed = sites.start(users, {{QStringLiteral("S2001"), QStringLiteral("扫描网吧"), kGateway, QStringLiteral("北京")}});
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }

    std::unique_ptr<ClientProcess> logIn(qvtest::Installation &inst, const User &u)
    {
        return presencetest::logInScanning(inst.dir(), u, kGateway);
    }

    Sites sites;
};

TEST_F(PresenceClients, SixClientsFindEachOtherOnce)
{
    const int scanPort = qvtest::freePort(QStringLiteral("127.0.11.1"), 28600, 28699);
    std::vector<std::unique_ptr<qvtest::Installation>> insts;
    std::vector<std::unique_ptr<ClientProcess>> clients;
    for (int i = 0; i < kClients; ++i) {
        auto inst = install(sites, userAt(i).ip);
        ASSERT_TRUE(inst->ok()) << inst->error().toStdString();
        inst->editSettings([&](qv::Settings &s) {
            s.scanEnabled = true;
            s.scanPort = scanPort;
            s.scanRanges = {QStringLiteral("127.0.11.1-127.0.11.30")};
            s.scanBatchSize = 10;
            s.scanBatchWaitSeconds = 1;
            s.scanCyclePauseSeconds = 2;
        });
        insts.push_back(std::move(inst));
    }
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(logIn(*insts[i], userAt(i)));
        ASSERT_FALSE(HasFailure()) << clients.back()->describe().toStdString();
    }
    // Every client has reported itself on line; then the site forgets all
    // six (a report after this is refused: the account is gone).
    for (int i = 0; i < kClients; ++i)
        ASSERT_TRUE(sites.waitOnline(userAt(i).account, true, 20)) << sites.online().toStdString();
    for (int i = 0; i < kClients; ++i) {
        int rc = -1;
        const QString out = sites.admin({QStringLiteral("remove-user"), userAt(i).account}, &rc);
        ASSERT_EQ(rc, 0) << out.toStdString();
    }
    for (int i = 0; i < kClients; ++i)
        ASSERT_FALSE(sites.online().contains(userAt(i).account)) << sites.online().toStdString();
    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE(userAt(i).account.toStdString());
        DriverClient &d = clients[i]->driver();
        QStringList expected;
        for (int k = 0; k < kClients; ++k)
            if (k != i)
                expected << userAt(k).account;
        ASSERT_TRUE(d.click(QStringLiteral("Form1/Command9"))) << d.lastError().toStdString();
        QStringList shown, scanned;
        bool met = false;
        QElapsedTimer t;
        t.start();
        while (!met && t.elapsed() < 40000) {
            d.click(QStringLiteral("Form1/Command9"));  // 找到网友 shows the list afresh
            shown = accountsShown(d);
            scanned = scannedAccounts(*insts[i]);
            met = shown == expected && scanned == expected;
            if (!met)
                qv::waitSeconds(0.5);
        }
        EXPECT_TRUE(met) << "shown: " << shown.join(QLatin1Char(' ')).toStdString()
                         << "\nstored by the scan: " << scanned.join(QLatin1Char(' ')).toStdString() << "\n"
                         << clients[i]->describe().toStdString();
    }
}

} // namespace
