/*
 * Runs the information board's FTP jobs as a small state machine: startJob records the step and
 * subject, logs in and changes folder, and each FtpClient completion in onCompleted issues the
 * step's next operation until the job closes the connection and endJob clears the busy state.
 * Publish sends the own page, read-unit fetches one unit's page into its page file, and the search
 * lists the folder and fetches the listed files one after another into the scratch file, matching
 * each against the keywords. search() blocks until the job ends or its time runs out, then asks
 * on-line users and shows the gathered results.
 */
#include "infoboard/boardjob.h"

#include "client/clientui.h"
#include "client/session.h"
#include "account/homesite.h"
#include "infoboard/page.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/wait.h"
#include "store/db.h"
#include "store/keyed.h"
#include "store/sitecode.h"

#include <QFile>

namespace qv {
namespace {

const QString kBoardFolder = QStringLiteral("SYSTEM01");

FtpLogin boardLogin(const ClientSession &session)
{
    const Settings &s = settings();
    // The FTP password is the session's site code, or the installation's while the session has
    // none.
    const QString code = session.siteCode.isEmpty() ? siteCodeFromInstallation() : session.siteCode;
    return {s.boardFtpHost, s.boardFtpPort, s.boardFtpUser, code};
}

} // namespace

CreditUnit creditUnitOf(const QString &boxText)
{
    const QString t = boxText.trimmed();
    CreditUnit u;
    // Text shorter than five characters gives an empty unit.
    if (t.size() < 5)
        return u;
    // For "Acme12345" the name is "Acme" and the account "12345" when isAccountText accepts it;
    // exactly five characters give an empty name.
    u.name = t.left(t.size() - 5);
    const QString account = t.right(5);
    if (isAccountText(account))
        u.account = account;
    return u;
}

bool isCreditUnit(const QString &account)
{
    if (account.isEmpty())
        return false;
    // Scans every row on each call; an empty account never matches.
    for (const QVariantMap &row : rows(dataDb(), QStringLiteral("XINYONG"))) {
        if (fieldText(row, QStringLiteral("zh")).trimmed() == account)
            return true;
    }
    return false;
}

QStringList creditUnitNames()
{
    QStringList names;
    for (const QVariantMap &row : rows(dataDb(), QStringLiteral("XINYONG")))
        names << fieldText(row, QStringLiteral("Name"));
    return names;
}

QString BoardJobs::resultsPath() { return installPath(QStringLiteral("myfile\\XINXI.txt")); }
QString BoardJobs::scratchPath() { return installPath(QStringLiteral("XINXI.TP")); }

BoardJobs::BoardJobs(CurlMulti &curl, const ClientSession &session, QObject *parent)
    : QObject(parent), m_session(session), m_ftp(curl)
{
    connect(&m_ftp, &FtpClient::completed, this, &BoardJobs::onCompleted);
    connect(&m_ftp, &FtpClient::failed, this, &BoardJobs::onFailed);
}

// Without a session UI the status goes to the object's own MainStatus, so status calls still work.
MainStatus &BoardJobs::mainStatus() const { return m_session.ui ? m_session.ui->mainStatus : m_ownStatus; }

void BoardJobs::status(const QString &text) { mainStatus().setStatusLine(text); }

QString BoardJobs::statusText() const { return mainStatus().statusLine(); }

void BoardJobs::say(const QString &text)
{
    if (m_hooks.message)
        m_hooks.message(text);
}

void BoardJobs::startJob(Step step, const QString &subject)
{
    // The step is set before the folder change because onCompleted picks the next operation from
    // m_step.
    m_step = step;
    m_subject = subject;
    m_ftp.setLogin(boardLogin(m_session));
    m_ftp.setLimits(settings().ftpStallSeconds, settings().boardPageMaxBytes);
    m_ftp.changeFolder(kBoardFolder);
}

void BoardJobs::endJob()
{
    m_step = Step::None;
    m_subject.clear();
    m_searchFiles.clear();
    m_searchIndex = 0;
    // From here running() is false and the subject no longer marks a job as busy.
    emit jobEnded();
}

void BoardJobs::publish(const QString &ownAccount)
{
    // Both the account form and a XINYONG row are needed before anything is disabled.
    if (!isAccountText(ownAccount) || !isCreditUnit(ownAccount)) {
        say(QStringLiteral("你不是信用单位，或刷新单位名后再试!"));
        return;
    }
    // One job at a time; the message names the account the running job is for.
    if (running()) {
        say(QStringLiteral("系统正在取帐号为：") + m_subject + QStringLiteral("用户的信息，等本次操作完成后再试。"));
        return;
    }
    if (m_hooks.setBoardEnabled)
        m_hooks.setBoardEnabled(false);
    if (m_hooks.showConnecting)
        m_hooks.showConnecting(true);
    startJob(Step::Publish, ownAccount);
}

void BoardJobs::readUnit(const QString &boxText, const QString &)
{
    if (running()) {
        say(QStringLiteral("系统正在取帐号为：") + m_subject + QStringLiteral("用户的信息，等本次操作完成后再试。"));
        return;
    }
    const CreditUnit unit = creditUnitOf(boxText);
    // Box text without a valid account ends here without a message.
    if (unit.account.isEmpty())
        return;
    status(QStringLiteral(">正在取") + unit.name + QStringLiteral("的信息页"));
    say(QStringLiteral("系统开始获取对方信息，成功后会通知您的，请稍等。"));
    mainStatus().setEnabled(true);
    startJob(Step::ReadUnit, unit.account);
}

void BoardJobs::search(const QString &keywordBoxText, const QString &ownAccount)
{
    if (running()) {
        say(QStringLiteral("系统正在取帐号为：") + m_subject + QStringLiteral("用户的信息，等本次操作完成后再试。"));
        return;
    }
    m_keywords = searchKeywords(keywordBoxText);
    // Old results and scratch pages are removed so that only this search's matches are shown.
    QFile::remove(resultsPath());
    QFile::remove(scratchPath());
    mainStatus().setEnabled(true);
    status(QStringLiteral(">正在搜索信息........"));
    startJob(Step::Search, ownAccount);
    // The credit units' pages; the job clears the status line at its end.
    // A fetch that outlasts its bound is cut off, and the search ends by
    // saying that its results may be incomplete.
    const bool cut = !waitUntil([this] { return !running(); }, settings().boardFetchSeconds);
    if (cut) {
        m_ftp.close();
        endJob();
        status(QString());
    }
    // The on-line users are asked even after a cut-off; their matches also go into the results
    // file read next.
    askOnlineUsers();
    const QStringList results = readTextFileLines(resultsPath());
    say(cut ? QStringLiteral("搜索信息超时，已提前停止，结果可能不完整!") : QStringLiteral("搜索信息完成!"));
    status(QString());
    mainStatus().setEnabled(false);
    if (m_hooks.showPage)
        m_hooks.showPage(QStringLiteral("收到的信息"), joinLines(results));
}

void BoardJobs::onCompleted(FtpOp op)
{
    switch (m_step) {
    case Step::Publish:
        // After the folder change the own page file is sent; the next completion means it is
        // stored.
        if (op == FtpOp::ChangeFolder) {
            m_ftp.send(pageFilePath(m_subject), m_subject);
            return;
        }
        m_ftp.close();
        endJob();
        if (m_hooks.showConnecting)
            m_hooks.showConnecting(false);
        say(QStringLiteral("信息发布成功,你如果关掉机器别人也能看到这此信息。"));
        if (m_hooks.setBoardEnabled)
            m_hooks.setBoardEnabled(true);
        return;
    case Step::ReadUnit: {
        if (op == FtpOp::ChangeFolder) {
            // The remote file named by the account is fetched into that account's page file, which
            // is then read and shown.
            m_ftp.get(m_subject, pageFilePath(m_subject));
            return;
        }
        const QString text = joinLines(readTextFileLines(pageFilePath(m_subject)));
        m_ftp.close();
        mainStatus().setEnabled(false);
        status(QString());
        endJob();
        if (m_hooks.showPage)
            m_hooks.showPage(QStringLiteral("信用单位信息页"), text);
        return;
    }
    case Step::Search:
        if (op == FtpOp::ChangeFolder) {
            m_ftp.list();
            return;
        }
        if (op == FtpOp::List) {
            QString listing, piece;
            // The listing arrives in pieces; all are taken until an empty one comes.
            while (!(piece = m_ftp.takePiece()).isEmpty())
                listing += piece;
            // A listing of four characters or fewer counts as no files.
            if (listing.size() <= 4) {
                m_ftp.close();
                endJob();
                say(QStringLiteral("没有信用单位信息文件."));
                status(QString());
                return;
            }
            // Names are split on CRLF; empty names and names ending in '/' are skipped.
            for (const QString &name : listing.split(QStringLiteral("\r\n"))) {
                if (!name.isEmpty() && !name.endsWith(QLatin1Char('/')))
                    m_searchFiles << name;
            }
            m_searchIndex = 0;
            getNextSearchFile();
            return;
        }
        // A page is in the scratch file.
        matchScratch(readTextFileLines(scratchPath()));
        ++m_searchIndex;
        getNextSearchFile();
        return;
    case Step::None:
        return;
    }
}

void BoardJobs::getNextSearchFile()
{
    // Past the last listed file the job ends; an empty file list ends it at once.
    if (m_searchIndex >= m_searchFiles.size()) {
        m_ftp.close();
        endJob();
        say(QStringLiteral("查找信用单位信息完成"));
        status(QString());
        return;
    }
    // The scratch file is cleared first so that it holds only the file being fetched.
    QFile::remove(scratchPath());
    m_ftp.get(m_searchFiles[m_searchIndex], scratchPath());
}

void BoardJobs::matchScratch(const QStringList &lines)
{
    const QString found = matchingRecords(lines, m_keywords);
    if (found.isEmpty())
        return;
    // Matches build up in the results file that search() shows at its end.
    appendResults(resultsPath(), found, false);
    if (m_hooks.showMatch)
        m_hooks.showMatch(found);
}

void BoardJobs::onFailed(FtpOp, const QString &)
{
    // The step is read before endJob clears it; a failure with no job running is ignored.
    const Step step = m_step;
    if (step == Step::None)
        return;
    m_ftp.close();
    if (m_hooks.showConnecting)
        m_hooks.showConnecting(false);
    endJob();
    status(QString());
    // Publish and search report the failure, and publish enables the board again; a read-unit
    // failure only ends the job and clears the status line.
    if (step == Step::Publish) {
        say(QStringLiteral("在发布信息中发生错误。"));
        if (m_hooks.setBoardEnabled)
            m_hooks.setBoardEnabled(true);
    } else if (step == Step::Search) {
        say(QStringLiteral("在搜索信息中发生错误。"));
    }
}

} // namespace qv
