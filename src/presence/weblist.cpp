/*
 * Fills DATA_ALL and DATA_F from the home site's web user list and then looks up friends'
 * addresses. requestList starts a SiteExchange on WckL, run on events, with a fresh WebListReader.
 * Connecting sets the session's webListState to "OK", which is what fetchForCycle waits for; a
 * complete answer runs readList, which stores every user through applyWebList and starts Timer4.
 * Each Timer4 run does one friend lookup pass, with one exchange on WckL1 per friend whose DATA_F
 * address is empty, and then rearms itself. m_abort ends the waits that check it and stops the
 * rearming.
 */
#include "presence/weblist.h"

#include "client/clientui.h"

#include "client/session.h"
#include "protocol/homesite_request.h"
#include "account/siteexchange.h"
#include "platform/msgbox.h"
#include "platform/settings.h"
#include "platform/wait.h"
#include "presence/scanner.h"
#include "client/eventlog.h"
#include "store/db.h"
#include "store/keyed.h"

#include <QCoreApplication>

namespace qv {

namespace {

const QString kDataAll = QStringLiteral("DATA_ALL");
const QString kDataF = QStringLiteral("DATA_F");

void deleteAllFound(QSqlDatabase db, const QString &table, const Keys &keys)
{
    deleteFound(db, table, keys);
}

bool addUser(QSqlDatabase db, const UserRecord &u, const Identity &id)
{
    // The own account is never added, and another account at the own address is added only with a
    // relay address: an account at myIp with relay "R" is added, the same account with no relay is
    // not.
    if (u.account != id.myAccount && (u.address != id.myIp || !u.relay.isEmpty())) {
        QVariantMap v;
        v.insert(QStringLiteral("IP_ID"), u.address);
        v.insert(QStringLiteral("Name"), u.name);
        v.insert(QStringLiteral("user_ID"), u.account);
        v.insert(QStringLiteral("BZ"), u.relay);
        addRow(db, kDataAll, v);
        // Each added user also fills a matching DATA_F friend row of the own account; with no such
        // row DATA_F stays as it is.
        setFriendAddress(db, id.myAccount, u.account, u.address, u.relay);
        return true;
    }
    return false;
}

} // namespace

bool setFriendAddress(QSqlDatabase db, const QString &owner, const QString &account, const QString &address,
                      const QString &relay)
{
    // The friend row is found by trimmed account and owner; when none matches, false is returned
    // and nothing is written.
    const auto id = findFirst(db, kDataF, {{QStringLiteral("zh"), account.trimmed()}, {QStringLiteral("MYZH"), owner}});
    if (!id)
        return false;
    QVariantMap v;
    v.insert(QStringLiteral("IP"), address);
    v.insert(QStringLiteral("BZ"), relay);
    return editRow(db, kDataF, *id, v);
}

int storeWebUser(QSqlDatabase db, const UserRecord &u, const Identity &id)
{
    // Only a user with no relay address claims its address: old rows at that address are deleted.
    // With a relay address, other rows at the same address stay.
    if (u.relay.isEmpty())
        deleteAllFound(db, kDataAll, {{QStringLiteral("IP_ID"), u.address}});
    // The account's old rows are always deleted first, so after this call the account has at most
    // one DATA_ALL row.
    deleteAllFound(db, kDataAll, {{QStringLiteral("user_ID"), u.account}});
    if (addUser(db, u, id))
        return 1;
    // -1 only for the own account at the own address; the own account listed at another address
    // gives 0.
    if (u.account == id.myAccount && u.address == id.myIp)
        return -1;
    return 0;
}

WebListOutcome applyWebList(QSqlDatabase db, const QList<UserRecord> &users, const Identity &id,
                            const std::function<void()> &afterEach)
{
    WebListOutcome o;
    for (const UserRecord &u : users) {
        const int r = storeWebUser(db, u, id);
        if (r > 0)
            ++o.added;
        else if (r < 0 && u.relay == id.gatewayMark)
            o.ownEntry = true;   // listed as this client is now, relay included
        // Runs after every user, whether it was stored or not.
        if (afterEach)
            afterEach();
    }
    return o;
}

bool storeFoundUser(QSqlDatabase db, const UserRecord &u, const Identity &id)
{
    // Unlike storeWebUser, old rows at the user's address are not deleted.
    deleteAllFound(db, kDataAll, {{QStringLiteral("user_ID"), u.account}});
    return addUser(db, u, id);
}

// ---- WebLists ---------------------------------------------------------------

WebLists::WebLists(ClientSession &session, QObject *parent)
    : QObject(parent), m_session(session), m_id(session.identity)
{
    m_wckL = new QvSocket(this);
    m_wckL->setObjectName(QStringLiteral("WckL"));
    m_wckL1 = new QvSocket(this);
    m_wckL1->setObjectName(QStringLiteral("WckL1"));
    m_timer4 = new QvTimer(this);
    m_timer4->setObjectName(QStringLiteral("Timer4"));
    m_timer4->setInterval(0);
    m_timer4->setReentrant(false);
    // Friends' home sites come from lookupHomeSite unless a caller sets its own hook.
    m_hooks.siteOf = [](const QString &account) { return lookupHomeSite(account); };
    m_listExchange = std::make_unique<SiteExchange>(m_wckL);
    connect(m_timer4, &QvTimer::timeout, this, &WebLists::onTimer4);
}

WebLists::~WebLists()
{
    // Set on destruction so that running waits which check m_abort end and Timer4 is not started
    // again.
    m_abort = true;
}

QSqlDatabase WebLists::db() const
{
    // With no connection name, the default dataDb(); otherwise the named connection, taken without
    // opening it (the false argument).
    return m_connection.isEmpty() ? dataDb() : QSqlDatabase::database(m_connection, false);
}

void WebLists::abort()
{
    m_abort = true;
    m_listExchange->cancel();
}

void WebLists::requestList()
{
    // A fresh reader for each request, so no text of an earlier answer is mixed in; m_listRead
    // stays false until readList runs.
    m_listReader = std::make_unique<WebListReader>();
    m_listRead = false;
    SiteRequest request;
    request.host = m_session.homeHost;
    request.lines = buildRequestLines(RequestShape::WelcomeReferer, request.host, m_session.homePath,
                                      QString::fromLatin1(page::kC));
    request.connectSeconds = listConnectSeconds;
    // WckL's tag is emptied when it connects and then gathers the answer;
    // it keeps the text of the last answer until the next connection.
    request.keepTag = true;
    WebListReader *reader = m_listReader.get();
    SiteExchange::Steps steps;
    steps.answered = [reader] { return reader->finished(); };
    steps.afterChunk = [this, reader] {
        emit statusLine(QStringLiteral("正在网站取数据........"));
        m_wckL->setTag(reader->text());
    };
    // The connection alone sets "OK", which ends fetchForCycle's wait; the answer is read later,
    // on events.
    steps.connected = [this] { m_session.webListState = QStringLiteral("OK"); };
    // An answer without its end marker ends at the exchange's bound: the
    // status line keeps its text, and the next request starts afresh.
    steps.done = [this](SiteOutcome outcome) {
        if (outcome == SiteOutcome::Answered)
            readList();
    };
    m_listExchange->start(request, *reader, steps);
}

void WebLists::fetchForCycle()
{
    // Each try sets "ON" and waits up to listConnectSeconds (11 by default) for "OK" or abort; Yes
    // tries again, any other answer cancels the exchange and the cycle goes on without the web
    // list.
    for (;;) {
        m_session.webListState = QStringLiteral("ON");
        requestList();
        waitUntil([this] { return m_session.webListState == QLatin1String("OK") || m_abort; }, listConnectSeconds);
        if (m_session.webListState == QLatin1String("OK") || m_abort)
            return;
        const Answer a = msgYesNo(QStringLiteral("不能从网页下载数据，是否重试？\r\n如选“NO”你只能自找用户了!"));
        if (a != Answer::Yes) {
            m_listExchange->cancel();
            return;
        }
    }
}

void WebLists::refreshPressed()
{
    // WckL is closed (or was left in error) whenever no request runs on it.
    if (!m_listExchange->running())
        requestList();
}

void WebLists::readList()
{
    m_listRead = true;
    const QList<UserRecord> users = m_listReader->records();
    // Malformed records do not stop the read: the well-formed users are stored, then the error
    // notice follows.
    const bool failed = m_listReader->malformed() > 0;
    // After each user the main data source is refreshed and events are processed, so the window
    // stays responsive while a long list is stored.
    m_outcome = applyWebList(db(), users, m_id, [this] {
        if (m_hooks.refreshMain)
            m_hooks.refreshMain();
        QCoreApplication::processEvents();
    });
    // The status report stops only once the site lists the own entry: a
    // list read before the first report must not keep the user off line.
    if (m_outcome.ownEntry) {
        if (m_hooks.stopStatusReport)
            m_hooks.stopStatusReport();
        ClientUi::of(m_session.ui).notifyOrStatus(QStringLiteral("你的信息已送出!"));
    }
    if (failed)
        ClientUi::of(m_session.ui).notifyOrLog(QStringLiteral("接收用户名单错误，请刷新一下试试。"));
    // Friend lookups start 10 ms after each list is read, when the list may already have filled
    // some friend addresses.
    m_timer4->start(10);
    emit statusLine(QString());
}

void WebLists::onTimer4()
{
    // The pause after a run is the timer's next interval rather than a wait
    // inside the event, so that other waits (a scan cycle's) are not held
    // up behind it.
    m_timer4->setInterval(0);
    // A WckL1 left closing or in error is closed, and the next try comes 5000 ms later instead of
    // a lookup pass.
    if (m_wckL1->state() == QvSocket::Closing || m_wckL1->state() == QvSocket::Error) {
        m_wckL1->close();
        if (!m_abort)
            m_timer4->start(5000);
        return;
    }
    friendLookupPass();
    if (!m_abort)
        m_timer4->start(qMax(1, int(settings().friendLookupSeconds * 1000)));
}

void WebLists::friendLookupPass()
{
    // The accounts are gathered first and each row is checked again before its lookup, since a
    // lookup processes events and the rows may change meanwhile.
    QStringList friends;
    for (const QVariantMap &row : rows(db(), kDataF)) {
        if (fieldText(row, QStringLiteral("MYZH")) == m_id.myAccount
            && fieldText(row, QStringLiteral("IP")).trimmed().isEmpty())
            friends << fieldText(row, QStringLiteral("zh")).trimmed();
    }
    for (const QString &account : friends) {
        if (m_abort)
            return;
        // The row may have got its address meanwhile (web list, chat).
        const auto id = findRow(db(), kDataF, {{QStringLiteral("zh"), account}, {QStringLiteral("MYZH"), m_id.myAccount}});
        if (!id || !fieldText(*id, QStringLiteral("IP")).trimmed().isEmpty())
            continue;
        lookupFriend(account);
        QCoreApplication::processEvents();
    }
    // The grid is refreshed once per pass, after all lookups.
    if (m_hooks.refreshGrid)
        m_hooks.refreshGrid();
    ClientUi::of(m_session.ui).notifyOrStatus(QStringLiteral("好友IP查找完成"));
}

void WebLists::lookupFriend(const QString &account)
{
    m_timer4->setTag(QString());
    m_wckL1->setTag(account);
    // While WckL1 is not closed, only its tag changes and this friend gets no lookup in this pass.
    if (m_wckL1->state() != QvSocket::Closed)
        return;
    const HomeSiteLookup site = m_hooks.siteOf(account);
    // With no home site known for the account there is nothing to ask; a notice is given and WckL1
    // is closed.
    if (!site.found) {
        ClientUi::of(m_session.ui).notifyOrLog(QStringLiteral("此帐号没有找到主宿HTM,请更新 ZHFP.LDA 文件!"));
        m_wckL1->close();
        return;
    }
    // While the answer is awaited WckL1's tag is the friend's account and
    // Timer4's tag gathers the answer.
    SiteRequest request = accountPageRequest(site, page::kFzh, account);
    request.connectSeconds = friendWaitSeconds;
    request.answerSeconds = friendWaitSeconds;
    request.cancelled = [this] { return m_abort; };
    FriendAddressReader reader;
    const SiteOutcome outcome = exchangeWithSite(m_wckL1, request, reader, [&reader] { return reader.finished(); },
                                                 [&] { m_timer4->setTag(reader.text()); });
    // Only an answered exchange writes the address; after a timeout or cancel the IP stays empty,
    // so a later pass tries this friend again.
    if (outcome == SiteOutcome::Answered)
        setFriendAddress(db(), m_id.myAccount, account, reader.address(), reader.relay());
    // The tags, remote host and local port are cleared, so the next lookup starts on a reset
    // WckL1.
    m_timer4->setTag(QString());
    m_wckL1->setRemoteHost(QString());
    m_wckL1->resetLocalPort();
}

} // namespace qv
