#include "presence/finduser.h"

#include "account/homesite_request.h"
#include "platform/settings.h"
#include "platform/wait.h"
#include "presence/weblist.h"
#include "store/db.h"

namespace qv {

namespace {
const QString kNotOnLine = QStringLiteral("^^");
}

QString FindUser::outcomeText(Outcome o)
{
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
    siteOf = [](const QString &account) { return lookupHomeSite(account); };
    connect(m_sock, &QvSocket::dataArrival, this, [this](qint64) { onData(); });
}

FindUser::~FindUser() = default;

FindUser::Outcome FindUser::search(const QString &idText)
{
    if (idText == m_id.myAccount)
        return Outcome::OwnAccount;
    m_sock->close();
    const HomeSiteLookup site = siteOf(idText.trimmed());
    if (!site.found)
        return Outcome::NoSite;

    m_running = true;
    m_stored = false;
    m_user = UserRecord();
    m_reader = std::make_unique<FindUserReader>();
    m_sock->setTag(QString());
    m_sock->connectTo(site.host, settings().homePort);
    if (onWaitBegin)
        onWaitBegin();
    auto end = [this](Outcome o) {
        m_sock->close();
        if (onWaitEnd)
            onWaitEnd();
        m_sock->setTag(QString());
        m_running = false;
        return o;
    };
    waitUntil([this] { return m_sock->isConnected(); }, connectSeconds);
    if (!m_sock->isConnected())
        return end(Outcome::ConnectFailed);

    m_sock->setTag(idText);
    for (const QByteArray &b : requestSends(buildRequestLines(RequestShape::AccountForm, site.host, site.path,
                                                              QString::fromLatin1(page::kFzh1), idText)))
        m_sock->sendBytes(b);
    waitUntil([this, idText] { return m_sock->tag() != idText; }, answerSeconds);
    if (m_sock->tag() == idText)
        return end(Outcome::NoAnswer);
    const bool notOnLine = m_sock->tag() == kNotOnLine;
    return end(notOnLine ? Outcome::NotOnLine : Outcome::Found);
}

void FindUser::onData()
{
    if (!m_sock->isConnected()) {
        m_sock->getBytes();
        m_sock->setTag(kNotOnLine);
        return;
    }
    const QByteArray bytes = m_sock->getBytes();
    if (!m_reader || !m_running || m_sock->tag().isEmpty() || m_sock->tag() == kNotOnLine)
        return;
    m_reader->feed(bytes);
    switch (m_reader->result()) {
    case FindUserReader::Result::Waiting:
        return;
    case FindUserReader::Result::NotOnLine:
        m_sock->setTag(kNotOnLine);
        return;
    case FindUserReader::Result::Found: {
        m_user = m_reader->user();
        QSqlDatabase db = connectionName.isEmpty() ? dataDb() : QSqlDatabase::database(connectionName, false);
        m_stored = storeFoundUser(db, m_user, m_id);
        m_sock->setTag(QString());
        return;
    }
    }
}

} // namespace qv
