#pragma once
// Service-mode transfer: a file goes through the FTP server of the
// receiver's home site. The sender puts it into the folder named by the
// receiver's account (made when missing) and tells the receiver with a
// notice chat line; the receiver later takes every file of its folder into
// "myfile" and deletes it on the server.
//
// The steps run from the FTP client's events. The send step (DIR, MKDIR,
// CD, SEND) and the receive step (DIR1, CD, DIR, GET, DEL) say where a run
// is; the status line's leading ">" is the busy mark throughout.
#include "curl/ftpclient.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace qv {

class ChatEngine;
class MainStatus;

// The FTP record of an account: ZHFP's zhftp and uftp of the account's row
// and the site access code. Complete only with all three and an account of
// five characters 0-9, A-Z.
struct FtpRecord {
    QString host;
    QString user;
    QString password;
    bool complete() const { return !host.isEmpty() && !user.isEmpty() && !password.isEmpty(); }
};
FtpRecord ftpRecordOf(const QString &account);

// What the runs need of the windows besides the main window's status line
// and enabled state (the port given). Every hook may be left empty.
struct ServiceHooks {
    std::function<void(const QString &)> message;
    std::function<void(bool)> setWindowEnabled;    // Form12
    std::function<void(bool)> setWindowVisible;    // Form12
    std::function<void(bool)> setButtonsEnabled;   // 传送 / 接收文件
    // A receive begins: the file boxes hidden, 开始传送 disabled, the
    // button captioned "开始接收".
    std::function<void()> receiveStarted;
    // False once 接收文件 was pressed since the window was last prepared:
    // a second press only sets up the connection.
    std::function<bool()> receiveReady;
};

class ServiceTransfer : public QObject {
    Q_OBJECT
public:
    // FTP on the given libcurl driver; the runs' status texts and the main
    // window's enabled state go to the port.
    ServiceTransfer(CurlMulti &curl, MainStatus &mainStatus, QObject *parent = nullptr);
    void setHooks(ServiceHooks hooks) { m_hooks = std::move(hooks); }
    // The engine the notice goes out on (none: the addressee counts as gone).
    void setEngine(ChatEngine *engine) { m_engine = engine; }
    FtpClient *ftp() { return &m_ftp; }

    QString sendStep() const { return m_sendStep; }
    QString receiveStep() const { return m_receiveStep; }
    bool running() const { return !m_sendStep.isEmpty() || !m_receiveStep.isEmpty(); }
    // Preparing the transfer window forgets a receive step left behind.
    void clearReceiveStep() { m_receiveStep.clear(); }

    // 开始传送 with "服务方式传送", after the window's own checks: the file
    // `localPath` to `addressee`, whose chat is in `slot`.
    void startSend(const QString &addressee, const QString &localPath, int slot);
    // 接收文件: every file waiting in the own folder.
    void startReceive(const QString &ownAccount);
    // 检测: a run that shows the busy mark with no FTP command executing
    // has failed.
    bool stalled() const;

    static QString downloadFolder();   // "myfile" of the installation

signals:
    void finished();

private:
    void onCompleted(FtpOp op);
    void onFailed(FtpOp op, const QString &text);
    void notifyAddressee();
    void getFile();
    void endReceive();
    void closeInRun();
    void status(const QString &text);
    void say(const QString &text);
    void call(const std::function<void(bool)> &hook, bool on) { if (hook) hook(on); }

    ServiceHooks m_hooks;
    MainStatus &m_mainStatus;
    ChatEngine *m_engine = nullptr;
    FtpClient m_ftp;
    QString m_sendStep;
    QString m_receiveStep;
    bool m_closingInRun = false;
    // Send.
    QString m_addressee;
    QString m_localPath;
    int m_slot = 0;
    // Receive.
    QString m_ownAccount;
    QStringList m_names;
    int m_index = 0;
};

} // namespace qv
