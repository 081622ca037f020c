#pragma once
// The offline message board: messages left for an account at that
// account's home site (luyan.asp) and collected by the owner from the own
// home site (luyan1.asp). Both are computed-form posts whose payload begins
// with the site's access code.
#include "account/login.h"

#include <QString>
#include <QStringList>

namespace qv {

class QvSocket;
struct ClientSession;

// Sender box text of an anonymous board.
inline constexpr char kAnonymousSender[] = "-----";

// Recipient box: 0-9 and A-Z only, at most five characters.
RuleResult recipientRule(const QString &text);
// Content box: under 256 GBK bytes (trimmed); blank, "^" and "'" become
// "　", "＾" and "’". ok=false with a message when too long; ok=false
// without a message when only characters were replaced.
RuleResult contentRule(const QString &text);

// The content's lines as the board sends them: the text is written to the
// scratch file "luyuan.tmp" of the installation folder and read back line
// by line.
QStringList contentLines(const QString &content);
// Payloads.
QString leavePayload(const QString &siteCode, const QString &recipient, const QString &sender,
                     const QStringList &lines);
QString collectPayload(const QString &siteCode, const QString &sender);

enum class BoardResult {
    NoRecipient,   // "留言发给誰？"
    NoContent,     // "留言没有内容！"
    BadRecipient,  // not a full five-character account
    NoHomeSite,    // "此帐号没有找到主宿HTM,请更新 ZHFP.LDA 文件!"
    NoConnection,  // "连接失败！"
    NoAnswer,      // "连接失败，留言失败！"
    Stored,        // "留言成功！"
    NoAccount,     // "没有这个帐号!"
    Messages,      // the collected text is in *messages
    NoMessages,    // "没有你的留言!"
};
QString boardMessage(BoardResult r);

// 发送留言 on the board's socket: finds the recipient's home site, connects
// (21 s), posts and waits for "^OK" / "^NO". The content must be non-blank.
// showConnecting/hideConnecting around the network part.
BoardResult leaveMessage(ClientSession &session, QvSocket *socket, const QString &recipient, const QString &sender,
                         const QString &content);
// 收取留言: the sender's own home site; the messages after "<HTML>" up to
// "^\" with every "^^" a line break, read across chunks.
BoardResult collectMessages(ClientSession &session, QvSocket *socket, const QString &sender, QString *messages);

} // namespace qv
