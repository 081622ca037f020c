/*
 * Gives each test a fresh loopback installation in the temporary folder, an FTP server whose
 * password is that installation's site code, and settings that point at that server. TearDown
 * undoes these steps so the next test starts from default settings. setRows and the local-file
 * helpers then work on that installation's database and folder.
 */
#include "ftp_fixture.h"

#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "store/db.h"
#include "store/install.h"
#include "store/keyed.h"
#include "store/sitecode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qvtest {

void FtpInstallation::SetUp()
{
    const QString folder = dir.filePath(QStringLiteral("inst"));
    qv::InstallOptions opt;
    opt.homeHost = QStringLiteral("127.0.0.1");
    opt.loopbackAddress = QStringLiteral("127.0.0.1");
    QString err;
    // ASSERT_TRUE returns from SetUp when it fails, so nothing after a failed install runs.
    ASSERT_TRUE(qv::installTo(folder, opt, &err)) << err.toStdString();
    qv::setInstallFolder(folder);
    server = std::make_unique<FtpServer>(QStringLiteral("127.0.0.1"), QStringLiteral("QVFTP01"),
                                         qv::siteCodeFromInstallation());
    ASSERT_TRUE(server->ok());
    qv::Settings &s = qv::settings();
    s = qv::Settings::defaults();
    s.ftpPort = server->port();
    s.boardFtpHost = QStringLiteral("127.0.0.1");
    s.boardFtpPort = server->port();
    s.boardFtpUser = QStringLiteral("QVFTP01");
    s.ftpStallSeconds = 5;
    s.shortFetchSeconds = 3;
    // Every message box is recorded in boxes and answered with its default answer, so none waits
    // for a user.
    qv::setBoxPresenter([this](const qv::BoxRequest &r) {
        boxes << r.text;
        return r.defaultAnswer;
    });
}

void FtpInstallation::TearDown()
{
    // The presenter lambda captures this, so it is cleared before the fixture is gone.
    qv::setBoxPresenter(nullptr);
    qv::closeAllDbs();
    qv::settings() = qv::Settings::defaults();
    server.reset();
}

// Deletes every row first, so afterwards the table holds exactly the given rows; an empty list
// leaves it empty.
void FtpInstallation::setRows(const QString &table, const QList<QVariantMap> &rows)
{
    qv::deleteAll(qv::dataDb(), table);
    for (const QVariantMap &r : rows)
        qv::addRow(qv::dataDb(), table, r);
}

QString FtpInstallation::localFile(const QString &name) const { return qv::installPath(name); }

QByteArray FtpInstallation::readLocal(const QString &name) const
{
    QFile f(localFile(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void FtpInstallation::writeLocal(const QString &name, const QByteArray &bytes) const
{
    const QString p = localFile(name);
    // Missing parent folders are made first; if the open fails, nothing is written and nothing is
    // reported.
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

} // namespace qvtest
