// A grid's record source: it reads again exactly when the database was
// written (through its own connection, through another one, or its tables
// changed), and a read reaches the views as the difference only.
#include "store/db.h"
#include "store/gridmodel.h"

#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qv;

namespace {

// Runs one statement on the given connection. On failure the test message carries the driver's
// error text and the statement.
void run(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(sql)) << q.lastError().text().toStdString() << " " << sql.toStdString();
}

TEST(GridModel, ReadsAgainOnlyWhenWrittenAndShowsOnlyTheDifference)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("grid.db"));
    // Both connections open the same file. The model reads only through gridOwn, while gridOther
    // stands for a writer the model does not read through.
    QSqlDatabase own = openDbPath(path, QStringLiteral("gridOwn"), true);
    QSqlDatabase other = openDbPath(path, QStringLiteral("gridOther"));
    ASSERT_TRUE(own.isOpen() && other.isOpen());
    run(own, QStringLiteral("create table T (K text, V text)"));
    // The 600 rows go in as one transaction.
    own.transaction();
    for (int i = 0; i < 600; ++i)
        run(own, QStringLiteral("insert into T values ('k%1', 'v')").arg(i));
    own.commit();

    GridModel m;
    // The source is a function that returns the connection by name, plus a query with one bound
    // value. Setting a row's V to 'gone' therefore takes that row out of the result.
    m.setSource([] { return QSqlDatabase::database(QStringLiteral("gridOwn")); },
                QStringLiteral("select K, V from T where V <> ? order by K"), {QStringLiteral("gone")});
    ASSERT_EQ(m.rowCount(), 600);
    ASSERT_EQ(m.columnCount(), 2);
    int start = 0;
    // Keys sort as text, so k400 is not at row 400: k1, k10, k100 and so on come before it. Its
    // row is found by scanning.
    while (start < m.rowCount() && m.index(start, 0).data().toString() != QLatin1String("k400"))
        ++start;
    // The persistent index follows k400 only if each difference arrives as row inserts and
    // removals. A model reset would invalidate it.
    QPersistentModelIndex held(m.index(start, 0));
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);

    // reads is what refresh must return. heldMoves is how far k400's row shifts. The last three
    // fields count rowsInserted, rowsRemoved and dataChanged signals.
    struct Case {
        const char *what;
        QString connection;  // empty: nothing written
        QString sql;
        bool reads;
        int rows, heldMoves, inserts, removes, changes;
    };
    const Case cases[] = {
        {"nothing written", {}, {}, false, 600, 0, 0, 0, 0},
        {"own connection updates one row", QStringLiteral("gridOwn"),
         QStringLiteral("update T set V = 'w' where K = 'k5'"), true, 600, 0, 0, 0, 1},
        {"another connection inserts in the middle", QStringLiteral("gridOther"),
         QStringLiteral("insert into T values ('k2a', 'v')"), true, 601, 1, 1, 0, 0},
        {"a row above leaves the query", QStringLiteral("gridOther"),
         QStringLiteral("update T set V = 'gone' where K = 'k1'"), true, 600, -1, 0, 1, 0},
        {"a write elsewhere reads but shows nothing", QStringLiteral("gridOwn"),
         QStringLiteral("create table U (x)"), true, 600, 0, 0, 0, 0},
    };
    // 'k2a' sorts after every 'k2…' key with digits, since 'a' is above '9', but before 'k3'. It
    // lands above k400 and moves it down by 1. Taking k1 out of the query moves it up by 1.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Only these three spies are cleared for each case. The reset spy keeps its count over all
        // cases, so the check after the loop proves no case reset the model.
        inserted.clear();
        removed.clear();
        changed.clear();
        const int before = held.row();
        if (!c.connection.isEmpty())
            run(QSqlDatabase::database(c.connection), c.sql);
        EXPECT_EQ(m.refresh(), c.reads);
        EXPECT_EQ(m.rowCount(), c.rows);
        EXPECT_EQ(held.row(), before + c.heldMoves);
        EXPECT_EQ(m.index(held.row(), 0).data().toString(), QStringLiteral("k400"));
        EXPECT_EQ(inserted.size(), c.inserts);
        EXPECT_EQ(removed.size(), c.removes);
        EXPECT_EQ(changed.size(), c.changes);
    }
    EXPECT_EQ(resets.size(), 0);
    // With nothing written since the last read, refresh returns false. Passing true reads anyway
    // and returns true.
    EXPECT_EQ(m.refresh(), false);
    EXPECT_TRUE(m.refresh(true));
    EXPECT_FALSE(m.lastError().isValid());
    m.clear();
    closeConnection(QStringLiteral("gridOwn"));
    closeConnection(QStringLiteral("gridOther"));
}

