/*
 * Tests a keyed store kept in database files: a wildcard matcher, lookups that like-match and then
 * confirm exactly, edits and deletes by key, and fixed grid queries. `jetLike` and `jetLikeEscape`
 * are tested on their own. Every other test uses one fixture, which creates three empty store
 * files in a temporary folder and opens each on a named connection. The finders take the first row
 * whose column like-matches the searched value, then require an exact, case-sensitive match before
 * reporting it. Teardown drops every database handle before closing the connections by name.
 */
#include "store/db.h"
#include "store/gridsql.h"
#include "store/keyed.h"
#include "store/schema.h"

#include <QDir>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qv;

// Covers the pattern rules: `*` matches any run, `?` one character and `#` one digit. `[..]` is a
// character list that `!` negates, and an unclosed list matches nothing. The match is
// case-insensitive and must cover the whole value. A null pattern matches only the empty value. A
// value passed through `jetLikeEscape` matches only itself, apart from letter case.
TEST(JetLike, PatternsAndLiteralEscapes)
{
    // The value is UTF-8 text, converted with `fromUtf8` in the loop, so the non-ASCII case is
    // compared as characters.
    struct Case { const char *value; QString pattern; bool match; };
    const Case cases[] = {
        {"abc", QStringLiteral("ABC"), true},          // case-insensitive
        {"ABC", QStringLiteral("abc"), true},
        {"abc", QStringLiteral("a*"), true},
        {"abc", QStringLiteral("*c"), true},
        {"abc", QStringLiteral("a*b*c*"), true},
        {"abc", QStringLiteral("ab"), false},          // whole value
        {"ab", QStringLiteral("abc"), false},
        {"abc", QStringLiteral("a?c"), true},
        {"ac", QStringLiteral("a?c"), false},
        {"a1c", QStringLiteral("a#c"), true},
        {"abc", QStringLiteral("a#c"), false},
        {"bxy", QStringLiteral("[a-c]xy"), true},
        {"Bxy", QStringLiteral("[a-c]xy"), true},
        {"dxy", QStringLiteral("[a-c]xy"), false},
        {"dxy", QStringLiteral("[!a-c]xy"), true},
        {"axy", QStringLiteral("[!a-c]xy"), false},
        {"a-", QStringLiteral("a[-x]"), true},
        {"abc", QStringLiteral("a[bc"), false},        // unclosed list matches nothing
        {"", QStringLiteral("*"), true},
        {"", QString(), true},
        {"x", QString(), false},
        {"中文", QStringLiteral("中*"), true},
        {"ABCDX", QStringLiteral("ABCD*"), true},
        // escaped searched values match only themselves
        {"a*c", jetLikeEscape(QStringLiteral("a*c")), true},
        {"abbc", jetLikeEscape(QStringLiteral("a*c")), false},
        {"a?c", jetLikeEscape(QStringLiteral("a?c")), true},
        {"abc", jetLikeEscape(QStringLiteral("a?c")), false},
        {"a#c", jetLikeEscape(QStringLiteral("a#c")), true},
        {"a1c", jetLikeEscape(QStringLiteral("a#c")), false},
        {"a[b]c", jetLikeEscape(QStringLiteral("a[b]c")), true},
        {"abc", jetLikeEscape(QStringLiteral("a[b]c")), false},
        {"O'Brien", jetLikeEscape(QStringLiteral("O'Brien")), true},
        {"o'brien", jetLikeEscape(QStringLiteral("O'Brien")), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jetLike(QString::fromUtf8(c.value), c.pattern), c.match) << c.value << " like " << c.pattern.toStdString();
}

// Each test gets fresh, empty DATA.LDA, STRSYSU.LDA and zhfp.LDA files, reached through the
// `data`, `users` and `zhfp` handles.
class KeyedStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The file name is passed both as the path and as the second argument of `createDbFile`.
        for (const char *f : {"DATA.LDA", "STRSYSU.LDA", "zhfp.LDA"}) {
            QString err;
            ASSERT_TRUE(createDbFile(dir.filePath(QLatin1String(f)), QLatin1String(f), &err)) << err.toStdString();
        }
        data = openDbPath(dir.filePath("DATA.LDA"), "t-data");
        users = openDbPath(dir.filePath("STRSYSU.LDA"), "t-users");
        zhfp = openDbPath(dir.filePath("zhfp.LDA"), "t-zhfp");
        ASSERT_TRUE(data.isOpen() && users.isOpen() && zhfp.isOpen());
    }
    void TearDown() override
    {
        // All copies of the handles are released first, so that no handle still holds a connection
        // when `closeConnection` closes it by name.
        data = users = zhfp = QSqlDatabase();
        closeConnection("t-data");
        closeConnection("t-users");
        closeConnection("t-zhfp");
    }
    // `ASSERT_TRUE` inside this void helper ends only the helper. The calling test goes on after a
    // failed add.
    void add(QSqlDatabase db, const QString &table, const QVariantMap &v) { ASSERT_TRUE(addRow(db, table, v)); }
    // Values come back in the order `rows` returns them. Later tests use this order to see where
    // `deleteAndAdd` puts a row.
    QStringList column(QSqlDatabase db, const QString &table, const QString &col)
    {
        QStringList out;
        for (const QVariantMap &r : rows(db, table))
            out << r.value(col).toString();
        return out;
    }
    QTemporaryDir dir;
    QSqlDatabase data, users, zhfp;
};

