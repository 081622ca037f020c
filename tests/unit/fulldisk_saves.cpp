// Files the client writes whole or not at all, on a full disk (a small
// tmpfs over the folder, small_disk.h): a board page saved from the
// editor and an arriving card. Each must say it failed and leave what was
// there before untouched, never an empty file in its place. And a
// friend-data import into a database on a full disk: nothing stored, and
// said so.
// Needs root (mount); skipped otherwise.
#include "cards/cardstore.h"
#include "db_folder.h"
#include "friends/friendstore.h"
#include "infoboard/page.h"
#include "platform/gbk.h"
#include "platform/paths.h"
#include "small_disk.h"
#include "store/db.h"
#include "store/schema.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <cctype>

using namespace qv;

namespace {

struct SaveCase {
    const char *name;
    const char *folder;                 // in the installation folder
    const char *oldFile;                // a file there before, or ""
    // Writes; true when it reported success.
    bool (*write)();
};

bool saveBoardPage()
{
    return savePage(QStringLiteral("标题：招聘\n信息类型：招聘 需求\n"), QStringLiteral("A0001")).ok;
}

bool storeCard() { return !cards::storeArrivingCard(QStringLiteral("甲"), QStringLiteral("payload")).isEmpty(); }

const SaveCase kCases[] = {
    {"board page over an old one", "XINXIDAT", "A0001", saveBoardPage},
    {"new board page", "XINXIDAT", "", saveBoardPage},
    {"arriving card", "kdat1", "", storeCard},
};

class FullDiskSaves : public qvtest::DbFolderTest, public ::testing::WithParamInterface<SaveCase> {
protected:
    void SetUp() override
    {
        const QString why = qvtest::SmallDisk::unavailable();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        DbFolderTest::SetUp();
    }
};

} // namespace

TEST_P(FullDiskSaves, FailureSaidOldFileKept)
{
    const SaveCase &c = GetParam();
    const QString dir = QDir(folder()).filePath(QString::fromLatin1(c.folder));
    qvtest::SmallDisk disk(dir, 64 * 1024);
    ASSERT_TRUE(disk.ok()) << disk.error().toStdString();
    const QByteArray old = "old copy\r\n";
    const QString oldPath = QDir(dir).filePath(QString::fromLatin1(c.oldFile));
    if (*c.oldFile) {
        QFile f(oldPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
    }
    ASSERT_TRUE(disk.fill(0));
    const QStringList before = QDir(dir).entryList(QDir::Files | QDir::Hidden);

    EXPECT_FALSE(c.write());
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), before);
    if (*c.oldFile) {
        QFile f(oldPath);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), old);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDiskSaves, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SaveCase> &i) {
                             std::string n = i.param.name;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST_F(FullDiskSaves, FriendImportIntoAFullDatabaseStoresNothing)
{
    // The installation folder itself on the small disk, with its own DATA.LDA.
    const QString dir = QDir(folder()).filePath(QStringLiteral("small"));
    qvtest::SmallDisk disk(dir, 256 * 1024);
    ASSERT_TRUE(disk.ok()) << disk.error().toStdString();
    const QString home = folder();
    const auto restore = qScopeGuard([home] {
        closeAllDbs();
        setInstallFolder(home);
    });
    closeAllDbs();
    setInstallFolder(dir);
    QString err;
    ASSERT_TRUE(createDbFile(QDir(dir).filePath(QStringLiteral("DATA.LDA")), QStringLiteral("DATA.LDA"), &err)) << err.toStdString();
    QList<FriendFields> friends;
    for (int i = 0; i < 400; ++i)
        friends << FriendFields{QStringLiteral("F%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("朋友%1").arg(i), QStringLiteral("20"),
                                QStringLiteral("男"), QStringLiteral("123456"), QStringLiteral("a@b.c"), QStringLiteral("100000"),
                                QString(200, QLatin1Char('x'))};
    // With room, one friend goes in; on the full disk none of the rest.
    ASSERT_EQ(importFriends(QStringLiteral("OWN01"), friends.mid(0, 1)), 1);
    ASSERT_TRUE(disk.fill(0));
    EXPECT_EQ(importFriends(QStringLiteral("OWN01"), friends.mid(1)), -1);
    EXPECT_EQ(ownFriends(QStringLiteral("OWN01")), friends.mid(0, 1));
}
