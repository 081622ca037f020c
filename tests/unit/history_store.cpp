// The history file: lines sealed per account, opened only with that
// account's password, and every way a row or key could be misused refused.
#include "history/store.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace qv::history;

namespace {

// Minimal key-derivation cost keeps each wrap and unlock in these tests quick; it is passed
// wherever an account may be created.
const KdfCost kCheap = KdfCost::minimal();

// Builds a line owned by alice whose partner name is the partner plus 名 and whose kind is
// "direct"; tests compare whole Line values, so every field must come back as written here.
Line line(const QString &partner, qint64 at, const QString &text, Direction dir = Direction::In)
{
    return Line{at, QStringLiteral("alice"), partner, partner + QStringLiteral("名"), dir, QStringLiteral("direct"), text};
}

// Runs one statement on the file behind the store's back.
void raw(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    // An ASSERT in a void helper only returns from the helper: the failure is recorded, but the
    // calling test goes on.
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Sums the stored length of every sealed body with at >= fromMs, over all accounts in the file. It
// gives -1 if the query yields no row, and 0 when no row matches, since SQLite's sum over nothing
// is NULL and a NULL column reads as 0.
qint64 sealedBytes(const QString &path, qint64 fromMs)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT sum(length(body)) FROM history_lines WHERE at >= ?", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, fromMs);
    const qint64 n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

} // namespace

TEST(HistoryCrypto, SealOpensOnlyWithItsKeyAndData)
{
    ASSERT_TRUE(cryptoReady());
    const auto key = SecretKey::random();
    const auto other = SecretKey::random();
    const QByteArray plain = QByteArrayLiteral("你好 hello");
    const QByteArray sealed = seal(*key, plain, "ad");
    EXPECT_EQ(open(*key, sealed, "ad"), plain);
    // The sealed form must not contain the plaintext bytes anywhere.
    EXPECT_FALSE(sealed.contains(plain));
    QByteArray flipped = sealed;
    // Flips the lowest bit of the last sealed byte, so exactly one byte differs from the good
    // seal.
    flipped[flipped.size() - 1] = char(flipped.back() ^ 1);
    struct Case { const char *what; const SecretKey &k; QByteArray s; QByteArray ad; };
    // Each case changes one thing from the good call: the key, the associated data, one byte, or
    // the length (only the first 10 bytes). Each must make open give a false result.
    const Case refused[] = {
        {"other key", *other, sealed, "ad"},
        {"other data", *key, sealed, "ae"},
        {"changed byte", *key, flipped, "ad"},
        {"cut short", *key, sealed.left(10), "ad"},
    };
    for (const Case &c : refused)
        EXPECT_FALSE(open(c.k, c.s, c.ad)) << c.what;

    // The wrapped key is tied to both account and password: unwrapping with both gives back the
    // same kBytes of key, and changing either one is refused.
    const auto wrapped = wrapKey(*key, "alice", "pw1", kCheap);
    ASSERT_TRUE(wrapped);
    const auto back = unwrapKey(*wrapped, "alice", "pw1");
    ASSERT_TRUE(back);
    EXPECT_EQ(0, memcmp(back->bytes(), key->bytes(), SecretKey::kBytes));
    EXPECT_FALSE(unwrapKey(*wrapped, "alice", "pw2")) << "wrong password";
    EXPECT_FALSE(unwrapKey(*wrapped, "bob", "pw1")) << "key moved to another account";
}

class HistoryStoreTest : public ::testing::Test {
protected:
    // Each test gets a fresh temporary directory, removed with the fixture, and a database path
    // that does not exist yet, so the first unlock creates.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); path = dir.filePath("history.db"); }
    QTemporaryDir dir;
    QString path;
};

TEST_F(HistoryStoreTest, LinesComeBackAfterReopenAndNothingIsPlainInTheFile)
{
    {
        // The braces destroy the first Store before the reopen, so the lines below must come from
        // the file and not from memory.
        Store s(path);
        ASSERT_EQ(s.unlock("alice", "secret", kCheap), Unlock::Created);
        ASSERT_TRUE(s.append(line("bob", 1000, QStringLiteral("bob:()秘密的话"))));
        ASSERT_TRUE(s.append(line("bob", 2000, QStringLiteral("alice:()回答"), Direction::Out)));
        ASSERT_TRUE(s.append(line("carol", 3000, QStringLiteral("carol:()hi carol"))));
    }
    Store s(path);
    // The reopen passes no cost, and the existing account opens rather than being created again.
    ASSERT_EQ(s.unlock("alice", "secret"), Unlock::Opened);
    const QList<Line> all = s.lines();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0], line("bob", 1000, QStringLiteral("bob:()秘密的话")));
    EXPECT_EQ(all[1].direction, Direction::Out);
    // Partners come newest first: carol (3000) before bob (2000). bob's count of 2 covers both
    // directions.
    const QList<Partner> ps = s.partners();
    ASSERT_EQ(ps.size(), 2);
    EXPECT_EQ(ps[0].account, "carol");
    EXPECT_EQ(ps[1].lines, 2);
    // Search finds the Chinese text and also matches regardless of letter case.
    EXPECT_EQ(s.search(QStringLiteral("秘密"), 50).size(), 1);
    EXPECT_EQ(s.search(QStringLiteral("HI CAROL"), 50).size(), 1);
    s.lock();

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The WAL side file is added to the main file's bytes, since recent pages may sit there; a
    // missing WAL file reads as empty.
    const QByteArray bytes = f.readAll() + [&] { QFile w(path + "-wal"); w.open(QIODevice::ReadOnly); return w.readAll(); }();
    // Account names, partner names, message text and the kind must all be absent in plain form.
    for (const QByteArray &plain : {QStringLiteral("秘密").toUtf8(), QByteArray("carol"), QByteArray("alice"),
                                    QByteArray("bob"), QByteArray("direct")})
        EXPECT_FALSE(bytes.contains(plain)) << plain.constData();
    // Neither group nor others may read the database file.
    EXPECT_EQ(f.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

// Each way of reaching another's lines or a changed row opens nothing.
TEST_F(HistoryStoreTest, RefusalsTable)
{
    {
        // Builds one pristine file holding two of alice's lines; every case below works on its own
        // copy of it.
        Store s(path);
        ASSERT_EQ(s.unlock("alice", "secret", kCheap), Unlock::Created);
        ASSERT_TRUE(s.append(line("bob", 1000, "one")));
        ASSERT_TRUE(s.append(line("bob", 2000, "two")));
    }
    struct Case {
        const char *what;
        const char *tamper;           // SQL run on the file first, or null
        const char *account;
        const char *password;
        Unlock expected;
        int readable;                 // lines that open afterwards (when opened)
        int unreadable;
    };
    // mallory with alice's password gets a key of her own (Created) and sees none of alice's rows,
    // not even as unreadable ones, so unreadable counts only the unlocked account's rows.
    const Case cases[] = {
        {"the owner", nullptr, "alice", "secret", Unlock::Opened, 2, 0},
        {"wrong password", nullptr, "alice", "Secret", Unlock::Refused, 0, 0},
        {"another account reads nothing", nullptr, "mallory", "secret", Unlock::Created, 0, 0},
        {"a changed body byte",
         "UPDATE history_lines SET body = substr(body, 1, 30) || (CASE WHEN substr(body, 31, 1) = x'00' THEN x'01' "
         "ELSE x'00' END) || substr(body, 32) WHERE at = 1000",
         "alice", "secret", Unlock::Opened, 1, 1},
        {"a row's time moved", "UPDATE history_lines SET at = 1500 WHERE at = 2000", "alice", "secret",
         Unlock::Opened, 1, 1},
        {"a row moved to another partner",
         "UPDATE history_lines SET partner = x'00112233445566778899aabbccddeeff' WHERE at = 1000", "alice",
         "secret", Unlock::Opened, 1, 1},
        {"a changed wrapped key", "UPDATE history_keys SET wrapped = substr(wrapped, 1, 30) || (CASE WHEN substr(wrapped, 31, 1) = "
                                  "x'00' THEN x'01' ELSE x'00' END) || substr(wrapped, 32)",
         "alice", "secret", Unlock::Refused, 0, 0},
    };
    // Each case copies the pristine file into its own directory, so one case's tampering never
    // reaches the next.
    for (const Case &c : cases) {
        QTemporaryDir d;
        const QString p = d.filePath("h.db");
        ASSERT_TRUE(QFile::copy(path, p));
        // The body tamper sets byte 31 to 01 if it was 00 and to 00 otherwise, so the byte always
        // changes. Moving the time or the partner column likewise leaves only that row unopenable,
        // so those columns are checked along with the body.
        if (c.tamper)
            raw(p, c.tamper);
        Store s(p);
        EXPECT_EQ(s.unlock(c.account, c.password, kCheap), c.expected) << c.what;
        EXPECT_EQ(s.lines().size(), c.readable) << c.what;
        EXPECT_EQ(s.unreadable(), c.unreadable) << c.what;
        // Whenever unlock is refused, append must fail too; when unlock succeeds, the result of
        // append is not checked.
        EXPECT_FALSE(s.append(line("x", 1, "x")) && c.expected == Unlock::Refused) << c.what;
    }
}

TEST_F(HistoryStoreTest, PasswordChangedHereKeepsOldLinesChangedElsewhereOpensNothing)
{
    Store s(path);
    ASSERT_EQ(s.unlock("alice", "old", kCheap), Unlock::Created);
    ASSERT_TRUE(s.append(line("bob", 1000, "before")));
    // The line sealed before the change must still open under the new password, and the old
    // password must then be refused.
    ASSERT_TRUE(s.changePassword("new", kCheap));
    s.lock();
    EXPECT_EQ(s.unlock("alice", "old"), Unlock::Refused);
    // After a refused unlock, the store stays locked and reads give nothing.
    EXPECT_FALSE(s.unlocked());
    EXPECT_TRUE(s.lines().isEmpty());
    ASSERT_EQ(s.unlock("alice", "new"), Unlock::Opened);
    ASSERT_EQ(s.lines().size(), 1);
    EXPECT_EQ(s.lines()[0].text, "before");
}

TEST_F(HistoryStoreTest, DeleteAndPrune)
{
    Store s(path);
    ASSERT_EQ(s.unlock("alice", "pw", kCheap), Unlock::Created);
    // A second Store on the same file unlocks as bob. His line must survive everything alice
    // removes below.
    Store other(dir.filePath("history.db"));
    ASSERT_EQ(other.unlock("bob", "pw", kCheap), Unlock::Created);
    ASSERT_TRUE(other.append(Line{5, "bob", "alice", "A", Direction::In, "direct", "bob's own"}));
    // One day in milliseconds: 86,400,000.
    const qint64 day = 86400 * 1000;
    const qint64 now = 100 * day;
    // Ten lines, one per day, from 10 days back (i = 0) to 1 day back (i = 9); odd i go to bob,
    // even i to carol.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(s.append(line(i % 2 ? "bob" : "carol", now - (10 - i) * day, QString::number(i))));
    EXPECT_EQ(s.prune(8, 0, now), 2);   // days 10 and 9 back
    EXPECT_EQ(s.lines().size(), 8);
    // bob's remaining lines are i = 3, 5, 7, 9, because i = 1 was pruned.
    EXPECT_EQ(s.removeConversation("bob"), 4);
    EXPECT_EQ(s.conversation("bob").size(), 0);
    EXPECT_EQ(s.lines().size(), 4);
    // Four sealed lines of one size: a bound of three and a half keeps three.
    const qint64 total = sealedBytes(path, 1000);
    // The from-time 1000 leaves out bob's line at 5, so total covers only alice's carol lines i =
    // 2, 4, 6, 8. A day bound of 0 applies no age limit, and the oldest line, i = 2, is the one
    // removed.
    EXPECT_EQ(s.prune(0, total * 7 / 8, now), 1);
    ASSERT_EQ(s.lines().size(), 3);
    EXPECT_EQ(s.lines().first().text, "4");
    // removeAll reports a positive count and clears alice's lines only, as the check on bob below
    // shows.
    EXPECT_GT(s.removeAll(), 0);
    EXPECT_TRUE(s.lines().isEmpty());
    other.lock();
    ASSERT_EQ(other.unlock("bob", "pw"), Unlock::Opened);
    EXPECT_EQ(other.lines().size(), 1) << "another account's lines stay";
}

// The window's first look opens only the newest row of each partner and
// the page it shows; what it shows is what the whole history read gives.
TEST_F(HistoryStoreTest, TheFirstLookWithoutReadingEverythingShowsWhatTheWholeReadShows)
{
    {
        // Writes 253 lines in one append call: 250 for bob at 1000..1249, carol at 500 and 5000,
        // and dave at 3000.
        Store s(path);
        ASSERT_EQ(s.unlock("alice", "secret", kCheap), Unlock::Created);
        QList<Line> all;
        for (int i = 0; i < 250; ++i)
            all << line("bob", 1000 + i, QStringLiteral("b%1").arg(i));
        all << line("carol", 500, "c0") << line("carol", 5000, "c1") << line("dave", 3000, "d0");
        ASSERT_TRUE(s.append(all));
    }
    // carol's newest row no longer opens: her name and time come from the one before.
    raw(path, "UPDATE history_lines SET body = substr(body, 1, 30) || x'00' || substr(body, 32) WHERE at = 5000");

    // Records what a window shows first: each partner's account, name and last time, then three
    // 100-line pages per partner with their count and first and last text.
    const auto firstLook = [&](Store &s) {
        QStringList out;
        for (const Partner &p : s.partners())
            out << QStringLiteral("%1 %2 %3").arg(p.account, p.name).arg(p.lastMs);
        for (const char *p : {"bob", "carol", "dave"})
            for (int page = 0; page < 3; ++page) {
                QStringList texts;
                for (const Line &l : s.conversationPage(p, page * 100, 100))
                    texts << l.text;
                out << QStringLiteral("%1 page %2: %3 lines, %4..%5")
                           .arg(p).arg(page).arg(texts.size()).arg(texts.value(0), texts.value(texts.size() - 1));
            }
        return out;
    };
    Store s(path);
    ASSERT_EQ(s.unlock("alice", "secret", kCheap), Unlock::Opened);
    const QStringList paged = firstLook(s);
    // Partners and pages were served without a full read of every line.
    EXPECT_FALSE(s.linesRead());
    EXPECT_EQ(s.conversationSize("bob"), 250);
    // 252 = 250 for bob + carol's line at 500 + dave's line; carol's row at 5000 does not open.
    EXPECT_EQ(s.lines().size(), 252);
    ASSERT_TRUE(s.linesRead());
    // The same first look after the full read must match the one made before it.
    EXPECT_EQ(paged, firstLook(s));
    // Partners are ordered by last time, newest first: dave 3000, bob 1249, carol 500. Her broken
    // row at 5000 is passed over.
    EXPECT_EQ(paged.mid(0, 3), (QStringList{"dave dave名 3000", "bob bob名 1249", "carol carol名 500"}));
    // Index 5 is bob's page 2, after the three partner entries and his pages 0 and 1. Offset 200
    // holds the last 50 of his 250 lines, in ascending time.
    EXPECT_EQ(paged.at(3 + 2), "bob page 2: 50 lines, b200..b249");

    // Read a piece at a time, with a line written in between: the same
    // lines in the same order as one read of the whole file.
    Store pieces(path);
    ASSERT_EQ(pieces.unlock("alice", "secret", kCheap), Unlock::Opened);
    // readMore returns true only once everything has been read; 100 rows are not enough for the
    // 253 stored.
    EXPECT_FALSE(pieces.readMore(100));
    // The line appended mid-read has time 2000, which falls between rows already stored.
    ASSERT_TRUE(pieces.append(line("dave", 2000, "d-between")));
    int reads = 1;
    while (!pieces.readMore(7))
        ++reads;
    // Pieces of 7 over the remaining rows take well over ten calls.
    EXPECT_GT(reads, 10);
    EXPECT_EQ(pieces.unreadable(), 1);
    Store whole(path);
    ASSERT_EQ(whole.unlock("alice", "secret", kCheap), Unlock::Opened);
    ASSERT_EQ(whole.lines().size(), 253);
    // The piecewise read yields exactly the lines, in the same order, as one full read, including
    // the line written in between.
    EXPECT_EQ(pieces.lines(), whole.lines());
    // dave's conversation runs oldest first: d-between at 2000 comes before d0 at 3000.
    EXPECT_EQ(whole.conversation("dave").first().text, "d-between");
}
