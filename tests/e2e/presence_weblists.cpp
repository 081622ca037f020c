// The web user lists and the find-user window, with real clients logged in
// through the reference home site and one gateway. The clients scan only a
// range that holds none of them, so a user can reach another client's
// DATA_ALL only through the home site: its list of users on line (asked for
// in each scan cycle) or the find-user page (Form15).
// Addresses 127.0.13.1-127.0.13.9, 127.0.13.150-151 and 127.0.13.201,
// ports 28800-28899.
#include "account_sites.h"
#include "presence_common.h"

#include <QElapsedTimer>

using namespace accounttest;
using qvtest::ClientProcess;
using qvtest::DriverClient;
using presencetest::accountsShown;
using presencetest::waitShown;

namespace {

const QString kGateway = QStringLiteral("127.0.13.201");

User userAt(int i)
{
    return {QStringLiteral("P%1").arg(3000 + i + 1), QStringLiteral("pw%1").arg(i), QStringLiteral("网友%1").arg(i + 1),
            QStringLiteral("127.0.13.%1").arg(i + 1)};
}

// user_ID -> IP_ID of the installation's DATA_ALL.
QMap<QString, QString> onlineRows(const qvtest::Installation &inst)
{
    QMap<QString, QString> out;
    for (const QStringList &r : tableRows(inst, QStringLiteral("DATA.LDA"), QStringLiteral("SELECT user_ID, IP_ID FROM DATA_ALL")))
        out.insert(r.at(0).trimmed(), r.at(1).trimmed());
    return out;
}

bool execSql(const qvtest::Installation &inst, const QString &sql)
{
    const QString conn = QStringLiteral("weblists-write");
    bool ok = false;
    {
        QSqlDatabase db = qv::openDbPath(inst.file(QStringLiteral("DATA.LDA")), conn);
        QSqlQuery q(db);
        ok = db.isOpen() && q.exec(sql);
    }
    qv::closeConnection(conn);
    return ok;
}

bool boxShown(DriverClient &d, const QString &text)
{
    for (const qvtest::BoxInfo &b : d.boxHistory())
        if (b.text.contains(text))
            return true;
    return false;
}

// A scan cycle, its web-list request included, has ended: its last step
// says so in a box (answered at once in these tests).
bool cycleEnded(DriverClient &d)
{
    return qvtest::pollUntil([&] { return boxShown(d, QStringLiteral("本段IP已查完了！")); }, 30);
}

class PresenceWebLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        QList<qvtest::LoginUser> users;
        for (int i = 0; i < 3; ++i)
            users << userAt(i);
        const QString failed = sites.start(users, {{QStringLiteral("S3001"), QStringLiteral("名单网吧"), kGateway, QStringLiteral("北京")}});
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        scanPort = qvtest::freePort(QStringLiteral("127.0.13.1"), 28800, 28899);
        ASSERT_GT(scanPort, 0);
    }

    // An installation scanning only addresses where no client is.
    std::unique_ptr<qvtest::Installation> installFor(const User &u, double cyclePause)
    {
        auto inst = install(sites, u.ip);
        EXPECT_TRUE(inst->ok()) << inst->error().toStdString();
        inst->editSettings([&](qv::Settings &s) {
            s.scanEnabled = true;
            s.scanPort = scanPort;
            s.scanRanges = {QStringLiteral("127.0.13.150-127.0.13.151")};
            s.scanBatchSize = 10;
            s.scanBatchWaitSeconds = 1;
            s.scanCyclePauseSeconds = cyclePause;
        });
        return inst;
    }

    std::unique_ptr<ClientProcess> logIn(qvtest::Installation &inst, const User &u)
    {
        auto c = presencetest::logInScanning(inst.dir(), u, kGateway);
        if (c)
            EXPECT_TRUE(sites.waitOnline(u.account, true, 20)) << sites.online().toStdString();
        return c;
    }


    Sites sites;
    int scanPort = 0;
};

// Each client lists the other one, taken from the home site's list: the one
// logged in first learns of the second in a later cycle. Neither lists
// itself, and the row holds the other's own address.
TEST_F(PresenceWebLists, HomeSiteListFillsTheOtherClientsList)
{
    const User a = userAt(0), b = userAt(1);
    auto instA = installFor(a, 2);
    auto instB = installFor(b, 2);
    ASSERT_FALSE(HasFailure());
    auto ca = logIn(*instA, a);
    ASSERT_FALSE(HasFailure()) << ca->describe().toStdString();
    auto cb = logIn(*instB, b);
    ASSERT_FALSE(HasFailure()) << cb->describe().toStdString();

    QStringList shown;
    EXPECT_TRUE(waitShown(cb->driver(), {a.account}, 40, &shown))
        << shown.join(QLatin1Char(' ')).toStdString() << "\n" << cb->describe().toStdString();
    EXPECT_TRUE(waitShown(ca->driver(), {b.account}, 40, &shown))
        << shown.join(QLatin1Char(' ')).toStdString() << "\n" << ca->describe().toStdString();

    QMap<QString, QString> rowsB = onlineRows(*instB);
    EXPECT_EQ(rowsB.value(a.account), a.ip);
    EXPECT_FALSE(rowsB.contains(b.account));
    QMap<QString, QString> rowsA = onlineRows(*instA);
    EXPECT_EQ(rowsA.value(b.account), b.ip);
    EXPECT_FALSE(rowsA.contains(a.account));
}