// The question "was anything written?" is asked every 900 ms: between two
// refreshes it must hold no read open (that would keep the log from being
// folded back into the file), and it must survive its connection being
// closed and opened again.
TEST(GridModel, HoldsNoReadBetweenRefreshesAndFollowsAReopenedConnection)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("grid.db"));
    const QString ownName = QStringLiteral("gridOwn2");
    QSqlDatabase own = openDbPath(path, ownName, true);
    QSqlDatabase other = openDbPath(path, QStringLiteral("gridOther2"));
    ASSERT_TRUE(own.isOpen() && other.isOpen());
    // WAL mode makes the checkpoint below show whether any reader still holds the log.
    run(own, QStringLiteral("PRAGMA journal_mode=WAL"));
    run(own, QStringLiteral("create table T (K text)"));
    run(own, QStringLiteral("insert into T values ('a')"));

    GridModel m;
    // Passing false asks for the named connection without opening it. Once the connection is
    // closed, the model gets a connection that is not open.
    m.setSource([ownName] { return QSqlDatabase::database(ownName, false); }, QStringLiteral("select K from T"));
    // setSource has already read, so nothing is new yet.
    EXPECT_FALSE(m.refresh());
    const QString rows[] = {QStringLiteral("b"), QStringLiteral("c")};
    // Each write by the other connection makes exactly one refresh return true, and the following
    // one false.
    for (const QString &k : rows) {
        run(other, QStringLiteral("insert into T values ('%1')").arg(k));
        EXPECT_TRUE(m.refresh());
        EXPECT_FALSE(m.refresh());
    }
    run(other, QStringLiteral("insert into T values ('d')"));
    QSqlQuery checkpoint(other);
    // A PASSIVE checkpoint reports a busy flag, the number of log frames and the number
    // checkpointed. Busy 0 and equal frame counts mean no read held between refreshes kept any
    // frame in the log.
    ASSERT_TRUE(checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")) && checkpoint.next());
    EXPECT_EQ(checkpoint.value(0).toInt(), 0);
    EXPECT_EQ(checkpoint.value(2).toInt(), checkpoint.value(1).toInt()) << "frames left behind a reader";
    // finish releases the checkpoint statement so that it holds no read itself.
    checkpoint.finish();
    EXPECT_TRUE(m.refresh());
    EXPECT_EQ(m.rowCount(), 4);

    // After the model's connection is closed, a refresh counts as a change and shows no rows.
    closeConnection(ownName);
    EXPECT_TRUE(m.refresh());
    EXPECT_EQ(m.rowCount(), 0);
    // The connection is reopened under the same name. The model picks it up and sees a, b, c, d
    // and e, and the next refresh finds nothing new.
    ASSERT_TRUE(openDbPath(path, ownName).isOpen());
    run(other, QStringLiteral("insert into T values ('e')"));
    EXPECT_TRUE(m.refresh());
    EXPECT_EQ(m.rowCount(), 5);
    EXPECT_FALSE(m.refresh());
    m.clear();
    closeConnection(ownName);
    closeConnection(QStringLiteral("gridOther2"));
}

// Cells hold what the SQL driver would give for each kind of value, also
// when a refresh keeps an unchanged cell as it was.
TEST(GridModel, CellsAreTheDriversValues)
{
    QTemporaryDir dir;
    const QString name = QStringLiteral("gridKinds");
    QSqlDatabase db = openDbPath(dir.filePath(QStringLiteral("grid.db")), name, true);
    ASSERT_TRUE(db.isOpen());
    // Columns A to E have no declared type, so each value keeps its own storage class.
    run(db, QStringLiteral("create table T (K integer, A, B, C, D, E)"));
    // The two rows cover integer, real, null, blob, empty text, non-ASCII text and a real with no
    // fraction.
    run(db, QStringLiteral("insert into T values (1, 42, 2.5, null, x'00ff', '网友 x')"));
    run(db, QStringLiteral("insert into T values (2, 'text', -7, '', 3.0, null)"));
    const QString sql = QStringLiteral("select * from T where K >= ? order by K");
    GridModel m;
    m.setSource([name] { return QSqlDatabase::database(name, false); }, sql, {1});
    // Each pass compares every cell with what a plain QSqlQuery returns for the same statement and
    // bound value. The second pass runs after the writes at the end of the first pass.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first read" : "read again");
        QSqlQuery q(db);
        ASSERT_TRUE(q.prepare(sql));
        q.addBindValue(1);
        ASSERT_TRUE(q.exec());
        int row = 0;
        for (; q.next(); ++row)
            for (int c = 0; c < 6; ++c) {
                // Null must match null. Any other cell must match in type id as well as in value.
                const QVariant want = q.value(c), got = m.index(row, c).data();
                EXPECT_EQ(got.isNull(), want.isNull()) << row << "," << c;
                if (!want.isNull()) {
                    EXPECT_EQ(got.typeId(), want.typeId()) << row << "," << c;
                    EXPECT_EQ(got, want) << row << "," << c;
                }
            }
        EXPECT_EQ(m.rowCount(), row);
        // A is set to 43 and back to 42. The database was written, so refresh reads, but the row
        // ends as it was, which covers a refresh that keeps an unchanged cell.
        run(db, QStringLiteral("update T set A = 43 where K = 1"));
        run(db, QStringLiteral("update T set A = 42 where K = 1"));
        EXPECT_TRUE(m.refresh());
    }
    m.clear();
    closeConnection(name);
}

} // namespace
