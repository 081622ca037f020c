#pragma once
// Web user lists and friend addresses, run by the background window shouf1.
//
// WckL asks the own home site (c.asp) for the users it knows to be on line,
// in a site exchange run on events (the scan cycle waits only for the
// connection); the answer is read once the text received so far holds
// "!E!ND" and the users go into DATA_ALL (a friend's DATA_F row gets the
// address too). Timer4 then looks up, through each friend's own home site
// (FZH.asp), the address of every friend of the own account whose address
// is still empty, one site exchange per friend, one pass every
// settings().friendLookupSeconds.
#include "protocol/answer_readers.h"
#include "account/homesite.h"
#include "account/siteexchange.h"
#include "client/identity.h"
#include "platform/socket.h"
#include "platform/timer.h"

#include <QObject>
#include <QSqlDatabase>
#include <functional>
#include <memory>

namespace qv {

struct ClientSession;

// ---- Writing users into the store ------------------------------------------

struct WebListOutcome {
    int added = 0;          // DATA_ALL rows added
    bool ownEntry = false;  // the own account listed at the own address and relay
};

// One user of the web list: the old row at the address (when the user has
// no relay address) and the old row of the account are deleted; then the
// user is added unless it is the own account or another account at the
// own address without relay address. Comparisons are exact. A friend of
// the own account gets the address and relay address in DATA_F.
// Returns 1 added, 0 skipped, -1 the own entry.
int storeWebUser(QSqlDatabase db, const UserRecord &user, const Identity &id);
WebListOutcome applyWebList(QSqlDatabase db, const QList<UserRecord> &users, const Identity &id,
                            const std::function<void()> &afterEach = {});
// A user found by the find-user page: the old row of the account is
// deleted, then the user is stored as above. True when a row was added.
bool storeFoundUser(QSqlDatabase db, const UserRecord &user, const Identity &id);
// DATA_F row of the friend (zh = account trimmed, MYZH = owner): IP and BZ.
// True when there was such a row.
bool setFriendAddress(QSqlDatabase db, const QString &owner, const QString &account, const QString &address,
                      const QString &relay);

// ---- The requests ----------------------------------------------------------

class WebLists : public QObject {
    Q_OBJECT
public:
    // Works on the session's identity, home site and web-list state.
    explicit WebLists(ClientSession &session, QObject *parent = nullptr);
    ~WebLists() override;

    // The DATA.LDA connection used (the background window's own).
    void setConnectionName(const QString &name) { m_connection = name; }
    QSqlDatabase db() const;

    QvSocket *wckL() const { return m_wckL; }
    QvSocket *wckL1() const { return m_wckL1; }
    QvTimer *timer4() const { return m_timer4; }

    struct Hooks {
        std::function<void()> stopStatusReport;              // the main window's Timer2
        std::function<void()> refreshMain;                   // the main window's data source
        std::function<void()> refreshGrid;                   // the user grid (unless a row is marked)
        // The friend's home site; lookupHomeSite by default.
        std::function<HomeSiteLookup(const QString &)> siteOf;
    };
    Hooks &hooks() { return m_hooks; }

    // Seconds to wait for the home site in the cycle (11), and for a
    // friend's site to connect and to answer (21 each).
    double listConnectSeconds = 11;
    double friendWaitSeconds = 21;

    // Connects WckL to the own home site (gHomeHost, homePort).
    void requestList();
    // The cycle's step: gWebListState "ON", request, wait for "OK"; when it
    // does not come, ask whether to try again.
    void fetchForCycle();
    // 刷新用户: a new request only when WckL is closed or in error.
    void refreshPressed();
    // Finished reading the last answer.
    bool listRead() const { return m_listRead; }
    WebListOutcome lastOutcome() const { return m_outcome; }

    // One pass of the friend address lookup (the event of Timer4, without
    // its closing pause).
    void friendLookupPass();
    // Ends the waits of Timer4's runs and a running list request (process
    // end, tests).
    void abort();

signals:
    // What the main window's status line shows while a list is read ("" after).
    void statusLine(const QString &text);

private:
    void readList();
    void onTimer4();
    void lookupFriend(const QString &account);

    ClientSession &m_session;
    Identity &m_id;
    QString m_connection;
    Hooks m_hooks;
    QvSocket *m_wckL;
    QvSocket *m_wckL1;
    QvTimer *m_timer4;
    std::unique_ptr<SiteExchange> m_listExchange;   // on WckL
    std::unique_ptr<WebListReader> m_listReader;
    bool m_listRead = false;
    bool m_abort = false;
    WebListOutcome m_outcome;
};

} // namespace qv
