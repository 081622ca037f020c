#pragma once
// The chat history file: one SQLite file in the installation folder holding
// the lines of every account that used this machine, each account's rows
// sealed with its own data key (history/crypto.h). The file names an owner
// and a partner only by digests; time stays plain so that old rows can be
// dropped without a key. Everything else (own account, partner account and
// name, direction, route, the text) is inside the sealed body.
//
// A store serves one account at a time: unlock() opens its key with the
// password given at log-in, lock() wipes it. Lines read are kept in memory
// while unlocked (search runs there) and never written anywhere in plain.
#include "history/crypto.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

struct sqlite3;

namespace qv::history {

enum class Direction : quint8 { Out = 0, In = 1 };

struct Line {
    qint64 atMs = 0;            // when it was shown (ms since the epoch, UTC)
    QString ownAccount;
    QString partnerAccount;
    QString partnerName;
    Direction direction = Direction::In;
    QString route;              // "direct", "own station" or "foreign station"
    QString text;               // the line as the chat box shows it
    bool operator==(const Line &) const = default;
};

struct Partner {
    QString account;
    QString name;
    qint64 lastMs = 0;
    int lines = 0;
};

enum class Unlock {
    Opened,       // the account's key opened with this password
    Created,      // first use by this account: a new key was made
    Refused,      // the password does not open the key (wrong, or changed elsewhere)
    Unavailable,  // the file or libsodium cannot be used
};

class Store {
public:
    explicit Store(const QString &path);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    bool fileOpen() const { return m_db != nullptr; }
    Unlock unlock(const QString &account, const QString &password, KdfCost cost = KdfCost::interactive());
    void lock();
    bool unlocked() const { return m_key != nullptr; }
    const QString &account() const { return m_account; }
    // The owner changed the password here: the data key is wrapped anew.
    bool changePassword(const QString &newPassword, KdfCost cost = KdfCost::interactive());

    // Writes one line at once (a killed process keeps every line appended).
    bool append(const Line &line);
    // Several lines in one transaction.
    bool append(const QList<Line> &lines);

    // The account's lines, oldest first (rows that do not open are skipped
    // and counted in unreadable()).
    const QList<Line> &lines();
    int unreadable() const { return m_unreadable; }
    // Newest talk first. Before lines() was read, from the newest readable
    // row of each partner only (the window's first look opens no more).
    QList<Partner> partners();
    QList<Line> conversation(const QString &partnerAccount);
    // A conversation's size and a part of it, oldest first, without opening
    // the other lines while lines() was not read (rows that do not open are
    // counted in the size and left out of the page).
    int conversationSize(const QString &partnerAccount);
    QList<Line> conversationPage(const QString &partnerAccount, int offset, int count);
    bool linesRead() const { return m_loaded; }
    // Reads up to `rows` more of the account's lines into memory, so that
    // the rest of the history comes in pieces after the first look; true
    // once all are in (lines() reads what is left at once).
    bool readMore(int rows);
    // Lines holding `needle` (case-insensitive), newest first, at most `max`.
    QList<Line> search(const QString &needle, int max);

    int removeConversation(const QString &partnerAccount);
    int removeAll();
    // Drops the account's rows older than `keepDays` days and, oldest first,
    // those beyond `maxBytes` of sealed text. Returns how many went.
    int prune(int keepDays, qint64 maxBytes, qint64 nowMs);

private:
    bool exec(const char *sql);
    QByteArray rowAd(const QByteArray &partnerTag, qint64 atMs) const;
    QByteArray partnerTag(const QString &partnerAccount) const;
    void loadLines();
    // The row's line when it opens and belongs where it is stored.
    std::optional<Line> openRow(const QByteArray &partner, qint64 at, const QByteArray &body) const;

    sqlite3 *m_db = nullptr;
    QString m_account;
    QByteArray m_owner;
    std::unique_ptr<SecretKey> m_key;
    bool m_loaded = false;
    bool m_reading = false;     // readMore has begun and not ended
    qint64 m_readId = 0;        // the last row id it read
    QList<Line> m_lines;
    int m_unreadable = 0;
};

} // namespace qv::history
