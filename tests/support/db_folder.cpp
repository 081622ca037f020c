/*
 * Backs the DbFolderTest fixture: makeDbFolder creates a temporary folder, makes it the install
 * folder and creates each named database file there, stopping at the first failure; suite teardown
 * closes all databases before deleting the folder.
 */
#include "db_folder.h"

#include "platform/msgbox.h"
#include "platform/paths.h"
#include "store/db.h"
#include "store/schema.h"

#include <QDir>

namespace qvtest {

void DbFolderTest::makeDbFolder(const QStringList &files)
{
    s_dir = new QTemporaryDir;
    qv::setInstallFolder(s_dir->path());
    for (const QString &f : files) {
        QString err;
        ASSERT_TRUE(qv::createDbFile(QDir(s_dir->path()).filePath(f), f, &err)) << err.toStdString();
    }
}

void DbFolderTest::TearDownTestSuite()
{
    // closeAllDbs runs before the delete so the folder is not removed while its database files are
    // still open.
    qv::closeAllDbs();
    delete s_dir;
    s_dir = nullptr;
}

QString DbFolderTest::folder() { return s_dir ? s_dir->path() : QString(); }

void DbFolderTest::SetUp()
{
    qv::setBoxPresenter([this](const qv::BoxRequest &r) {
        boxes << r.text;
        return r.defaultAnswer;
    });
}

void DbFolderTest::TearDown() { qv::setBoxPresenter(nullptr); }

} // namespace qvtest
