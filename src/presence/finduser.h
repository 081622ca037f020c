#pragma once
// Find a user: asks the sought account's own home site (FZH1.ASP) whether
// the account is on line, and stores the user found in DATA_ALL (and the
// address in the DATA_F row of a friend), in one site exchange: the answer
// is gathered across reads, "^^" or the record are looked for in all the
// text received.
#include "protocol/answer_readers.h"
#include "account/homesite.h"
#include "client/identity.h"
#include "platform/socket.h"

#include <QObject>
#include <QSqlDatabase>
#include <functional>

namespace qv {

class FindUser : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        OwnAccount,     // "这个帐号是你自已的!"
        NoSite,         // "此帐号没有找到主宿HTM,请更新 ZHFP.LDA 文件!"
        ConnectFailed,  // "对方主宿站HTM连接失败，可能线路较忙。"
        NoAnswer,       // same text
        Found,          // "网友已找到，请在主窗口点击“找到网友”查看！"
        NotOnLine,      // "没有找到网友，可能没有上线！"
    };
    static QString outcomeText(Outcome o);

    explicit FindUser(Identity &identity, QObject *parent = nullptr);
    ~FindUser() override;

    QvSocket *winsock1() const { return m_sock; }   // Form15's Winsock1
    // The sought account's home site; lookupHomeSite by default.
    std::function<HomeSiteLookup(const QString &)> siteOf;
    // Called once connecting starts (the window disables itself and shows
    // the connecting window) and when the waiting is over.
    std::function<void()> onWaitBegin;
    std::function<void()> onWaitEnd;
    double connectSeconds = 21;
    double answerSeconds = 21;
    QString connectionName;  // DATA.LDA connection; the shared one when empty

    // The search for the text of IDname (compared exactly with the own
    // account; trimmed for the site lookup).
    Outcome search(const QString &idText);
    bool running() const { return m_running; }
    // The user of the last Found (stored or skipped as the own machine).
    UserRecord lastUser() const { return m_user; }
    bool lastStored() const { return m_stored; }

private:
    Identity &m_id;
    QvSocket *m_sock;
    UserRecord m_user;
    bool m_stored = false;
    bool m_running = false;
};

} // namespace qv
