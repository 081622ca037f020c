// Web user lists, friend addresses and finding a user: the rows written for
// each kind of record, and the requests against a fake home site on
// loopback that cuts its answers at awkward places.
// Addresses 127.0.11.31-127.0.11.50, ports 28550-28599 only.
#include "client/session.h"
#include "protocol/answer_readers.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/wait.h"
#include "presence/finduser.h"
#include "presence/scanner.h"
#include "presence/weblist.h"
#include "client/clientui.h"
#include "client/eventlog.h"
#include "client/state.h"
#include "store/db.h"
#include "store/keyed.h"
#include "store/schema.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "db_folder.h"
#include "status_view.h"
#include <memory>

using namespace qv;

namespace {

constexpr int kPort = 28551;
const QString kSite = QStringLiteral("127.0.11.31");
const QString kOwn = QStringLiteral("OWN01");
const QString kOwnIp = QStringLiteral("127.0.11.32");
const QString kDataAll = QStringLiteral("DATA_ALL");
const QString kDataF = QStringLiteral("DATA_F");

// A home site that answers each request with the given pieces, one send
// each with a short pause, then closes.
struct FakeSite {
    QvSocket listener;
    QvSocket conn;
    QString request;
    QStringList answer;
    int requests = 0;
    bool hold = false;   // keep the connection open after the answer
    FakeSite()
    {
        listener.setBindAddress(kSite);
        listener.setLocalPort(kPort);
        conn.setBindAddress(kSite);
        QObject::connect(&listener, &QvSocket::connectionRequest, &listener, [this](int id) {
            ++requests;
            conn.close();
            request.clear();
            conn.accept(id);
        });
        QObject::connect(&conn, &QvSocket::dataArrival, &conn, [this](qint64) {
            request += conn.getText();
            if (!request.contains(QLatin1String("conclusion=")) || !request.endsWith(QLatin1String("\r\n")))
                return;
            for (const QString &p : answer) {
                conn.sendText(p);
                waitSeconds(0.08);
            }
            if (!hold)
                conn.close();
        });
    }
    bool listen() { return listener.listen(); }
};

HomeSiteLookup siteAt(const QString &host)
{
    HomeSiteLookup s;
    s.found = !host.isEmpty();
    s.host = host;
    return s;
}

class PresenceWeb : public qvtest::DbFolderTest {
protected:
    void SetUp() override
    {
        DbFolderTest::SetUp();
        session.ui = &ui;
        settings().homePort = kPort;
        settings().friendLookupSeconds = 0.05;
        settings().bindAddress = QString();
        session.homeHost = kSite;
        session.homePath.clear();
        id.myAccount = kOwn;
        id.myUserName = QStringLiteral("自己");
        id.myIp = kOwnIp;
        deleteAll(db(), kDataAll);
        deleteAll(db(), kDataF);
    }

    static QSqlDatabase db() { return dataDb(); }
    static UserRecord web(const QString &text) { return *parseWebUserRecord(text); }
    void addFriend(const QString &account, const QString &ip = {})
    {
        addRow(db(), kDataF, {{QStringLiteral("MYZH"), kOwn}, {QStringLiteral("zh"), account}, {QStringLiteral("IP"), ip}});
    }
    QString friendIp(const QString &account) const
    {
        const auto r = findRow(db(), kDataF, {{QStringLiteral("zh"), account}, {QStringLiteral("MYZH"), kOwn}});
        return r ? fieldText(*r, QStringLiteral("IP")) + QLatin1Char('|') + fieldText(*r, QStringLiteral("BZ")) : QString();
    }
    QStringList users() const
    {
        QStringList out;
        for (const QVariantMap &r : rows(db(), kDataAll))
            out << fieldText(r, QStringLiteral("user_ID")) + QLatin1Char('@') + fieldText(r, QStringLiteral("IP_ID"));
        return out;
    }

