#pragma once
// Password storage of the home site: PBKDF2-HMAC-SHA256 with a random salt
// per account. Passwords are hashed as the GBK bytes the clients send; the
// clear text is never stored.
#include <QByteArray>
#include <QString>

namespace qv::homesite {

struct PasswordHash {
    QByteArray salt;   // 16 random bytes
    QByteArray hash;   // 32 bytes
    int iterations = 0;
};

QByteArray derivePasswordKey(const QByteArray &password, const QByteArray &salt, int iterations);
PasswordHash hashPassword(const QByteArray &password, int iterations);
// Compares in constant time.
bool passwordMatches(const QByteArray &password, const PasswordHash &stored);
bool constantTimeEqual(const QByteArray &a, const QByteArray &b);

} // namespace qv::homesite
