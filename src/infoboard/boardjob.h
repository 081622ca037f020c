#pragma once
// The information board's FTP jobs on the board FTP server (host, port and
// user are settings; the password is the site access code), folder
// "SYSTEM01": publishing the own page, reading one credit unit's page, and
// the search, which fetches every unit's page and then asks every on-line
// user for theirs.
//
// At most one job runs; its subject account is its busy mark. The steps run
// from the FTP client's events; the search's waits block in the event loop.
#include "client/mainstatus.h"
#include "curl/ftpclient.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace qv {

class ChatEngine;
struct ClientSession;

// What the jobs need of the windows besides the main window's status line
// and enabled state (the session's screen port). Every hook may be left
// empty.
struct BoardHooks {
    std::function<void(const QString &)> message;        // a message box
    std::function<void(bool)> showConnecting;            // Form3
    std::function<void(bool)> setBoardEnabled;           // Form13
    // The information-page window: text and caption, shown.
    std::function<void(const QString &caption, const QString &text)> showPage;
    // A matching record while the search runs (the board's editor).
    std::function<void(const QString &)> showMatch;
};

// The credit unit of the credit-unit box text: its last five characters
// (trimmed text) and the name before them. account is empty when those five
// characters are no account.
struct CreditUnit {
    QString account;
    QString name;
};
CreditUnit creditUnitOf(const QString &boxText);
// True when XINYONG holds a row whose trimmed ZH equals the account.
bool isCreditUnit(const QString &account);
// The NAME values of XINYONG in table order.
QStringList creditUnitNames();

class BoardJobs : public QObject {
    Q_OBJECT
public:
    enum class Step { None, Publish, ReadUnit, Search };

    // FTP on the given libcurl driver; the FTP password is the session's
    // site access code (the installation's before the first lookup).
    BoardJobs(CurlMulti &curl, const ClientSession &session, QObject *parent = nullptr);
    void setHooks(BoardHooks hooks) { m_hooks = std::move(hooks); }
    // The engine the search asks on-line users through (none: skipped).
    void setEngine(ChatEngine *engine) { m_engine = engine; }
    FtpClient *ftp() { return &m_ftp; }

    bool running() const { return m_step != Step::None; }
    QString subject() const { return m_subject; }
    Step step() const { return m_step; }

    // 发布信息 for the own account. Returns at once; the job ends later.
    void publish(const QString &ownAccount);
    // 查找信息 with the credit-unit option: reads the unit's page.
    void readUnit(const QString &boxText, const QString &ownAccount);
    // 查找信息 with the keyword option: the whole search, returning when the
    // window "收到的信息" was shown.
    void search(const QString &keywordBoxText, const QString &ownAccount);

    static QString resultsPath();   // "myfile\XINXI.txt"
    static QString scratchPath();   // "XINXI.TP"

signals:
    void jobEnded();

private:
    void startJob(Step step, const QString &subject);
    void endJob();
    void onCompleted(FtpOp op);
    void onFailed(FtpOp op, const QString &text);
    void getNextSearchFile();
    void matchScratch(const QStringList &lines);
    void askOnlineUsers();
    // The session's screen port; one of the jobs' own without a screen.
    MainStatus &mainStatus() const;
    void status(const QString &text);
    QString statusText() const;
    void say(const QString &text);

    const ClientSession &m_session;
    BoardHooks m_hooks;
    mutable MainStatus m_ownStatus;
    ChatEngine *m_engine = nullptr;
    FtpClient m_ftp;
    Step m_step = Step::None;
    QString m_subject;
    QStringList m_keywords;
    QStringList m_searchFiles;
    int m_searchIndex = 0;
};

} // namespace qv
