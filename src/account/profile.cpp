/*
 * Reads and writes the own profile in the account's SYSUSE row of the StrSysU database, and gives
 * peers that row's fields. Loading and saving both go through matchingRow, which finds the row by
 * the trimmed account and then requires the trimmed display name and password mark to match as
 * well. profileForPeers looks the row up by the account as given and compares nothing else. Every
 * function opens its own DbSession and gives nothing or false when it does not open.
 */
#include "account/profile.h"

#include "platform/text.h"
#include "store/db.h"
#include "store/keyed.h"

namespace qv {

namespace {
std::optional<qint64> matchingRow(QSqlDatabase db, const QString &account, const QString &displayName,
                                  const QString &mark, QVariantMap *values = nullptr)
{
    // Only the row this lookup returns is compared below; no other row with the same account is
    // tried.
    const auto id = findFirst(db, QStringLiteral("SYSUSE"), {{QStringLiteral("zh"), trimBlanks(account)}});
    if (!id)
        return std::nullopt;
    const QVariantMap r = row(db, QStringLiteral("SYSUSE"), *id);
    // Both sides are trimmed, so a stored YHM of "Li " matches a typed " Li".
    if (trimBlanks(r.value(QStringLiteral("YHM")).toString()) != trimBlanks(displayName)
        || trimBlanks(r.value(QStringLiteral("yhmm")).toString()) != trimBlanks(mark))
        return std::nullopt;
    if (values)
        *values = r;
    return id;
}
} // namespace

std::optional<Profile> loadProfile(const QString &account, const QString &displayName, const QString &mark)
{
    DbSession session(DbFile::StrSysU);
    if (!session.isOpen())
        return std::nullopt;
    QVariantMap r;
    if (!matchingRow(session.db(), account, displayName, mark, &r))
        return std::nullopt;
    // t trims; raw keeps the stored text, and is used for XCW and DZ.
    auto t = [&](const char *c) { return trimBlanks(r.value(QLatin1String(c)).toString()); };
    auto raw = [&](const char *c) { return r.value(QLatin1String(c)).toString(); };
    return Profile{t("LX"), t("lxm"), t("NL"), raw("XCW"), t("DH"), t("LP"), raw("DZ")};
}

bool saveProfile(const QString &account, const QString &displayName, const QString &mark, const Profile &p)
{
    DbSession session(DbFile::StrSysU);
    if (!session.isOpen())
        return false;
    const auto id = matchingRow(session.db(), account, displayName, mark);
    if (!id)
        return false;
    QVariantMap v;
    v.insert(QStringLiteral("LX"), trimBlanks(p.LX));
    v.insert(QStringLiteral("lxm"), trimBlanks(p.lxm));
    v.insert(QStringLiteral("NL"), trimBlanks(p.NL));
    v.insert(QStringLiteral("LP"), trimBlanks(p.LP));
    v.insert(QStringLiteral("DH"), trimBlanks(p.DH));
    v.insert(QStringLiteral("DZ"), p.DZ);
    v.insert(QStringLiteral("XCW"), p.XCW);
    return editRow(session.db(), QStringLiteral("SYSUSE"), *id, v);
}

std::optional<wire::Profile> profileForPeers(const QString &account)
{
    DbSession session(DbFile::StrSysU);
    if (!session.isOpen())
        return std::nullopt;
    const auto row = findRow(session.db(), QStringLiteral("SYSUSE"), {{QStringLiteral("zh"), account}});
    if (!row)
        return std::nullopt;
    auto v = [&](const char *c) { return row->value(QLatin1String(c)).toString(); };
    return wire::Profile{v("YHM"), v("XCW"), v("NL"), v("DH"), v("LX"), v("LP"), v("DZ")};
}

RuleResult profileCaretRule(const QString &text)
{
    if (!text.contains(QLatin1Char('^')))
        return {};
    QString fixed = text;
    // The fixed text loses its last character: "ab^" becomes "ab".
    fixed.chop(1);
    return {false, QStringLiteral("不能输入 ^ 符号!"), fixed};
}

QStringList formsOfAddress()
{
    return {QStringLiteral("小姐"), QStringLiteral("先生"), QStringLiteral("女生"), QStringLiteral("男生"),
            QStringLiteral("女士"), QStringLiteral("老公公"), QStringLiteral("老婆婆")};
}

} // namespace qv
