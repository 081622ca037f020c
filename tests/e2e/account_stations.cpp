// The station window against the reference home site and two gateways: the
// number of users on line at a station, as the home site counts it from the
// clients' status reports, after log-in, after a station switch and after
// 刷新.
#include "account_sites.h"

using namespace accounttest;
using qvtest::ClientProcess;

namespace {

const QString kStation = QStringLiteral("127.0.9.2");
const QString kOther = QStringLiteral("127.0.9.3");

struct User {
    QString account, password, name, address;
};

// The on-line column of the station's row in the station window.
QString onlineCount(qvtest::DriverClient &d, const QString &station)
{
    const int row = stationRow(d, station);
    return row < 0 ? QString() : d.cell(QStringLiteral("Form6/GLIST1"), row, 0).trimmed();
}

// The relay the home site keeps for the account ("" when it is not on line).
QString reportedRelay(Sites &sites, const QString &account)
{
    for (const QString &line : sites.online().split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() > 3 && f.at(0) == account)
            return f.at(3);
    }
    return QString();
}

TEST(AccountStations, OnLineCountFollowsTheUsersReportedAtTheStation)
{
    ASSERT_FALSE(serverProgram(QStringLiteral("qelvara-homesite")).isEmpty());
    Sites sites;
    const User users[] = {
        {QStringLiteral("A2001"), QStringLiteral("pw2001"), QStringLiteral("小明"), QStringLiteral("127.0.9.21")},
        {QStringLiteral("A2002"), QStringLiteral("pw2002"), QStringLiteral("小红"), QStringLiteral("127.0.9.22")},
    };
    for (const User &u : users)
        ASSERT_TRUE(sites.addUser(u.account, u.password, u.name));
    ASSERT_TRUE(sites.addStation({QStringLiteral("S0001"), QStringLiteral("一号网吧"), kStation, QStringLiteral("北京")}));
    ASSERT_TRUE(sites.addStation({QStringLiteral("S0002"), QStringLiteral("二号网吧"), kOther, QStringLiteral("上海")}));
    ASSERT_TRUE(sites.startHome()) << sites.home.output().toStdString();
    ASSERT_TRUE(sites.startGateway(kStation));
    ASSERT_TRUE(sites.startGateway(kOther));

    std::vector<std::unique_ptr<qvtest::Installation>> installs;
    std::vector<std::unique_ptr<ClientProcess>> clients;
    // The first user logs in at the station, the second at the other one.
    for (const User &u : users) {
        const QString station = clients.empty() ? kStation : kOther;
        installs.push_back(install(sites, u.address));
        ASSERT_TRUE(installs.back()->ok()) << installs.back()->error().toStdString();
        QString why;
        clients.push_back(qvtest::startLoggedIn(installs.back()->dir(), {u.account, u.password, u.name},
                                                qvtest::LoginOptions{station}, &why));
        ASSERT_TRUE(clients.back()) << why.toStdString();
    }
    // Both status reports are in, each with the station logged in at.
    EXPECT_TRUE(qvtest::pollUntil([&] { return reportedRelay(sites, users[0].account) == kStation; }, 30))
        << sites.online().toStdString();
    EXPECT_TRUE(qvtest::pollUntil([&] { return reportedRelay(sites, users[1].account) == kOther; }, 30))
        << sites.online().toStdString();

    // The second user switches to the first user's station: the site is told
    // the new relay.
    auto &d = clients.back()->driver();
    ASSERT_TRUE(d.click(QStringLiteral("Form1/Command1")));
    ASSERT_TRUE(d.answerBox(QStringLiteral("注意：登入其它站点时当前站的户用会继线!"), QStringLiteral("Ok")));
    ASSERT_TRUE(d.waitWindow(QStringLiteral("Form6")));
    ASSERT_TRUE(d.chooseRow(QStringLiteral("Form6/GLIST1"), stationRow(d, kStation), true)) << d.lastError().toStdString();
    ASSERT_TRUE(d.answerBox(QStringLiteral("游戏站连接成功！"), QStringLiteral("Ok"), 20));
    EXPECT_TRUE(qvtest::pollUntil([&] { return reportedRelay(sites, users[1].account) == kStation; }, 30))
        << sites.online().toStdString();

    // 刷新 fetches the list again: the station's row counts both users, the
    // other station none.
    ASSERT_TRUE(d.click(QStringLiteral("Form6/Command3")));
    EXPECT_TRUE(qvtest::pollUntil([&] { return onlineCount(d, kStation) == QLatin1String("2"); }, 20))
        << onlineCount(d, kStation).toStdString() << "\n" << sites.online().toStdString();
    EXPECT_EQ(onlineCount(d, kOther), QStringLiteral("0"));
    EXPECT_TRUE(d.waitEnabled(QStringLiteral("Form6")));

    // The first client leaves: after the next 刷新 the station counts one.
    ASSERT_TRUE(clients.front()->driver().click(QStringLiteral("Form1/Command2")));
    ASSERT_TRUE(clients.front()->waitExit(20));
    ASSERT_TRUE(sites.waitOnline(users[0].account, false, 10)) << sites.online().toStdString();
    ASSERT_TRUE(d.click(QStringLiteral("Form6/Command3")));
    EXPECT_TRUE(qvtest::pollUntil([&] { return onlineCount(d, kStation) == QLatin1String("1"); }, 20))
        << onlineCount(d, kStation).toStdString();
}

} // namespace