// `findZhfp` builds the key from the account's first four characters plus `*`, keeping their case.
// It takes the first row whose `zh` like-matches that key. It returns that row only if the trimmed
// `zh` equals the key exactly; a later row is never tried. For example, "ABCD1" gives "ABCD*",
// which first like-matches "ABCDX". That row is not equal to the key, so there is no result,
// although "ABCD*" is stored next.
TEST_F(KeyedStore, ZhfpFirstRowRuleAndCaseSensitiveConfirm)
{
    const QStringList rowsIn[] = {
        {"ABCDX", "shadow.example"},  // begins with ABCD but is not "ABCD*"
        {"ABCD*", "right.example"},   // the right row, shadowed
        {"XYZ1*", "xyz.example/site"},
        {"xyzw*", "lower.example"},
        {"KLMN* ", "blank.example"},  // trailing blank: trimmed before the confirmation
        {"ab?d*", "odd.example"},
    };
    // All four ZHFP columns are filled, but only `htm` is checked below.
    for (const QStringList &r : rowsIn)
        add(zhfp, "ZHFP", {{"zh", r[0]}, {"htm", r[1]}, {"zhftp", "ftp"}, {"uftp", "u"}});

    // A null `htm` means no result is expected for that account.
    struct Case { const char *account; const char *htm; };
    const Case cases[] = {
        {"ABCD1", nullptr},             // the earlier row shadows the right one
        {"XYZ12", "xyz.example/site"},
        {"xyz12", nullptr},             // typed in lower case: found, not confirmed
        {"XYZW1", nullptr},             // stored in lower case: not confirmed
        {"KLMN5", "blank.example"},
        {"AB?D1", nullptr},             // "?" of the account is not a wildcard
        {"QQQQ1", nullptr},
    };
    for (const Case &c : cases) {
        const auto r = findZhfp(zhfp, QLatin1String(c.account));
        if (c.htm) {
            ASSERT_TRUE(r.has_value()) << c.account;
            EXPECT_EQ(r->htm, QLatin1String(c.htm)) << c.account;
        } else {
            EXPECT_FALSE(r.has_value()) << c.account;
        }
    }
    EXPECT_EQ(zhfpKey("ABCDE"), QStringLiteral("ABCD*"));
}

// `findFirst` matches wildcard characters and quotes in the searched value literally. After the
// like-match it confirms the found value exactly, so a case-only difference gives no result.
TEST_F(KeyedStore, SearchedValuesMatchLiterally)
{
    const char *ips[] = {"1.2.3.4", "1.2.3.*", "O'Brien", "x' OR '1'='1", "a[b]", "7#"};
    for (const char *ip : ips)
        add(data, "DATA_ALL", {{"IP_ID", ip}, {"user_ID", QString("U") + ip}});
    const qint64 before = rowCount(data, "DATA_ALL");

    struct Case { const char *value; int expectIndex; }; // index into ips, -1: none
    const Case cases[] = {
        {"1.2.3.*", 1}, // the literal row, not the earlier 1.2.3.4
        {"1.2.3.?", -1},
        {"1.2.3.#", -1},
        {"*", -1},
        {"O'Brien", 2},
        {"x' OR '1'='1", 3},
        {"a[b]", 4},
        {"ab", -1},
        {"7#", 5},
        {"71", -1},
        {"o'brien", -1}, // found case-insensitively, not confirmed
    };
    for (const Case &c : cases) {
        QString err;
        const auto id = findFirst(data, "DATA_ALL", {{"IP_ID", QString::fromUtf8(c.value)}}, &err);
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        if (c.expectIndex < 0) {
            EXPECT_FALSE(id.has_value()) << c.value;
        } else {
            ASSERT_TRUE(id.has_value()) << c.value;
            EXPECT_EQ(row(data, "DATA_ALL", *id).value("IP_ID").toString(), QLatin1String(ips[c.expectIndex]));
        }
    }
    // No lookup, including the quoted values, may add or remove rows.
    EXPECT_EQ(rowCount(data, "DATA_ALL"), before);
    // An unconfirmed find still reports the first like-match.
    const auto raw = findFirstUnconfirmed(data, "DATA_ALL", {{"IP_ID", "o'brien"}});
    // `findFirstUnconfirmed` skips the exact check. It returns the first case-insensitive
    // like-match, here the "O'Brien" row.
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(row(data, "DATA_ALL", *raw).value("IP_ID").toString(), QStringLiteral("O'Brien"));
}