// The find window: an account that is not on line leaves the window open
// and adds nothing; one on line is stored with its address, shown in
// 找到网友, and the window closes. The long cycle pause keeps the web list
// from bringing the user in by itself.
TEST_F(PresenceWebLists, FindUserByAccount)
{
    const User a = userAt(0), b = userAt(1), absent = userAt(2);
    auto instA = installFor(a, 600);
    auto instB = installFor(b, 600);
    ASSERT_FALSE(HasFailure());
    auto ca = logIn(*instA, a);
    ASSERT_FALSE(HasFailure()) << ca->describe().toStdString();
    DriverClient &d = ca->driver();
    // A's only cycle asks for the list right after logging in, while
    // nobody else is on line: B logs in once that cycle has ended.
    ASSERT_TRUE(cycleEnded(d)) << ca->describe().toStdString();
    auto cb = logIn(*instB, b);
    ASSERT_FALSE(HasFailure()) << cb->describe().toStdString();
    QStringList shown;
    ASSERT_FALSE(waitShown(d, {b.account}, 3, &shown));
    ASSERT_FALSE(onlineRows(*instA).contains(b.account));

    // A press on the (empty) list opens the pop-up; 查找网友 opens Form15.
    ASSERT_TRUE(d.click(QStringLiteral("Form1/GLIST1/qt_scrollarea_viewport"))) << d.lastError().toStdString();
    ASSERT_TRUE(d.waitWindow(QStringLiteral("Form2"), 10));
    ASSERT_TRUE(d.click(QStringLiteral("Form2/Command9"))) << d.lastError().toStdString();
    ASSERT_TRUE(d.waitWindow(QStringLiteral("Form15"), 10));
    EXPECT_EQ(d.text(QStringLiteral("Form15/IDname")), QString());
    EXPECT_FALSE(d.enabled(QStringLiteral("Form1")));

    ASSERT_TRUE(d.setText(QStringLiteral("Form15/IDname"), absent.account));
    ASSERT_TRUE(d.click(QStringLiteral("Form15/Command1"))) << d.lastError().toStdString();
    EXPECT_TRUE(qvtest::pollUntil([&] { return boxShown(d, QStringLiteral("没有找到网友，可能没有上线！")); }, 30))
        << ca->describe().toStdString();
    EXPECT_TRUE(d.visible(QStringLiteral("Form15")));
    EXPECT_TRUE(d.waitEnabled(QStringLiteral("Form15"), true, 10));
    EXPECT_EQ(d.text(QStringLiteral("Form15/IDname")), absent.account);
    EXPECT_FALSE(onlineRows(*instA).contains(absent.account));

    ASSERT_TRUE(d.setText(QStringLiteral("Form15/IDname"), b.account));
    ASSERT_TRUE(d.click(QStringLiteral("Form15/Command1"))) << d.lastError().toStdString();
    EXPECT_TRUE(qvtest::pollUntil([&] { return boxShown(d, QStringLiteral("网友已找到，请在主窗口点击“找到网友”查看！")); }, 30))
        << ca->describe().toStdString();
    EXPECT_TRUE(d.waitWindowGone(QStringLiteral("Form15"), 10));
    EXPECT_TRUE(d.waitEnabled(QStringLiteral("Form1"), true, 10));
    EXPECT_EQ(onlineRows(*instA).value(b.account), b.ip);
    EXPECT_TRUE(waitShown(d, {b.account}, 10, &shown)) << shown.join(QLatin1Char(' ')).toStdString();
}

// A friend without address gets it from the friend's home site, looked up
// every friendLookupSeconds; the web list, asked for only before the
// friend came on line, cannot have given it.
TEST_F(PresenceWebLists, FriendAddressLookedUp)
{
    const User a = userAt(0), b = userAt(1);
    auto instA = installFor(a, 600);
    auto instB = installFor(b, 600);
    ASSERT_FALSE(HasFailure());
    instA->editSettings([](qv::Settings &s) { s.friendLookupSeconds = 1; });
    ASSERT_TRUE(execSql(*instA, QStringLiteral("INSERT INTO DATA_F (MYZH, zh, YHM, IP, BZ) VALUES ('%1', '%2', '%3', '', '')")
                                    .arg(a.account, b.account, b.name)));
    auto ca = logIn(*instA, a);
    ASSERT_FALSE(HasFailure()) << ca->describe().toStdString();
    // A's only cycle, with its web list, ends before B comes on line.
    ASSERT_TRUE(cycleEnded(ca->driver())) << ca->describe().toStdString();
    auto friendIp = [&] {
        const QList<QStringList> r = tableRows(*instA, QStringLiteral("DATA.LDA"),
                                               QStringLiteral("SELECT IP FROM DATA_F WHERE MYZH = '%1' AND zh = '%2'")
                                                   .arg(a.account, b.account));
        return r.size() == 1 ? r.first().first().trimmed() : QStringLiteral("<%1 rows>").arg(r.size());
    };
    ASSERT_EQ(friendIp(), QString());
    auto cb = logIn(*instB, b);
    ASSERT_FALSE(HasFailure()) << cb->describe().toStdString();
    EXPECT_TRUE(qvtest::pollUntil([&] { return friendIp() == b.ip; }, 30)) << friendIp().toStdString() << "\n"
                                                                        << ca->describe().toStdString();
}

} // namespace
