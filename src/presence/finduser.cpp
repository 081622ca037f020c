/*
 * Runs one find-user search. The sought account's home site is looked up, an account page request
 * is exchanged over the one socket, and a FindUserReader decides from the gathered answer whether
 * the user is on line. A user found is kept in m_user and stored through storeFoundUser. The site
 * outcome and the reader's result together pick the Outcome that outcomeText turns into the
 * message shown.
 */
#include "presence/finduser.h"

#include "protocol/homesite_request.h"
#include "account/siteexchange.h"
#include "presence/weblist.h"
#include "store/db.h"

namespace qv {

QString FindUser::outcomeText(Outcome o)
{
    // ConnectFailed and NoAnswer share one message; a value outside the enum falls through to an
    // empty string.
    switch (o) {
    case Outcome::OwnAccount:
        return QStringLiteral("这个帐号是你自已的!");
    case Outcome::NoSite:
        return QStringLiteral("此帐号没有找到主宿HTM,请更新 ZHFP.LDA 文件!");
    case Outcome::ConnectFailed:
    case Outcome::NoAnswer:
        return QStringLiteral("对方主宿站HTM连接失败，可能线路较忙。");
    case Outcome::Found:
        return QStringLiteral("网友已找到，请在主窗口点击“找到网友”查看！");
    case Outcome::NotOnLine:
        return QStringLiteral("没有找到网友，可能没有上线！");
    }
    return QString();
}

FindUser::FindUser(Identity &identity, QObject *parent)
    : QObject(parent), m_id(identity)
{
    m_sock = new QvSocket(this);
    m_sock->setObjectName(QStringLiteral("Winsock1"));
    // Callers may replace this lookup; search checks only its found flag and hands the whole
    // result to accountPageRequest.
    siteOf = [](const QString &account) { return lookupHomeSite(account); };
}

FindUser::~FindUser() = default;

FindUser::Outcome FindUser::search(const QString &idText)
{
    // Compared before trimming, so the own account with a stray blank goes on to the site lookup.
    if (idText == m_id.myAccount)
        return Outcome::OwnAccount;
    m_sock->close();
    const HomeSiteLookup site = siteOf(idText.trimmed());
    if (!site.found)
        return Outcome::NoSite;

    m_running = true;
    m_stored = false;
    m_user = UserRecord();
    // While the answer is awaited the socket's tag is the sought account.
    SiteRequest request = accountPageRequest(site, page::kFzh1, idText);
    request.connectSeconds = connectSeconds;
    request.answerSeconds = answerSeconds;
    FindUserReader reader;
    if (onWaitBegin)
        onWaitBegin();
    // The exchange ends as soon as the reader leaves Waiting, whether it found the user or not.
    const SiteOutcome o = exchangeWithSite(m_sock, request, reader,
                                           [&reader] { return reader.result() != FindUserReader::Result::Waiting; });
    const bool found = o == SiteOutcome::Answered && reader.result() == FindUserReader::Result::Found;
    if (found) {
        m_user = reader.user();
        QSqlDatabase db = connectionName.isEmpty() ? dataDb() : QSqlDatabase::database(connectionName, false);
        m_stored = storeFoundUser(db, m_user, m_id);
    }
    // Reached on every outcome of the exchange, so a window that reacted to onWaitBegin is given
    // its end too.
    if (onWaitEnd)
        onWaitEnd();
    m_running = false;
    switch (o) {
    case SiteOutcome::NoConnection:
        return Outcome::ConnectFailed;
    case SiteOutcome::NoAnswer:
    case SiteOutcome::Cancelled:
        return Outcome::NoAnswer;
    case SiteOutcome::Answered:
        break;
    }
    return found ? Outcome::Found : Outcome::NotOnLine;
}

} // namespace qv