// DATA_F rows are keyed by owner `MYZH` and friend `zh`, so one friend may appear under two
// owners. Key and field names are matched regardless of case ("myzh", "MYzh", "yhm"). `fieldText`
// gives empty text for a column that was never written. `field` gives an invalid value for an
// unknown column.
TEST_F(KeyedStore, TwoOwnersWithTheSameFriend)
{
    add(data, "DATA_F", {{"MYZH", "AAAAA"}, {"zh", "FFFFF"}, {"YHM", "from A"}});
    add(data, "DATA_F", {{"MYZH", "BBBBB"}, {"zh", "FFFFF"}, {"YHM", "from B"}});
    const Keys ofB{{"zh", "FFFFF"}, {"myzh", "BBBBB"}};
    const auto b = findRow(data, "DATA_F", ofB);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->value("YHM").toString(), QStringLiteral("from B"));
    EXPECT_EQ(fieldText(*b, "yhm"), QStringLiteral("from B"));
    EXPECT_EQ(fieldText(*b, "IP"), QString()); // never written: empty text
    EXPECT_FALSE(field(*b, "nosuch").isValid());
    EXPECT_FALSE(findFirst(data, "DATA_F", {{"zh", "FFFFF"}, {"myzh", "CCCCC"}}).has_value());
    // owner-only lookup
    EXPECT_TRUE(findFirst(data, "DATA_F", {{"MYzh", "BBBBB"}}).has_value());

    // `deleteFound` returns true only when it removed a row, so the repeat call returns false.
    EXPECT_TRUE(deleteFound(data, "DATA_F", {{"zh", "FFFFF"}, {"myzh", "AAAAA"}}));
    EXPECT_EQ(column(data, "DATA_F", "MYZH"), QStringList{"BBBBB"});
    EXPECT_FALSE(deleteFound(data, "DATA_F", {{"zh", "FFFFF"}, {"myzh", "AAAAA"}}));
}

// `upsert` edits the row its key finds, keeps that row's id, and writes the key columns when it
// adds a row. A key that fails the case-sensitive check adds a second row.
TEST_F(KeyedStore, UpsertEditsDeleteAndAddMovesTheRowToTheEnd)
{
    // Store (edit or add).
    const auto id1 = upsert(users, "SYSUSE", {{"zh", "ABCDE"}}, {{"YHM", "one"}, {"yhmm", "********"}});
    ASSERT_TRUE(id1.has_value());
    const auto id2 = upsert(users, "SYSUSE", {{"zh", "ABCDE"}}, {{"YHM", "two"}});
    ASSERT_TRUE(id2.has_value());
    EXPECT_EQ(*id1, *id2);
    EXPECT_EQ(rowCount(users, "SYSUSE"), 1);
    EXPECT_EQ(row(users, "SYSUSE", *id1).value("YHM").toString(), QStringLiteral("two"));
    EXPECT_EQ(row(users, "SYSUSE", *id1).value("zh").toString(), QStringLiteral("ABCDE")); // key filled on add
    // A lower-case key is not confirmed against the stored upper-case one: a new row.
    ASSERT_TRUE(upsert(users, "SYSUSE", {{"zh", "abcde"}}, {{"YHM", "three"}}));
    EXPECT_EQ(column(users, "SYSUSE", "zh"), (QStringList{"ABCDE", "abcde"}));

    // Delete and add: the found row goes, a new one comes at the end.
    for (const char *st : {"S0001", "S0002"})
        ASSERT_TRUE(deleteAndAdd(data, "DSRV_C", {{"D_ZH", st}}, {{"D_Name", QString("old ") + st}}));
    // With no row found, `deleteAndAdd` only adds, as the two calls before this line show. With a
    // row found, it removes that row and appends a new one that gets a different id.
    const auto before = findFirst(data, "DSRV_C", {{"D_ZH", "S0001"}});
    const auto after = deleteAndAdd(data, "DSRV_C", {{"D_ZH", "S0001"}}, {{"D_ZH", "S0001"}, {"D_Name", "new"}, {"NS", "3"}});
    ASSERT_TRUE(before && after);
    EXPECT_NE(*before, *after);
    EXPECT_EQ(column(data, "DSRV_C", "D_ZH"), (QStringList{"S0002", "S0001"}));
    EXPECT_EQ(column(data, "DSRV_C", "D_Name"), (QStringList{"old S0002", "new"}));

    // Clearing.
    ASSERT_TRUE(clearColumns(data, "DSRV_C", {"NS", "D_Name"}));
    // Cleared text columns read back as empty strings, and the rows themselves stay.
    EXPECT_EQ(column(data, "DSRV_C", "D_Name"), (QStringList{"", ""}));
    ASSERT_TRUE(deleteAll(data, "DSRV_C"));
    EXPECT_EQ(rowCount(data, "DSRV_C"), 0);
}

