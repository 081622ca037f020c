/*
 * Keeps the history's keys with libsodium. deriveKek turns a password and salt into a
 * key-encryption key with Argon2id; wrapKey draws a fresh salt and seals the data key under that
 * key with account-bound associated data, and unwrapKey reverses this after checking sizes. seal
 * and open use XChaCha20-Poly1305 with a random nonce placed in front of the output. tag and
 * ownerTag are 16-byte crypto_generichash digests, keyed with the data key and unkeyed.
 * cryptoReady runs sodium_init once, and SecretKey keeps its bytes in sodium_malloc memory.
 */
#include "history/crypto.h"

#include <sodium.h>

namespace qv::history {

namespace {
// The 24-byte XChaCha20 nonce that leads every sealed value.
constexpr int kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
// Digest length used by tag and ownerTag.
constexpr int kTagBytes = 16;

// A fixed prefix plus the account, so a wrapped key opens only under the same account string.
QByteArray wrapAd(const QString &account)
{
    return QByteArrayLiteral("qelvara-history-key\n") + account.toUtf8();
}

std::unique_ptr<SecretKey> deriveKek(const QByteArray &salt, const QString &password, KdfCost cost)
{
    // A salt of the wrong length, for example from a damaged store row, gives nullptr before any
    // derivation.
    if (salt.size() != crypto_pwhash_SALTBYTES)
        return nullptr;
    auto kek = std::make_unique<SecretKey>();
    QByteArray pw = password.toUtf8();
    const int rc = crypto_pwhash(kek->bytes(), SecretKey::kBytes, pw.constData(), pw.size(),
                                 reinterpret_cast<const unsigned char *>(salt.constData()), cost.ops, cost.mem,
                                 crypto_pwhash_ALG_ARGON2ID13);
    // The UTF-8 copy of the password is wiped once the derivation is done.
    sodium_memzero(pw.data(), pw.size());
    // A nonzero result, such as a memory limit that cannot be met, gives nullptr, and the
    // key-encryption key is wiped by its destructor.
    return rc == 0 ? std::move(kek) : nullptr;
}
} // namespace

bool cryptoReady()
{
    // The static is initialised once; a negative result from sodium_init means libsodium cannot be
    // used, and that answer is kept.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

SecretKey::SecretKey()
{
    // sodium_malloc needs libsodium initialised first.
    cryptoReady();
    m_bytes = static_cast<unsigned char *>(sodium_malloc(kBytes));
    // A failed allocation throws instead of leaving a key with no bytes.
    if (!m_bytes)
        throw std::bad_alloc();
}

SecretKey::~SecretKey()
{
    sodium_memzero(m_bytes, kBytes);
    sodium_free(m_bytes);
}

std::unique_ptr<SecretKey> SecretKey::random()
{
    auto k = std::make_unique<SecretKey>();
    crypto_aead_xchacha20poly1305_ietf_keygen(k->bytes());
    return k;
}

KdfCost KdfCost::interactive()
{
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

KdfCost KdfCost::minimal()
{
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

std::optional<WrappedKey> wrapKey(const SecretKey &key, const QString &account, const QString &password, KdfCost cost)
{
    if (!cryptoReady())
        return std::nullopt;
    WrappedKey w;
    w.cost = cost;
    // Each wrap draws a new salt, so a password change stores a different salt as well as a new
    // sealed key.
    w.salt.resize(crypto_pwhash_SALTBYTES);
    randombytes_buf(w.salt.data(), w.salt.size());
    const auto kek = deriveKek(w.salt, password, cost);
    if (!kek)
        return std::nullopt;
    // The sealed key is 24 nonce + 32 key + 16 MAC = 72 bytes.
    w.sealed = seal(*kek, QByteArray(reinterpret_cast<const char *>(key.bytes()), SecretKey::kBytes), wrapAd(account));
    return w;
}

std::unique_ptr<SecretKey> unwrapKey(const WrappedKey &wrapped, const QString &account, const QString &password)
{
    if (!cryptoReady())
        return nullptr;
    const auto kek = deriveKek(wrapped.salt, password, wrapped.cost);
    if (!kek)
        return nullptr;
    const QByteArray &s = wrapped.sealed;
    // Only the 72-byte layout is accepted; any other length is refused before decryption.
    if (s.size() != kNonce + SecretKey::kBytes + crypto_aead_xchacha20poly1305_ietf_ABYTES)
        return nullptr;
    auto key = std::make_unique<SecretKey>();
    const QByteArray ad = wrapAd(account);
    unsigned long long len = 0;
    const auto *n = reinterpret_cast<const unsigned char *>(s.constData());
    // Authentication fails for a wrong password (a different key-encryption key), a different
    // account (different associated data) or any changed byte; a plaintext other than 32 bytes is
    // refused too.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(key->bytes(), &len, nullptr, n + kNonce, s.size() - kNonce,
                                                   reinterpret_cast<const unsigned char *>(ad.constData()), ad.size(),
                                                   n, kek->bytes()) != 0
        || len != SecretKey::kBytes)
        return nullptr;
    return key;
}

QByteArray seal(const SecretKey &key, const QByteArray &plain, const QByteArray &ad)
{
    // The layout is nonce, ciphertext, then the 16-byte MAC: 100 plain bytes give 140.
    QByteArray out(kNonce + plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, Qt::Uninitialized);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    randombytes_buf(o, kNonce);
    unsigned long long len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(o + kNonce, &len, reinterpret_cast<const unsigned char *>(plain.constData()),
                                               plain.size(), reinterpret_cast<const unsigned char *>(ad.constData()),
                                               ad.size(), nullptr, o, key.bytes());
    return out;
}

std::optional<QByteArray> open(const SecretKey &key, const QByteArray &sealed, const QByteArray &ad)
{
    // Under 40 bytes there is no room for a nonce and a MAC.
    if (sealed.size() < kNonce + crypto_aead_xchacha20poly1305_ietf_ABYTES)
        return std::nullopt;
    // Room for the plaintext: the sealed size less 40.
    QByteArray out(sealed.size() - kNonce - crypto_aead_xchacha20poly1305_ietf_ABYTES, Qt::Uninitialized);
    const auto *s = reinterpret_cast<const unsigned char *>(sealed.constData());
    unsigned long long len = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char *>(out.data()), &len, nullptr,
                                                   s + kNonce, sealed.size() - kNonce,
                                                   reinterpret_cast<const unsigned char *>(ad.constData()), ad.size(),
                                                   s, key.bytes()) != 0)
        return std::nullopt;
    out.resize(static_cast<qsizetype>(len));
    return out;
}

QByteArray tag(const SecretKey &key, const QByteArray &input)
{
    QByteArray out(kTagBytes, Qt::Uninitialized);
    // Keyed with the data key, so one account always gets the same tag for a partner, and rows can
    // be grouped by partner without the account being stored in the clear.
    crypto_generichash(reinterpret_cast<unsigned char *>(out.data()), out.size(),
                       reinterpret_cast<const unsigned char *>(input.constData()), input.size(), key.bytes(),
                       SecretKey::kBytes);
    return out;
}

QByteArray ownerTag(const QString &account)
{
    // No SecretKey is made here, so libsodium is readied directly.
    cryptoReady();
    const QByteArray in = QByteArrayLiteral("qelvara-history-owner\n") + account.toUtf8();
    QByteArray out(kTagBytes, Qt::Uninitialized);
    // Unkeyed, so the tag can be computed from the account name alone, before any key is open; it
    // picks the account's row in history_keys.
    crypto_generichash(reinterpret_cast<unsigned char *>(out.data()), out.size(),
                       reinterpret_cast<const unsigned char *>(in.constData()), in.size(), nullptr, 0);
    return out;
}

} // namespace qv::history
