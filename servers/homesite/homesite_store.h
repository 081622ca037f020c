#pragma once
// The home site's own SQLite file: accounts (with salted password hashes),
// game stations, publishing accounts (credit units), users on line and
// offline messages. Every statement binds its values; each is prepared
// once per open file and reused, so a request costs no set-up.
#include "homesite/password.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <initializer_list>
#include <optional>

namespace qv::homesite {

struct Account {
    QString account;
    QString name;
    PasswordHash password;
};

struct Station {
    QString account, name, address, place;
};

struct Credit {
    QString account, name;
};

struct OnlineUser {
    QString account, address, name, relay;
    qint64 seenMs = 0;   // last status report, milliseconds since the epoch
};

struct Message {
    qint64 id = 0;
    QString recipient, sender;
    QStringList lines;
    qint64 leftMs = 0;
};

class Store {
public:
    Store();
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Opens (creating when missing) the file and its tables. The file is
    // created with owner-only permissions.
    bool open(const QString &path, QString *error = nullptr);
    void close();
    bool isOpen() const;
    QString lastError() const { return m_error; }

    // Accounts
    bool addAccount(const QString &account, const QString &name, const PasswordHash &pw);
    bool removeAccount(const QString &account);   // also its on-line entry and messages
    bool setPassword(const QString &account, const PasswordHash &pw);
    // Replaces the hash only while it is still `old` (a password changed in
    // the meantime wins).
    bool replacePassword(const QString &account, const PasswordHash &old, const PasswordHash &pw);
    std::optional<Account> account(const QString &account);
    QList<Account> accounts();

    // Stations
    bool putStation(const Station &s);            // adds or replaces
    bool removeStation(const QString &account);
    QList<Station> stations();

    // Publishing accounts
    bool putCredit(const Credit &c);
    bool removeCredit(const QString &account);
    QList<Credit> credits();

    // Users on line. Entries older than the time-out count as gone; they
    // are removed when read (at most once a minute: the reads skip them anyway).
    // A report of u at u.seenMs; timeoutMs is the time-out of the lists.
    bool reportOnline(const OnlineUser &u, qint64 timeoutMs);
    // Moves whenever the rows online() gives may have changed other than in
    // their time seen: an account came on line, went, changed its address,
    // name or relay, was purged, or another connection (the admin command)
    // wrote the file. Lists built from online() stay right while it holds and
    // none of their users has timed out.
    struct OnlineStamp {
        qint64 otherWrites = -1;
        quint64 ownChanges = 0;
        bool operator==(const OnlineStamp &o) const
        {
            return otherWrites == o.otherWrites && ownChanges == o.ownChanges;
        }
    };
    OnlineStamp onlineStamp();
    bool reportOffline(const QString &account);
    QList<OnlineUser> online(qint64 nowMs, qint64 timeoutMs, bool purge = true);
    std::optional<OnlineUser> onlineUser(const QString &account, qint64 nowMs, qint64 timeoutMs);

    // Offline messages. Storing beyond the limit drops the oldest.
    bool addMessage(const Message &m, int maxPerRecipient);
    QList<Message> messages(const QString &recipient);
    bool removeMessages(const QList<qint64> &ids);

private:
    bool exec(const QString &sql);
    bool fail(const QSqlQuery &q);
    // Runs a cached statement with the values bound in order. change() gives
    // the rows affected (-1 on failure); select() calls row() per result row.
    int change(const char *sql, std::initializer_list<QVariant> values);
    bool select(const char *sql, std::initializer_list<QVariant> values,
                const std::function<void(const QSqlQuery &)> &row);
    QSqlQuery *statement(const char *sql, std::initializer_list<QVariant> values);
    QString m_connection;
    QSqlDatabase m_db;
    QHash<const char *, QSqlQuery *> m_statements;
    qint64 m_lastPurgeMs = 0;
    quint64 m_onlineChanges = 0;
    QString m_error;
};

} // namespace qv::homesite