// A column name outside the schema is refused with an error text, never built into SQL. Afterwards
// `checkStore` must not report DATA_F in DATA.LDA.
TEST_F(KeyedStore, UnknownColumnsAreRefused)
{
    QString err;
    EXPECT_FALSE(addRow(data, "DATA_F", {{"zh\" TEXT); DROP TABLE DATA_F; --", "x"}}, &err));
    EXPECT_FALSE(err.isEmpty());
    EXPECT_FALSE(findFirst(data, "DATA_F", {{"nosuch", "x"}}, &err).has_value());
    EXPECT_TRUE(checkStore(dir.path()).file != "DATA.LDA" || checkStore(dir.path()).table != "DATA_F");
}

// Two connections are opened on one file. A query left open mid-result on the first connection
// must not block a write on the second. That write must then be visible from the first connection.
TEST_F(KeyedStore, SecondConnectionSeesWritesAndDoesNotBlock)
{
    QSqlDatabase second = openDbPath(dir.filePath("DATA.LDA"), "t-data-2");
    ASSERT_TRUE(second.isOpen());
    add(data, "DATA_ALL", {{"IP_ID", "10.0.0.1"}});
    add(data, "DATA_ALL", {{"IP_ID", "10.0.0.2"}});
    {
        // A reader left open on one connection (as a grid keeps it) ...
        QSqlQuery reader(data);
        ASSERT_TRUE(reader.exec("SELECT IP_ID FROM DATA_ALL"));
        ASSERT_TRUE(reader.next());
        // ... does not stop the other connection from writing.
        QString err;
        EXPECT_TRUE(addRow(second, "DATA_ALL", {{"IP_ID", "10.0.0.3"}}, &err)) << err.toStdString();
    }
    EXPECT_TRUE(findFirst(data, "DATA_ALL", {{"IP_ID", "10.0.0.3"}}).has_value());
    // The second handle is released before its connection is closed by name, for the same reason
    // as in teardown.
    second = QSqlDatabase();
    closeConnection("t-data-2");
}

// The two friend queries take the owner as their only bound value and return the name in column 1.
// The owner "AAAAA " with a trailing blank is still listed, so the owner column is compared
// trimmed. The online query keeps only rows whose IP is not blank or null. A quoted owner returns
// no rows.
TEST_F(KeyedStore, GridRecordSourcesRunWithABoundOwner)
{
    add(data, "DATA_F", {{"MYZH", "AAAAA "}, {"zh", "F0001"}, {"YHM", "on"}, {"IP", "127.0.0.5"}});
    add(data, "DATA_F", {{"MYZH", "AAAAA"}, {"zh", "F0002"}, {"YHM", "off"}, {"IP", " "}});
    add(data, "DATA_F", {{"MYZH", "AAAAA"}, {"zh", "F0003"}, {"YHM", "never"}}); // IP never set
    add(data, "DATA_F", {{"MYZH", "BBBBB"}, {"zh", "F0004"}, {"YHM", "other"}, {"IP", "127.0.0.6"}});
    auto names = [&](const char *sql, const QString &owner) {
        QSqlQuery q(data);
        EXPECT_TRUE(q.prepare(QLatin1String(sql)));
        q.addBindValue(owner);
        EXPECT_TRUE(q.exec());
        QStringList out;
        while (q.next())
            out << q.value(1).toString();
        return out;
    };
    EXPECT_EQ(names(kGridFriends, "AAAAA"), (QStringList{"on", "off", "never"}));
    EXPECT_EQ(names(kGridFriendsOnline, "AAAAA"), QStringList{"on"});
    EXPECT_EQ(names(kGridFriends, "' or ''='"), QStringList{});
    // These four queries take no bound value. They only need to run without error.
    for (const char *sql : {kGridStationUsers, kGridOnlineUsers, kGridStations, kGridXinyong}) {
        QSqlQuery q(data);
        EXPECT_TRUE(q.exec(QLatin1String(sql))) << sql;
    }
}
