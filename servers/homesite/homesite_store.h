#pragma once
// The home site's data: accounts (with salted password hashes), game
// stations, publishing accounts (credit units), users on line and offline
// messages. One interface over two back ends: an SQLite file (embedded, the
// default) or a PostgreSQL database that several home-site processes share.
// Every statement binds its values; each is prepared once per connection
// and reused, so a request costs no set-up. A PostgreSQL connection that
// breaks is opened again at the next request; the request that met the
// break fails (failures() moves) and is answered as the site's failure.
#include "homesite/db_target.h"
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

    // Opens (creating when missing) the file or database and its tables,
    // upgrading an older schema. A new file is created with owner-only
    // permissions. location: a file path or a postgresql:// URL, whose
    // password is the first line of passwordFile.
    bool open(const QString &location, QString *error = nullptr, const QString &passwordFile = QString());
    bool open(const DbTarget &target, QString *error = nullptr);
    void close();
    bool isOpen() const;
    bool isPostgres() const { return m_target.isPostgres(); }
    const DbTarget &target() const { return m_target; }
    QString lastError() const { return m_error; }
    // Statements that failed since the store was made: a request during
    // which this moved was not carried out as asked.
    quint64 failures() const { return m_failures; }

    // How a process learns that another changed who is on line
    // (PostgreSQL; SQLite reads its file's data version). Row: one read of a
    // version row per user-list request. Notify: LISTEN for the change, no
    // read per request.
    enum class ChangeWatch { Row, Notify };
    void setChangeWatch(ChangeWatch w) { m_watch = w; }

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
    // The report of a user on line whose entry is as u says but for the time
    // seen, and whose account exists: moves that time in one statement.
    // False when it is not such a report (or the statement failed).
    bool refreshOnline(const OnlineUser &u, qint64 timeoutMs);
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
    // Takes the recipient's messages out, oldest first: removed in the same
    // statement that reads them, under row locks, so two processes asking at
    // once never both get one. nullopt when the database failed.
    std::optional<QList<Message>> takeMessages(const QString &recipient);
    bool removeMessages(const QList<qint64> &ids);

    // The tables as rows of plain values, every column in schema order (the
    // copy between back ends and its check).
    static QStringList tableNames();
    std::optional<QList<QVariantList>> tableRows(const QString &table);
    bool isEmpty();
    // Adds rows read by tableRows() from another store, in one transaction.
    bool insertRows(const QString &table, const QList<QVariantList> &rows);

private:
    bool exec(const QString &sql);
    bool fail(const QSqlQuery &q);
    bool begin();
    bool commit();
    void rollback();
    // Opens a broken PostgreSQL connection again (outside transactions).
    bool ready();
    bool openSqlite(QString *error);
    bool openPostgres(QString *error);
    bool upgradePostgres();
    // Runs a cached statement with the values bound in order. change() gives
    // the rows affected (-1 on failure); select() calls row() per result row.
    int change(const char *sql, std::initializer_list<QVariant> values);
    bool select(const char *sql, std::initializer_list<QVariant> values,
                const std::function<void(const QSqlQuery &)> &row);
    QSqlQuery *statement(const char *sql, std::initializer_list<QVariant> values);
    QString m_connection;
    DbTarget m_target;
    QSqlDatabase m_db;
    bool m_inTransaction = false;
    bool m_broken = false;
    quint64 m_failures = 0;
    ChangeWatch m_watch = ChangeWatch::Row;
    qint64 m_notified = 0;
    QHash<const char *, QSqlQuery *> m_statements;
    qint64 m_lastPurgeMs = 0;
    quint64 m_onlineChanges = 0;
    QString m_error;
};

} // namespace qv::homesite
