/*
 * Hashes and verifies home-site passwords with libsodium's Argon2id string format, and still
 * verifies older PBKDF2-SHA256 records made of salt, iteration count and raw key. hashCostValid
 * bounds the configured cost. hashPassword returns an empty hash when the cost is invalid or
 * libsodium fails, and its callers treat that as failure. passwordMatches chooses the check by
 * isLegacy, and needsRehash flags any legacy record or any Argon2id string whose parameters differ
 * from the cost. initPasswordHashing must run before the others, as libsodium requires.
 */
#include "homesite/password.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <sodium.h>

namespace qv::homesite {

bool initPasswordHashing()
{
    return sodium_init() >= 0;
}

bool hashCostValid(const HashCost &cost, QString *why)
{
    // The cost is given in KiB: 65536 KiB is 67108864 bytes, or 64 MiB.
    const quint64 memBytes = cost.memoryKiB * 1024;
    if (cost.ops < crypto_pwhash_OPSLIMIT_MIN || cost.ops > crypto_pwhash_OPSLIMIT_MAX) {
        if (why)
            *why = QStringLiteral("the password hash needs at least %1 passes").arg(crypto_pwhash_OPSLIMIT_MIN);
        return false;
    }
    if (cost.memoryKiB > (quint64(1) << 32) || memBytes < crypto_pwhash_MEMLIMIT_MIN
        || memBytes > crypto_pwhash_MEMLIMIT_MAX) {
        if (why)
            *why = QStringLiteral("the password hash needs at least %1 KiB of memory").arg(crypto_pwhash_MEMLIMIT_MIN / 1024);
        return false;
    }
    return true;
}

PasswordHash hashPassword(const QByteArray &password, const HashCost &cost)
{
    PasswordHash h;
    char out[crypto_pwhash_STRBYTES];
    // An invalid cost returns a hash with an empty encoded string and never calls libsodium.
    if (!hashCostValid(cost)
        || crypto_pwhash_str_alg(out, password.constData(), quint64(password.size()), cost.ops,
                                 size_t(cost.memoryKiB * 1024), crypto_pwhash_ALG_ARGON2ID13) != 0)
        return h;
    // libsodium writes a NUL-terminated string, and this constructor copies it up to that NUL.
    h.encoded = QByteArray(out);
    // The stack buffer is wiped once its text is copied.
    sodium_memzero(out, sizeof out);
    return h;
}

bool passwordMatches(const QByteArray &password, const PasswordHash &stored)
{
    if (!stored.isLegacy()) {
        // libsodium reads the stored string up to its NUL; QByteArray keeps one.
        if (stored.encoded.size() >= crypto_pwhash_STRBYTES)
            return false;
        return crypto_pwhash_str_verify(stored.encoded.constData(), password.constData(),
                                         quint64(password.size())) == 0;
    }
    // A legacy record missing its iterations, salt or key never matches.
    if (stored.iterations <= 0 || stored.salt.isEmpty() || stored.hash.isEmpty())
        return false;
    // The derived key is compared in constant time against the stored 32 bytes.
    return constantTimeEqual(derivePasswordKey(password, stored.salt, stored.iterations), stored.hash);
}

bool needsRehash(const PasswordHash &stored, const HashCost &cost)
{
    // An encoded string too long for libsodium's buffer is also flagged, which leads to a fresh
    // hash on the next good login.
    if (stored.isLegacy() || stored.encoded.size() >= crypto_pwhash_STRBYTES)
        return true;
    return crypto_pwhash_str_needs_rehash(stored.encoded.constData(), cost.ops, size_t(cost.memoryKiB * 1024)) != 0;
}

QByteArray derivePasswordKey(const QByteArray &password, const QByteArray &salt, int iterations)
{
    // PBKDF2 with SHA-256 gives a 32-byte key.
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt, iterations, 32);
}

PasswordHash legacyPbkdf2Hash(const QByteArray &password, int iterations)
{
    PasswordHash h;
    h.salt.resize(16);
    // Four 32-bit words fill the 16-byte salt from the system random generator.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(h.salt.data()), 4);
    h.iterations = iterations;
    h.hash = derivePasswordKey(password, h.salt, iterations);
    return h;
}

bool constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    // Only a length mismatch returns early, and the bytes themselves are compared in constant
    // time.
    if (a.size() != b.size())
        return false;
    return sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace qv::homesite
