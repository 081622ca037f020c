#pragma once
// The pages of the home site: what each request gets back. The answers are
// the texts the clients search for markers; the HTTP head around them never
// holds a marker ("^", "LOG", "OUT", "!E!ND", ...).
#include "homesite/homesite_config.h"
#include "homesite/homesite_store.h"
#include "homesite/request_parser.h"

#include <QByteArray>
#include <QObject>
#include <QThreadPool>

#include <functional>

namespace qv::homesite {

struct Answer {
    int status = 200;
    QByteArray body;   // GBK
};

// Head and body as one block of bytes, ready for one write.
QByteArray httpAnswer(const Answer &a);
// The head alone (for tests: it must hold no marker).
QByteArray httpHead(int status, qsizetype bodyLength);

// Text made safe for a record field: "^", ";", "*", "!", "#" and "\" become
// their full-width forms and control characters blanks.
QString wireSafe(const QString &text);
// A name or place as records carry it: made safe, then hash-hex text.
QString wireName(const QString &text);

bool isIpv4Text(const QString &text);
bool isRelayText(const QString &text);     // empty, or letters, digits, ".", "_", ":" (at most 64)
bool isAccount(const QString &text);       // five of 0-9 A-Z

class Pages : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const Answer &)>;

    Pages(Store &store, const Config &cfg, QObject *parent = nullptr);
    ~Pages() override;

    // Answers a complete request. done runs on this object's thread, at
    // once or, for the pages that check a password (the hash runs on a
    // worker thread), later.
    void handle(const Request &req, const Done &done);

    // The clock of the on-line list (milliseconds since the epoch).
    void setClock(std::function<qint64()> nowMs) { m_now = std::move(nowMs); }
    qint64 now() const { return m_now(); }

    // Record lists, as the pages send them.
    QString stationList();      // "^rec^rec^" ("^" when there is none)
    QString creditList();
    QString userList();         // "^rec^…^" + "!E!ND"

private:
    QString stationRecords();
    void login(const QString &payload, const Done &done);
    void changePassword(const QString &payload, const Done &done);
    Answer report(const QString &payload);
    Answer leaveMessage(const QString &payload);
    Answer collectMessages(const QString &payload);
    Answer friendAddress(const QString &account);
    Answer findUser(const QString &account);
    // Runs work on the pool, then then() here with its result.
    void offload(std::function<QByteArray()> work, std::function<void(const QByteArray &)> then);
    qint64 timeoutMs() const;
    // The user list as last built, kept while the store's on-line stamp
    // holds, the clock has not gone back and none of its users has timed
    // out: most requests for it find it unchanged.
    struct UserListCache {
        bool valid = false;
        Store::OnlineStamp stamp;
        qint64 builtMs = 0, untilMs = 0;
        QString text;
        QByteArray gbk;
    };
    const UserListCache &cachedUserList();
    UserListCache m_userList;

    Store &m_store;
    Config m_cfg;
    QThreadPool m_pool;
    std::function<qint64()> m_now;
    // Unknown accounts are checked against this, so that timing does not
    // tell them apart from known ones.
    PasswordHash m_dummy;
};

} // namespace qv::homesite
