#pragma once
// The station's friend-data store: one stored text per account, kept in an
// SQLite file so that it survives a restart of the gateway.
#include <QByteArray>
#include <QString>
#include <optional>

namespace qv::gateway {

class FriendStore {
public:
    FriendStore();
    ~FriendStore();
    FriendStore(const FriendStore &) = delete;
    FriendStore &operator=(const FriendStore &) = delete;

    // Opens (creating when missing) the store file; the file is made
    // readable by its owner only, since it holds personal data.
    bool open(const QString &path, QString *error = nullptr);
    void close();
    bool isOpen() const;
    QString path() const { return m_path; }

    // Replaces what the account stored before. The body is kept as sent
    // (GBK bytes, the lines with their CR LF).
    bool store(const QByteArray &account, const QByteArray &body, QString *error = nullptr);
    // The stored body, or nullopt when the account stored nothing.
    std::optional<QByteArray> read(const QByteArray &account, QString *error = nullptr);
    int count();

private:
    QString m_connection;
    QString m_path;
};

} // namespace qv::gateway
