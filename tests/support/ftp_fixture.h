#pragma once
// A loopback installation in a temporary folder (the process's installation
// folder while the fixture lives), a real FTP server whose password is the
// installation's site access code, the message boxes collected and the
// main window's status line (a screen port with a recording view).
#include "ftp_server.h"
#include "status_view.h"

#include "client/clientui.h"

#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace qvtest {

class FtpInstallation : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Replaces the rows of a DATA.LDA table.
    void setRows(const QString &table, const QList<QVariantMap> &rows);
    QString localFile(const QString &name) const;
    QByteArray readLocal(const QString &name) const;
    void writeLocal(const QString &name, const QByteArray &bytes) const;

    QTemporaryDir dir;
    std::unique_ptr<FtpServer> server;
    QStringList boxes;
    qv::ClientUi ui;
    StatusView screen{ui.mainStatus};   // the main window's status line
};

} // namespace qvtest
