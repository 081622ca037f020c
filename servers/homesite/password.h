#pragma once
// Password storage of the home site: Argon2id through libsodium
// (crypto_pwhash_str), one self-describing string per account holding the
// algorithm, its cost and a random salt. Passwords are hashed as the GBK
// bytes the clients send; the clear text is never stored.
//
// Accounts from before Argon2id carry PBKDF2-HMAC-SHA256 (salt, hash,
// rounds). They still verify, and the site rehashes them with Argon2id at
// the next successful log-in.
#include <QByteArray>
#include <QString>

namespace qv::homesite {

// Argon2id cost: passes over memory and the memory used, per hash.
struct HashCost {
    quint64 ops = 2;              // 2 passes over 19 MiB: the common minimum for
                                  // passwords checked on line
    quint64 memoryKiB = 19 * 1024;
};

struct PasswordHash {
    QByteArray encoded;    // "$argon2id$v=19$m=…,t=…,p=1$salt$hash"; empty: a PBKDF2 row
    QByteArray salt;       // PBKDF2 rows: 16 random bytes
    QByteArray hash;       // PBKDF2 rows: 32 bytes
    int iterations = 0;    // PBKDF2 rows: rounds

    bool isLegacy() const { return encoded.isEmpty(); }
};

// Prepares libsodium; false when it cannot run (then nothing can be hashed).
bool initPasswordHashing();
// The bounds libsodium accepts, for checking settings.
bool hashCostValid(const HashCost &cost, QString *why = nullptr);

// A new Argon2id hash. Empty encoded when the hash could not be made (no
// memory for the cost).
PasswordHash hashPassword(const QByteArray &password, const HashCost &cost);
// Compares in constant time (PBKDF2) or through libsodium (Argon2id).
bool passwordMatches(const QByteArray &password, const PasswordHash &stored);
// True for PBKDF2 rows and for Argon2id hashes made at another cost.
bool needsRehash(const PasswordHash &stored, const HashCost &cost);

// PBKDF2-HMAC-SHA256 as the site stored passwords before: kept to verify
// old rows (and to make such rows in tests).
PasswordHash legacyPbkdf2Hash(const QByteArray &password, int iterations);
QByteArray derivePasswordKey(const QByteArray &password, const QByteArray &salt, int iterations);
bool constantTimeEqual(const QByteArray &a, const QByteArray &b);

} // namespace qv::homesite
