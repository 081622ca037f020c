// Info-page and profile requests and replies between peers.
#include "chat/dispatch.h"

#include "chat/engine.h"
#include "infoboard/page.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "start/connecting.h"
#include "store/db.h"
#include "store/keyed.h"

#include <QDir>
#include <QFileInfo>

namespace qv {

namespace {
// The same purpose marks that ChatEngine::onChatConnected compares against a chat socket's tag.
const QString kXinxi = QStringLiteral("XINXI");
const QString kFl = QStringLiteral("FL");
} // namespace

// A reply is taken only while this client waits for one: a purpose mark on
// the chat socket, a request on the gateway, or the board's silent search
// (the status line's second character is "+").
void MessageDispatch::infoReply(int connection, const QString &m)
{
    ChatHooks &h = m_engine.hooks();
    const QString status = h.statusLine ? h.statusLine() : QString();
    // Status "A+xyz" counts as silent; a status shorter than two characters never does.
    const bool silent = status.size() >= 2 && status.at(1) == QLatin1Char('+');
    if (!m_engine.replyExpected(connection, kXinxi) && !silent)
        return;
    const auto reply = wire::parseInfoReply(m);
    if (!reply)
        return;
    // The reply is settled before the window is told, so a second reply to the same request is not
    // taken.
    m_engine.setMainEnabled(false);
    m_engine.settleReply(connection);
    if (silent) {
        if (h.setStatusLine)
            h.setStatusLine(status.mid(1));
        emit m_engine.infoPageReplied(reply->senderAccount, reply->pageText, false);
        return;
    }
    hideConnecting();
    emit m_engine.infoPageReplied(reply->senderAccount, reply->pageText, true);
}

void MessageDispatch::infoRequest(int connection, const QString &m)
{
    const auto req = wire::parseInfoRequest(m);
    if (!req)
        return;
    const Identity &id = m_engine.identity();
    QStringList lines;
    // Without a valid own account the lines stay empty, and the reply still goes out.
    if (isAccountText(id.myAccount)) {
        const QString path = pageFilePath(id.myAccount);
        QFile f(path);
        // The first request creates the page file with a default line, so this and later requests
        // read it back.
        if (!f.exists()) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            if (f.open(QIODevice::WriteOnly))
                f.write(toGbk(QStringLiteral("没有信息!\r\n")));
            f.close();
        }
        if (f.open(QIODevice::ReadOnly))
            lines = readLines(fromGbk(f.readAll()));
        f.close();
    }
    m_engine.replyOn(connection, wire::buildInfoReply(id.myAccount, wire::infoPageText(lines), req->requester));
}

void MessageDispatch::profileRequest(int connection, const QString &m)
{
    const auto req = wire::parseProfileRequest(m);
    if (!req)
        return;
    const Identity &id = m_engine.identity();
    // Only the own profile is ever given out.
    if (req->addressee != id.myAccount || id.myAccount.isEmpty())
        return;
    std::optional<wire::Profile> profile;
    {
        DbSession session(DbFile::StrSysU);
        if (session.isOpen()) {
            // The own row is looked up by the "zh" column; with no database or no row, profile
            // stays empty and the reply is still sent.
            const auto row = findRow(session.db(), QStringLiteral("SYSUSE"), {{QStringLiteral("zh"), id.myAccount}});
            if (row) {
                wire::Profile p;
                p.userName = row->value(QStringLiteral("YHM")).toString();
                p.sex = row->value(QStringLiteral("XCW")).toString();
                p.age = row->value(QStringLiteral("NL")).toString();
                p.phone = row->value(QStringLiteral("DH")).toString();
                p.email = row->value(QStringLiteral("LX")).toString();
                p.postcode = row->value(QStringLiteral("LP")).toString();
                p.address = row->value(QStringLiteral("DZ")).toString();
                profile = p;
            }
        }
    }
    m_engine.replyOn(connection, wire::buildProfileReply(id.myAccount, profile, req->requester));
}

void MessageDispatch::profileReply(int connection, const QString &m)
{
    // An unasked profile reply is ignored; a malformed asked one shows a box and leaves the
    // purpose mark set, since settleReply is not reached.
    if (!m_engine.replyExpected(connection, kFl))
        return;
    const auto reply = wire::parseProfileReply(m);
    if (!reply) {
        msgOk(QStringLiteral("对方信息错误，不能加为好友!"));
        return;
    }
    m_engine.setMainEnabled(false);
    m_engine.settleReply(connection);
    hideConnecting();
    emit m_engine.profileReplied(*reply);
}

} // namespace qv
