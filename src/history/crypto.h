#pragma once
// The history's keys and sealed rows (libsodium).
//
// Each account has one random data key. It is kept in the store only
// wrapped: sealed with XChaCha20-Poly1305 under a key-encryption key that
// Argon2id derives from the account's password and a random salt, with the
// account as associated data (a wrapped key copied to another account's row
// does not open). A row is sealed with the data key; its associated data
// binds it to its owner, partner and time, so a row moved elsewhere or
// changed in any byte does not open. A password change re-wraps the one
// data key; the rows stay as they are.
//
// Keys live in sodium-locked memory and are wiped when they go.
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace qv::history {

// Makes libsodium ready; false when it cannot be used (then nothing is kept).
bool cryptoReady();

class SecretKey {
public:
    static constexpr int kBytes = 32;
    // A fresh random key.
    static std::unique_ptr<SecretKey> random();
    SecretKey();
    ~SecretKey();   // wipes the bytes
    SecretKey(const SecretKey &) = delete;
    SecretKey &operator=(const SecretKey &) = delete;
    unsigned char *bytes() { return m_bytes; }
    const unsigned char *bytes() const { return m_bytes; }

private:
    unsigned char *m_bytes;
};

// Cost of the password derivation, kept with the wrapped key.
struct KdfCost {
    quint64 ops = 0;
    quint64 mem = 0;
    static KdfCost interactive();
    static KdfCost minimal();   // tests and benchmarks
};

struct WrappedKey {
    QByteArray salt;
    KdfCost cost;
    QByteArray sealed;   // nonce followed by the sealed data key
};

// Wraps `key` under a key derived from `password`, bound to `account`.
std::optional<WrappedKey> wrapKey(const SecretKey &key, const QString &account, const QString &password, KdfCost cost);
// The data key, or nullptr when the password, the account or a byte does not fit.
std::unique_ptr<SecretKey> unwrapKey(const WrappedKey &wrapped, const QString &account, const QString &password);

// Nonce followed by the sealed text.
QByteArray seal(const SecretKey &key, const QByteArray &plain, const QByteArray &ad);
std::optional<QByteArray> open(const SecretKey &key, const QByteArray &sealed, const QByteArray &ad);

// A keyed digest (16 bytes): the same input gives the same tag under one
// key and says nothing without it. Rows name their partner by it.
QByteArray tag(const SecretKey &key, const QByteArray &input);
// The unkeyed digest that names an account's rows in the file.
QByteArray ownerTag(const QString &account);

} // namespace qv::history
