/*
 * Keeps each owner's friends in table DATA_F of the data database, keyed by the friend's trimmed
 * account together with the owner. Every function opens through dataDb and gives an empty or
 * failing result when it is not open. Reads go through findRow or a plain query, and writes go
 * through upsert and deleteFound with the same two keys. The import also copies each friend's IP
 * and BZ from DATA_ALL.
 */
#include "friends/friendstore.h"

#include "platform/text.h"
#include "store/db.h"
#include "store/keyed.h"

#include <QSqlQuery>
#include <QVariantMap>

namespace qv {

namespace {

const QString kDataF = QStringLiteral("DATA_F");

Keys friendKeys(const QString &owner, const QString &account)
{
    // Only the account is trimmed here; the owner goes in as given, while ownFriends compares
    // trimmed values on both sides.
    return {{QStringLiteral("zh"), trimBlanks(account)}, {QStringLiteral("MYZH"), owner}};
}

QVariantMap friendValues(const QString &owner, const FriendFields &f)
{
    QVariantMap v;
    v.insert(QStringLiteral("MYZH"), owner);
    v.insert(QStringLiteral("zh"), f.zh);
    v.insert(QStringLiteral("YHM"), f.yhm);
    v.insert(QStringLiteral("NL"), f.nl);
    v.insert(QStringLiteral("XCW"), f.xcw);
    v.insert(QStringLiteral("DH"), f.dh);
    v.insert(QStringLiteral("LX"), f.lx);
    v.insert(QStringLiteral("LP"), f.lp);
    v.insert(QStringLiteral("DZ"), f.dz);
    return v;
}

} // namespace

QList<FriendFields> ownFriends(const QString &owner)
{
    QList<FriendFields> out;
    QSqlDatabase db = dataDb();
    if (!db.isOpen())
        return out;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("select zh, YHM, NL, XCW, DH, LX, LP, DZ from DATA_F where trim(MYZH) = ? order by rowid"));
    q.addBindValue(trimBlanks(owner));
    // A failed query returns the empty list, the same as an owner with no friends.
    if (!q.exec())
        return out;
    while (q.next()) {
        FriendFields f;
        QString *fields[] = {&f.zh, &f.yhm, &f.nl, &f.xcw, &f.dh, &f.lx, &f.lp, &f.dz};
        for (int i = 0; i < 8; ++i)
            *fields[i] = q.value(i).toString();
        out.append(f);
    }
    return out;
}

bool storeFriend(const QString &owner, const FriendFields &shown)
{
    QSqlDatabase db = dataDb();
    if (!db.isOpen())
        return false;
    FriendFields f = shown;
    for (QString *v : {&f.zh, &f.yhm, &f.nl, &f.dh, &f.lx, &f.lp})
        *v = trimBlanks(*v);
    return upsert(db, kDataF, friendKeys(owner, f.zh), friendValues(owner, f)).has_value();
}

bool deleteFriend(const QString &owner, const QString &account)
{
    QSqlDatabase db = dataDb();
    if (!db.isOpen())
        return false;
    return deleteFound(db, kDataF, friendKeys(owner, account));
}

int importFriends(const QString &owner, const QList<FriendFields> &friends)
{
    QSqlDatabase db = dataDb();
    if (!db.isOpen() || !db.transaction())
        return -1;
    int stored = 0;
    for (const FriendFields &f : friends) {
        QString ip, relay;
        // A friend missing from DATA_ALL gets an empty IP and BZ, which are still written into the
        // row.
        const auto listed = findRow(db, QStringLiteral("DATA_ALL"), {{QStringLiteral("user_ID"), trimBlanks(f.zh)}});
        if (listed) {
            ip = fieldText(*listed, QStringLiteral("IP_ID"));
            relay = fieldText(*listed, QStringLiteral("BZ"));
        }
        QVariantMap v = friendValues(owner, f);
        v.insert(QStringLiteral("IP"), ip);
        v.insert(QStringLiteral("BZ"), relay);
        // The first failed upsert rolls back the whole transaction, so earlier friends of this
        // import are not kept either.
        if (!upsert(db, kDataF, friendKeys(owner, f.zh), v)) {
            db.rollback();
            return -1;
        }
        // Counts each upsert, so an account listed twice counts twice although both use the same
        // keys.
        ++stored;
    }
    if (!db.commit()) {
        db.rollback();
        return -1;
    }
    return stored;
}

QString friendRelay(const QString &owner, const QString &account)
{
    QSqlDatabase db = dataDb();
    if (!db.isOpen())
        return QString();
    const auto r = findRow(db, kDataF, friendKeys(owner, account));
    return r ? fieldText(*r, QStringLiteral("BZ")) : QString();
}

} // namespace qv