    ClientSession session;
    ClientUi ui;
    Identity &id = session.identity;
};

// What each kind of web-list record does to DATA_ALL and DATA_F.
TEST_F(PresenceWeb, WebListRecordRules)
{
    addFriend(QStringLiteral("AB12C"));
    addRow(db(), kDataAll, {{QStringLiteral("IP_ID"), QStringLiteral("10.0.0.3")}, {QStringLiteral("user_ID"), QStringLiteral("MOVED")}});
    addRow(db(), kDataAll, {{QStringLiteral("IP_ID"), QStringLiteral("10.0.0.4")}, {QStringLiteral("user_ID"), QStringLiteral("GONE4")}});
    const QList<UserRecord> list = {
        web(QStringLiteral("AB12C192.168.0.7;#D5#C5;")),                 // a friend, reached directly
        web(QStringLiteral("OWN01") + kOwnIp + QStringLiteral(";me;")),   // the own entry
        web(QStringLiteral("OTHER") + kOwnIp + QStringLiteral(";same machine;")),
        web(QStringLiteral("RELAY") + kOwnIp + QStringLiteral(";via;relay;10.9.9.9")),  // own address but relayed
        web(QStringLiteral("MOVED10.0.0.5;m;")),                         // moved: old row goes
        web(QStringLiteral("NEW0410.0.0.4;n;")),                         // took another user's address
    };
    const WebListOutcome o = applyWebList(db(), list, id);
    EXPECT_TRUE(o.ownEntry);
    EXPECT_EQ(o.added, 4);
    EXPECT_EQ(users(), QStringList({QStringLiteral("AB12C@192.168.0.7"), QStringLiteral("RELAY@") + kOwnIp,
                                    QStringLiteral("MOVED@10.0.0.5"), QStringLiteral("NEW04@10.0.0.4")}));
    const auto f = findRow(db(), kDataAll, {{QStringLiteral("user_ID"), QStringLiteral("AB12C")}});
    ASSERT_TRUE(f);
    EXPECT_EQ(fieldText(*f, QStringLiteral("Name")), QStringLiteral("张"));
    EXPECT_EQ(friendIp(QStringLiteral("AB12C")), QStringLiteral("192.168.0.7|"));
    const auto r = findRow(db(), kDataAll, {{QStringLiteral("user_ID"), QStringLiteral("RELAY")}});
    ASSERT_TRUE(r);
    EXPECT_EQ(fieldText(*r, QStringLiteral("Name")), QStringLiteral("via;relay"));
    EXPECT_EQ(fieldText(*r, QStringLiteral("BZ")), QStringLiteral("10.9.9.9"));
}

// The own entry counts as listed only with the relay this client reports
// now: after a station switch the site may still list the station left.
TEST_F(PresenceWeb, OwnEntryListedOnlyWithTheCurrentRelay)
{
    id.gatewayMark = QStringLiteral("127.0.11.2");
    struct Case {
        const char *record;
        bool own;
    };
    const Case cases[] = {
        {";me;127.0.11.2", true},
        {";me;127.0.11.3", false},   // the station left behind
        {";me;", false},
    };
    for (const Case &c : cases) {
        const QList<UserRecord> list = {web(QStringLiteral("OWN01") + kOwnIp + QString::fromUtf8(c.record))};
        EXPECT_EQ(applyWebList(db(), list, id).ownEntry, c.own) << c.record;
    }
}

// The list is read once "!E!ND" has arrived, also when the marker is cut
// in two; the own entry reaches the status line, the friend lookup starts.
TEST_F(PresenceWeb, WebListRequestWithSplitEndMarker)
{
    FakeSite site;
    ASSERT_TRUE(site.listen());
    site.answer = {QStringLiteral("HTTP/1.0 200 OK\r\n\r\n^AB12C127.0.11.40;#D5#C5;^OW"),
                   QStringLiteral("N01") + kOwnIp + QStringLiteral(";me;^!E!"), QStringLiteral("ND")};
    QStringList status;
    WebLists lists(session);
    QObject::connect(&lists, &WebLists::statusLine, [&](const QString &t) { status << t; });
    auto screen = std::make_unique<qvtest::StatusView>(ui.mainStatus);   // the main window
    screen->onText = [&](const QString &t) { status << t; };
    int stopped = 0;
    lists.hooks().stopStatusReport = [&] { ++stopped; };
    session.webListState.clear();
    lists.requestList();
    ASSERT_TRUE(waitUntil([&] { return lists.listRead(); }, 5)) << lists.wckL()->tag().toStdString();
    screen.reset();
    EXPECT_EQ(session.webListState, QStringLiteral("OK"));
    EXPECT_TRUE(site.request.startsWith(QStringLiteral("POST http://127.0.11.31/IISSamples/Default/c.asp HTTP/1.0\r\n")))
        << site.request.toStdString();
    EXPECT_EQ(users(), QStringList({QStringLiteral("AB12C@127.0.11.40")}));
    EXPECT_EQ(stopped, 1);
    EXPECT_TRUE(status.contains(QStringLiteral("正在网站取数据........")));
    EXPECT_TRUE(status.contains(QStringLiteral("你的信息已送出!")));
    // The status line is emptied once the list has been read.
    EXPECT_GE(status.indexOf(QString(), status.indexOf(QStringLiteral("你的信息已送出!"))), 0);
    EXPECT_TRUE(lists.timer4()->isActive());
    lists.timer4()->setInterval(0);
    EXPECT_EQ(lists.wckL()->state(), QvSocket::Closed);
}

// A list whose end marker never comes ends at the answer bound: WckL is
// closed, the status line keeps its text, and 刷新用户 asks afresh.
TEST_F(PresenceWeb, WebListWithoutEndMarkerEndsAtTheBound)
{
    FakeSite site;
    ASSERT_TRUE(site.listen());
    site.answer = {QStringLiteral("HTTP/1.0 200 OK\r\n\r\n^AB12C127.0.11.40;#D5#C5;^")};
    site.hold = true;
    const double bound = settings().answerWaitSeconds;
    settings().answerWaitSeconds = 0.5;
    QStringList status;
    WebLists lists(session);
    QObject::connect(&lists, &WebLists::statusLine, [&](const QString &t) { status << t; });
    lists.requestList();
    ASSERT_TRUE(waitUntil([&] { return site.requests == 1 && lists.wckL()->state() == QvSocket::Closed; }, 5));
    EXPECT_FALSE(lists.listRead());
    EXPECT_EQ(status.value(status.size() - 1), QStringLiteral("正在网站取数据........"));
    EXPECT_TRUE(lists.wckL()->tag().endsWith(QLatin1String("^AB12C127.0.11.40;#D5#C5;^")));
    EXPECT_TRUE(users().isEmpty());
    lists.refreshPressed();
    EXPECT_TRUE(waitUntil([&] { return site.requests == 2; }, 5));
    lists.abort();
    settings().answerWaitSeconds = bound;
}

// The cycle's step: no home site within the wait asks whether to retry;
// "No" goes on without the list.
TEST_F(PresenceWeb, CycleAsksAgainWhenTheSiteDoesNotConnect)
{
    WebLists lists(session);
    lists.listConnectSeconds = 0.3;
    session.homeHost = QStringLiteral("127.0.11.33");  // nobody listens there
    int asked = 0;
    setBoxPresenter([&](const BoxRequest &r) {
        boxes << r.text;
        return ++asked < 2 ? Answer::Yes : Answer::No;
    });
    lists.fetchForCycle();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(boxes.value(0), QStringLiteral("不能从网页下载数据，是否重试？\r\n如选“NO”你只能自找用户了!"));
    EXPECT_EQ(lists.wckL()->state(), QvSocket::Closed);
}

// Friend lookup: each friend without address is asked for at its own home
// site; an answer cut anywhere still counts; an empty address stays empty;
// a friend without home site is reported.
TEST_F(PresenceWeb, FriendLookupPass)
{
    FakeSite site;
    ASSERT_TRUE(site.listen());
    addFriend(QStringLiteral("FRND1"));
    addFriend(QStringLiteral("FRND2"));
    addFriend(QStringLiteral("NOSIT"));
    addFriend(QStringLiteral("KNOWN"), QStringLiteral("127.0.11.45"));
    WebLists lists(session);
    QStringList asked;
    lists.hooks().siteOf = [&](const QString &account) {
        asked << account;
        return siteAt(account == QLatin1String("NOSIT") ? QString() : kSite);
    };
    QStringList answers = {QStringLiteral("^127.0.11"), QStringLiteral(".41^127.0.11.49"), QStringLiteral("^")};
    QObject::connect(&site.listener, &QvSocket::connectionRequest, &site.listener, [&](int) {
        site.answer = asked.last() == QLatin1String("FRND1") ? answers : QStringList{QStringLiteral("HTTP/1.0 200 OK\r\n\r\n^^^")};
    });
    lists.friendLookupPass();
    EXPECT_EQ(asked, QStringList({"FRND1", "FRND2", "NOSIT"}));
    EXPECT_TRUE(site.request.contains(QLatin1String("/IISSamples/Default/FZH.asp")));
    EXPECT_EQ(friendIp(QStringLiteral("FRND1")), QStringLiteral("127.0.11.41|127.0.11.49"));
    EXPECT_EQ(friendIp(QStringLiteral("FRND2")), QStringLiteral("|"));
    EXPECT_TRUE(boxes.contains(QStringLiteral("此帐号没有找到主宿HTM,请更新 ZHFP.LDA 文件!")));
    EXPECT_TRUE(boxes.contains(QStringLiteral("好友IP查找完成")));
}

// Find a user: own account without any request, no site, found (record cut
// in two), found again replacing the old row, not on line ("^^" cut in two),
// no home site listening.
TEST_F(PresenceWeb, FindUserOutcomes)
{
    FakeSite site;
    ASSERT_TRUE(site.listen());
    addFriend(QStringLiteral("FOUND"));
    addRow(db(), kDataAll, {{QStringLiteral("IP_ID"), QStringLiteral("127.0.11.44")}, {QStringLiteral("user_ID"), QStringLiteral("FOUND")}});
    FindUser find(id);
    find.connectSeconds = 1;
    find.answerSeconds = 3;
    QString host = kSite;
    int lookups = 0;
    find.siteOf = [&](const QString &account) {
        ++lookups;
        return siteAt(account == QLatin1String("NOSIT") ? QString() : host);
    };
    struct Case {
        const char *what;
        QString account;
        QStringList answer;
        QString host;
        FindUser::Outcome outcome;
        int lookups;
    };
    const Case cases[] = {
        {"own account", kOwn, {}, kSite, FindUser::Outcome::OwnAccount, 0},
        {"no site", QStringLiteral("NOSIT"), {}, kSite, FindUser::Outcome::NoSite, 1},
        {"found, cut", QStringLiteral("FOUND"),
         {QStringLiteral("HTTP/1.0 200 OK\r\n\r\n^FOUND127.0.11"), QStringLiteral(".42;#D5#C5;^")}, kSite,
         FindUser::Outcome::Found, 1},
        {"not on line, cut", QStringLiteral("NOONE"), {QStringLiteral("x^"), QStringLiteral("^x")}, kSite,
         FindUser::Outcome::NotOnLine, 1},
        {"no site listening", QStringLiteral("NOONE"), {}, QStringLiteral("127.0.11.34"),
         FindUser::Outcome::ConnectFailed, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lookups = 0;
        host = c.host;
        site.answer = c.answer;
        EXPECT_EQ(find.search(c.account), c.outcome);
        EXPECT_EQ(lookups, c.lookups);
        EXPECT_EQ(find.winsock1()->state(), QvSocket::Closed);
        EXPECT_TRUE(find.winsock1()->tag().isEmpty());
    }
    EXPECT_EQ(users(), QStringList({QStringLiteral("FOUND@127.0.11.42")}));
    EXPECT_EQ(friendIp(QStringLiteral("FOUND")), QStringLiteral("127.0.11.42|"));
    EXPECT_TRUE(site.request.contains(QLatin1String("/IISSamples/Default/FZH1.ASP")));
    EXPECT_TRUE(site.request.contains(QLatin1String("kind=NOONE")));
}

} // namespace
