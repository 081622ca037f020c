#pragma once
// Request bytes of the home sites: hand-built HTTP/1.0 POSTs, one send per
// line, every line (the body included) followed by CR LF. Pure functions:
// no sockets. The kind marker and the two cookie values are agreed with the
// servers; by default they come from the settings.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace qv {

// The pages of a home site (the path after the site's path prefix).
namespace page {
inline constexpr char kUselog[] = "/IISSamples/Default/uselog.asp";
inline constexpr char kGmm[] = "/IISSamples/Default/GMM.asp";
inline constexpr char kCs[] = "/IISSamples/Default/cs.asp";
inline constexpr char kDc[] = "/IISSamples/Default/dc.asp";
inline constexpr char kXinyong[] = "/IISSamples/Default/xinyong.asp";
inline constexpr char kC[] = "/IISSamples/Default/c.asp";
inline constexpr char kFzh[] = "/IISSamples/Default/FZH.asp";
inline constexpr char kFzh1[] = "/IISSamples/Default/FZH1.ASP";
inline constexpr char kLuyan[] = "/IISSamples/Default/luyan.asp";
inline constexpr char kLuyan1[] = "/IISSamples/Default/luyan1.asp";
inline constexpr char kWelcome[] = "/IISSamples/Default/welcome.htm"; // only named in Referer lines
} // namespace page

enum class RequestShape {
    FixedForm,      // body "kind=" + marker + "&conclusion=", length 32
    ComputedForm,   // body "kind=" + payload, length = GBK bytes of the trimmed payload + 5
    ExitShape,      // body "kind=^" + account + "&conclusion = ", length 23 always, second cookie
    WelcomeReferer, // fixed form whose Referer names the host without the path prefix
    AccountForm,    // fixed form whose marker's first five characters are the account
};

// The values agreed between clients and servers.
struct SiteConstants {
    QString kindMarker;   // 15 characters, URL-encoded
    QString cookieForm;   // Cookie of every shape but the exit shape
    QString cookieExit;   // Cookie of the exit shape
    static SiteConstants fromSettings();
    static SiteConstants defaults();
};

// A home site as ZHFP's htm names it: host, then the path prefix ("" or a
// text beginning with "/").
struct HomeSiteAddress {
    QString host;
    QString path;
};
// Splits a ZHFP htm value: trimmed (blanks), then at the first "/".
HomeSiteAddress splitHomeSite(const QString &htm);

// "http://" + host + path + page.
QString homeSiteUrl(const QString &host, const QString &path, const QString &page);

// The 13 lines exactly as sent, without their CR LF: line 12 is empty and
// line 13 is the body. arg is the payload (computed form), the account
// (exit shape, account form) or ignored (fixed form, welcome referer).
QStringList buildRequestLines(RequestShape shape, const QString &host, const QString &path,
                              const QString &page, const QString &arg = QString());
QStringList buildRequestLines(RequestShape shape, const QString &host, const QString &path,
                              const QString &page, const QString &arg, const SiteConstants &c);

// The sends: each line in GBK followed by CR LF, one send per line.
QList<QByteArray> requestSends(const QStringList &lines);
// All sends joined (what the server receives).
QByteArray requestBytes(const QStringList &lines);

// Bodies alone (line 13).
QString fixedFormBody(const SiteConstants &c);
QString accountFormBody(const QString &account, const SiteConstants &c);
QString exitShapeBody(const QString &account);
// Declared length of the computed form: GBK bytes of the blanks-trimmed
// payload + 5.
int computedContentLength(const QString &payload);

} // namespace qv
