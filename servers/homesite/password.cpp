#include "homesite/password.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>

namespace qv::homesite {

QByteArray derivePasswordKey(const QByteArray &password, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt, iterations, 32);
}

PasswordHash hashPassword(const QByteArray &password, int iterations)
{
    PasswordHash h;
    h.salt.resize(16);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(h.salt.data()), 4);
    h.iterations = iterations;
    h.hash = derivePasswordKey(password, h.salt, iterations);
    return h;
}

bool constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0;
}

bool passwordMatches(const QByteArray &password, const PasswordHash &stored)
{
    if (stored.iterations <= 0 || stored.salt.isEmpty() || stored.hash.isEmpty())
        return false;
    return constantTimeEqual(derivePasswordKey(password, stored.salt, stored.iterations), stored.hash);
}

} // namespace qv::homesite
