/*
 * Runs service-mode transfers as step machines driven by the FTP client's completed and failed
 * events. startSend and startReceive set the login from the account's FTP record, set one step
 * name and clear the other, then issue the first listing. onCompleted tests the send step before
 * the receive step, issues the next FTP command and moves to the next step. A send goes through
 * listing, folder creation when needed, change of folder, upload and then notifyAddressee. A
 * receive goes through a listing of the own folder, a change into it, a listing, then a download
 * and remove pair for each file until endReceive. Every ending closes the FTP session through
 * closeInRun, so that the disconnected handler leaves the buttons alone until the run enables them
 * after its own messages.
 */
#include "transfer/servicemode.h"

#include "chat/engine.h"
#include "client/mainstatus.h"
#include "protocol/wire.h"
#include "protocol/ftplisting.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "presence/userrows.h"
#include "store/keyed.h"
#include "store/sitecode.h"
#include "transfer/names.h"

#include <QDir>
#include <QFileInfo>

namespace qv {
namespace {

const QString kNotice = QStringLiteral("有文件以＜服务方式＞传过来了,24小时后将变删除.");
const QString kNoticeExpression = QStringLiteral("通知");

// Joins the pieces takePiece hands out, stopping at the first empty one.
QString wholeListing(FtpClient &ftp)
{
    QString all, piece;
    while (!(piece = ftp.takePiece()).isEmpty())
        all += piece;
    return all;
}

// The account's folder is there: its listing is at least as long as the
// account, or the server listed it at all (an empty folder lists as nothing).
bool folderThere(FtpClient &ftp, const QString &account)
{
    // Example: for a five-character account, a listing of five or more characters counts as the
    // folder being there even when listingFound is false.
    return wholeListing(ftp).size() >= account.size() || ftp.listingFound();
}

} // namespace

// An account that fails isAccountText, or that has no ZHFP row, gets an empty record, which
// complete() rejects. The password comes from the installation's site code, not from the row.
FtpRecord ftpRecordOf(const QString &account)
{
    FtpRecord r;
    if (!isAccountText(account))
        return r;
    const std::optional<ZhfpRow> row = findZhfp(account);
    if (!row)
        return r;
    r.host = row->zhftp.trimmed();
    r.user = row->uftp.trimmed();
    r.password = siteCodeFromInstallation();
    return r;
}

QString ServiceTransfer::downloadFolder() { return installPath(QStringLiteral("myfile")); }

ServiceTransfer::ServiceTransfer(CurlMulti &curl, MainStatus &mainStatus, QObject *parent)
    : QObject(parent), m_mainStatus(mainStatus), m_ftp(curl)
{
    connect(&m_ftp, &FtpClient::completed, this, &ServiceTransfer::onCompleted);
    connect(&m_ftp, &FtpClient::failed, this, &ServiceTransfer::onFailed);
    // A close from outside the runs enables 传送/接收文件; a run's own close
    // does not: the run enables it once it has ended (after its messages).
    connect(&m_ftp, &FtpClient::disconnected, this, [this] {
        if (!m_closingInRun)
            call(m_hooks.setButtonsEnabled, true);
    });
}

// m_closingInRun is true only while close() runs, which is when the disconnected handler must not
// enable the buttons.
void ServiceTransfer::closeInRun()
{
    m_closingInRun = true;
    m_ftp.close();
    m_closingInRun = false;
}

void ServiceTransfer::status(const QString &text) { m_mainStatus.setStatusLine(text); }

void ServiceTransfer::say(const QString &text)
{
    if (m_hooks.message)
        m_hooks.message(text);
}

// A run that is waiting on an FTP reply has a command executing, so it never counts as stalled.
bool ServiceTransfer::stalled() const
{
    return m_mainStatus.busy() && !m_ftp.stillExecuting();
}

// The window is disabled before the record lookup and enabled again only when the record is
// incomplete; otherwise it stays disabled and hidden while the run goes on. Clearing m_receiveStep
// leaves the send branches of onCompleted as the only ones that can match.
void ServiceTransfer::startSend(const QString &addressee, const QString &localPath, int slot)
{
    call(m_hooks.setWindowEnabled, false);
    const FtpRecord rec = ftpRecordOf(addressee);
    if (!rec.complete()) {
        say(QStringLiteral("用户资料不全!"));
        call(m_hooks.setWindowEnabled, true);
        return;
    }
    m_addressee = addressee;
    m_localPath = localPath;
    m_slot = slot;
    m_ftp.setLogin({rec.host, settings().ftpPort, rec.user, rec.password});
    m_ftp.setLimits(settings().ftpStallSeconds, 0);
    status(QStringLiteral(">文件传送连接服务器......"));
    call(m_hooks.setButtonsEnabled, false);
    call(m_hooks.setWindowVisible, false);
    m_mainStatus.setEnabled(true);
    m_receiveStep.clear();
    m_sendStep = QStringLiteral("DIR");
    // The listing of the addressee's folder name starts the run; its completion arrives in
    // onCompleted with step DIR.
    m_ftp.list(addressee);
}

// Unlike startSend, an incomplete record returns without touching the window or the buttons.
void ServiceTransfer::startReceive(const QString &ownAccount)
{
    const FtpRecord rec = ftpRecordOf(ownAccount);
    if (!rec.complete()) {
        say(QStringLiteral("用户资料不全!"));
        return;
    }
    // Without a download folder nothing could be taken off the server.
    if (!QDir().mkpath(downloadFolder())) {
        say(QStringLiteral("接收文件出错."));
        status(QString());
        call(m_hooks.setButtonsEnabled, true);
        m_mainStatus.setEnabled(true);
        call(m_hooks.setWindowEnabled, true);
        return;
    }
    m_ownAccount = ownAccount;
    m_ftp.setLogin({rec.host, settings().ftpPort, rec.user, rec.password});
    m_ftp.setLimits(settings().ftpStallSeconds, 0);
    call(m_hooks.setButtonsEnabled, false);
    // A false receiveReady returns here with the login set and the buttons disabled, but with no
    // listing issued and both step names unchanged.
    if (m_hooks.receiveReady && !m_hooks.receiveReady())
        return;
    if (m_hooks.receiveStarted)
        m_hooks.receiveStarted();
    call(m_hooks.setWindowVisible, false);
    m_sendStep.clear();
    m_receiveStep = QStringLiteral("DIR1");
    m_mainStatus.setEnabled(true);
    status(QStringLiteral(">正在连接服务器......"));
    m_ftp.list(ownAccount);
}

// The operation argument is not used; the current step name alone decides what has just finished.
void ServiceTransfer::onCompleted(FtpOp)
{
    // Send.
    if (m_sendStep == QLatin1String("DIR")) {
        status(QStringLiteral(">文件传送-连接服务器成功...."));
        // Example: a missing folder leads through MKDIR to CD; a folder that is already there goes
        // straight to CD.
        if (!folderThere(m_ftp, m_addressee)) {
            m_sendStep = QStringLiteral("MKDIR");
            m_ftp.makeFolder(m_addressee);
        } else {
            m_sendStep = QStringLiteral("CD");
            m_ftp.changeFolder(m_addressee);
        }
    } else if (m_sendStep == QLatin1String("MKDIR")) {
        m_sendStep = QStringLiteral("CD");
        m_ftp.changeFolder(m_addressee);
    } else if (m_sendStep == QLatin1String("CD")) {
        status(QStringLiteral(">正在发送文件..."));
        m_sendStep = QStringLiteral("SEND");
        // The remote name is the plainFileName of the local base name.
        m_ftp.send(m_localPath, plainFileName(QFileInfo(m_localPath).fileName()));
    } else if (m_sendStep == QLatin1String("SEND")) {
        notifyAddressee();
    }
    // Receive.
    else if (m_receiveStep == QLatin1String("DIR1")) {
        // This is the same folder test as for a send. Without the folder nothing can be received,
        // and the run ends at once.
        if (folderThere(m_ftp, m_ownAccount)) {
            status(QStringLiteral(">文件下传-连接服务器成功...."));
            m_receiveStep = QStringLiteral("CD");
            m_ftp.changeFolder(m_ownAccount);
            return;
        }
        m_receiveStep.clear();
        closeInRun();
        say(QStringLiteral("没有文件可下载"));
        call(m_hooks.setButtonsEnabled, true);
        call(m_hooks.setWindowEnabled, true);
        status(QString());
        emit finished();
    } else if (m_receiveStep == QLatin1String("CD")) {
        m_receiveStep = QStringLiteral("DIR");
        status(QStringLiteral(">正在查找可下传文件...."));
        // With no argument, the listing is of the folder just entered.
        m_ftp.list();
    } else if (m_receiveStep == QLatin1String("DIR")) {
        // Only plain base names become local files; others stay on the server.
        m_names.clear();
        for (const QString &name : ftpListingFiles(wholeListing(m_ftp))) {
            if (!name.isEmpty() && plainFileName(name) == name)
                m_names << name;
        }
        if (m_names.isEmpty()) {
            closeInRun();
            say(QStringLiteral("没有文件可下传"));
            call(m_hooks.setWindowEnabled, true);
            call(m_hooks.setWindowVisible, false);
            m_mainStatus.setEnabled(true);
            m_receiveStep.clear();
            status(QString());
            call(m_hooks.setButtonsEnabled, true);
            emit finished();
            return;
        }
        call(m_hooks.setWindowEnabled, true);
        call(m_hooks.setWindowVisible, false);
        // Each file takes two completions. getFile issues the download with step DEL; that
        // completion issues the remove with step GET; the remove's completion moves m_index on.
        m_index = 0;
        status(QStringLiteral(">正在接收 ") + m_names[0] + QStringLiteral("文件。"));
        getFile();
    } else if (m_receiveStep == QLatin1String("DEL")) {
        m_receiveStep = QStringLiteral("GET");
        m_ftp.remove(m_names[m_index]);
    } else if (m_receiveStep == QLatin1String("GET")) {
        ++m_index;
        // Example: with three names, the third file's remove makes m_index 3, which ends the
        // receive.
        if (m_index >= m_names.size()) {
            endReceive();
            return;
        }
        status(QStringLiteral(">正在下传 ") + m_names[m_index]);
        getFile();
    }
}

void ServiceTransfer::getFile()
{
    m_receiveStep = QStringLiteral("DEL");
    // The folder is made again before every download, and the result is not checked.
    QDir().mkpath(downloadFolder());
    m_ftp.get(m_names[m_index], QDir(downloadFolder()).filePath(m_names[m_index]));
}

void ServiceTransfer::endReceive()
{
    m_receiveStep.clear();
    closeInRun();
    say(QStringLiteral("文件已下传到") + QDir::toNativeSeparators(installFolder())
        + QStringLiteral("   myfile 目录下."));
    call(m_hooks.setWindowEnabled, true);
    status(QString());
    call(m_hooks.setButtonsEnabled, true);
    m_mainStatus.setEnabled(true);
    emit finished();
}

// The upload has already completed on every path through this method, so each path reports 文件传送完成.
// Only the last path sends the notice chat line on the slot, and it echoes the line into the
// slot's chat box when the slot has one.
void ServiceTransfer::notifyAddressee()
{
    m_sendStep.clear();
    const int slot = m_slot;
    // m_slot was captured in startSend; the slot may hold another chat by now, so its account is
    // compared with m_addressee.
    bool gone = !m_engine || !SlotTable::isSlot(slot);
    int connection = -100;
    if (!gone) {
        SlotData &d = m_engine->slotData();
        connection = d.socket[slot];
        gone = d.peerAccount[slot].trimmed() != m_addressee || connection == -100;
        // Only a non-negative connection has a chat socket whose state is checked here.
        if (!gone && connection >= 0) {
            const int st = m_engine->chatSocket(connection)->state();
            gone = st == QvSocket::Closed || st == 8 || st == 9;
        }
        // A partner the own station relays has left when the station said
        // so (its departure took it off the station's list): a notice
        // through the gateway would reach nobody.
        if (!gone && connection == kGatewayConnection)
            gone = !stationUserListed(m_addressee);
    }
    if (gone) {
        closeInRun();
        say(QStringLiteral("文件传送完成。"));
        say(QStringLiteral("用户己断线，无法通知用户!"));
    } else if (connection == kGatewayConnection && !m_engine->gateway()->isConnected()) {
        say(QStringLiteral("你已断线了!"));
        closeInRun();
        say(QStringLiteral("文件传送完成。"));
    } else {
        const Identity &id = m_engine->identity();
        m_engine->sendOnSlot(slot, wire::buildChatLine(id.myAccount, id.myIp, id.myUserName, kNoticeExpression,
                                                       kNotice, m_addressee));
        const int box = m_engine->slotData().box[slot];
        if (SlotTable::isBox(box))
            m_engine->slotTable().addLine(box, id.myUserName + QStringLiteral(":(") + kNoticeExpression
                                                   + QStringLiteral(")") + kNotice);
        closeInRun();
        say(QStringLiteral("文件传送完成。"));
    }
    status(QString());
    call(m_hooks.setButtonsEnabled, true);
    emit finished();
}

// The operation and its text are not used. The active step picks the message, and when neither
// step is set the failure is ignored.
void ServiceTransfer::onFailed(FtpOp, const QString &)
{
    if (!m_sendStep.isEmpty()) {
        m_sendStep.clear();
        status(QString());
        closeInRun();
        call(m_hooks.setButtonsEnabled, true);
        say(QStringLiteral("在传送文件中发生错误。"));
        emit finished();
    } else if (!m_receiveStep.isEmpty()) {
        m_receiveStep.clear();
        closeInRun();
        say(QStringLiteral("在接收文件时发生错误。"));
        call(m_hooks.setWindowEnabled, true);
        status(QString());
        call(m_hooks.setButtonsEnabled, true);
        emit finished();
    }
}


} // namespace qv
