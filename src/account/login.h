#pragma once
// Log-in of an account: the input rules of the log-in window, the check of
// account and password at the account's home site (uselog.asp on Wskz1),
// the local profile row in SYSUSE, the account lock and the forced exit.
//
// The password is sent to the home site and nowhere else: it is never kept
// in a socket's tag, never logged and never stored (SYSUSE keeps the mark
// "********").
#include <QString>
#include <functional>

namespace qv {

struct ClientUi;
class QvSocket;
struct ClientSession;
}

namespace qv {

// The mark that stands for a typed password (txtPassword, Text3, SYSUSE yhmm).
extern const char kPasswordMark[];   // "********"

// Outcome of an input rule run on a box's text after a change. When ok is
// false, the message is shown and the box's text replaced by `fixed`.
struct RuleResult {
    bool ok = true;
    QString message;
    QString fixed;
};

// "Dropping the last character": the blanks-trimmed text without its last
// character.
QString dropLastCharacter(const QString &text);

// Account box of the log-in window: 0-9 and A-Z only, at most five.
RuleResult loginAccountRule(const QString &text);
// Display name: 0-9, A-Z, a-z or double-byte characters; at most 10 bytes;
// no blank; not containing "系统信息".
RuleResult loginNameRule(const QString &text);
// Password: at most 10 bytes (trimmed).
RuleResult loginPasswordRule(const QString &text);
// Length rule in bytes (a double-byte character counts 2): the trimmed text
// may hold at most maxBytes; otherwise "输入太长!".
RuleResult byteLengthRule(const QString &text, int maxBytes);

// The check of account and password at the home site: findHomeSite, the
// given socket (the client's Wskz1) connected within 21 seconds, the uselog.asp post, the answer read across
// chunks. Station records that come with an accepted answer are stored in
// DSRV_C as they are read (stationStored runs after each).
enum class LoginCheck { NoHomeSite, NoConnection, NoAnswer, Refused, Accepted };
LoginCheck checkAtHomeSite(ClientSession &session, QvSocket *socket, const QString &account, const QString &password,
                           const std::function<void()> &stationStored = {});
// The box text of a failed check, as the log-in shows it.
QString loginCheckMessage(LoginCheck check);

// SYSUSE row of the account after an accepted log-in: found by keyed lookup
// of the trimmed account, edited or added; YHM = display name, yhmm = mark.
bool storeLoginRow(const QString &account, const QString &displayName);

// The display name of the account's last log-in on this machine (YHM of its
// SYSUSE row, keyed lookup of the trimmed account); "" when it has none.
QString lastDisplayName(const QString &account);
// The account of the one SYSUSE row when exactly one account has logged in
// on this machine; "" otherwise (none, or several users share the machine).
QString onlyLoggedInAccount();

// LOCKSYS: deletes the account's SYSUSE row (keyed lookup of the trimmed
// account). True when a row was deleted.
enum class PasswordChange { NoHomeSite, NoAnswer, Changed, Refused };
// The password change at the account's home site (GMM.asp) on `socket`:
// finds the site, shows the connecting window while the exchange runs.
// NoAnswer covers no connection and no answer ("服务器太忙了，请稍候再试！").
PasswordChange changePasswordAtSite(ClientSession &session, QvSocket *socket, const QString &account, const QString &oldPassword,
                                    const QString &newPassword);

bool lockSys(const QString &account);

// The forced exit when the account is in use elsewhere: the box, then the
// end of the client.
QString forcedExitText();
void forcedExit(const ClientUi &ui);

} // namespace qv
