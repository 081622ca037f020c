// Request bytes of the home sites and hash-hex text.
#include "client/session.h"
#include "protocol/hashhex.h"
#include "account/homesite.h"
#include "protocol/homesite_request.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "store/db.h"
#include "store/install.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qv;

namespace {

// The fields are, in order, the kind marker, the cookie for the form shapes and the cookie for the
// exit shape. SettingsDefaultsAgreeWithServers checks them against the shipped defaults.
const SiteConstants kC{QStringLiteral("QV%2DCLIENT%2D1"),
                       QStringLiteral("ASPSESSIONIDPKZRYBQM=TRWVZKPYQMXBUZRTKWYPVQZM"),
                       QStringLiteral("ASPSESSIONIDXMQTWRKV=ZUYPRTQXWKVMZBYUQPRWTXKZ")};

// All shapes share these 13 lines in this order: the request line at 0, Content-Length at 8,
// Cookie at 10, the blank line at 11 and the body at 12. Later tests index them by those
// positions. Host is always "user", whatever the real host.
QStringList commonLines(const QString &url, const QString &referer, const QString &length,
                        const QString &cookie, const QString &body)
{
    return {
        "POST " + url + " HTTP/1.0",
        "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*",
        "Referer: " + referer,
        "Accept-Language: zh-cn",
        "Content-Type: application/x-www-form-urlencoded",
        "Proxy-Connection: Keep-Alive",
        "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows 98)",
        "Host: user",
        "Content-Length: " + length,
        "Pragma: no-cache",
        "Cookie: " + cookie,
        "",
        body,
    };
}

} // namespace

TEST(HomeSiteRequest, ShapesLineByLine)
{
    const QString host = QStringLiteral("www.site.example");
    const QString path = QStringLiteral("/folder");
    // The exit and account-form shapes take the folder-qualified welcome page as referer; the
    // welcome-referer shape takes the one without the folder, even when a folder is given.
    const QString welcomeP = "http://www.site.example/folder/IISSamples/Default/welcome.htm";
    const QString welcome = "http://www.site.example/IISSamples/Default/welcome.htm";
    struct Case {
        const char *what;
        RequestShape shape;
        const char *page;
        QString arg;
        QStringList expected;
    };
    // The URL is built by a lambda called on the spot, so it stays const; the fixed form uses it
    // as both URL and referer.
    const QString url = [](const char *p) { return "http://www.site.example/folder" + QString::fromLatin1(p); }(page::kDc);
    const Case cases[] = {
        {"fixed form", RequestShape::FixedForm, page::kDc, QString(),
         commonLines(url, url, "32", kC.cookieForm, "kind=QV%2DCLIENT%2D1&conclusion=")},
        {"computed form", RequestShape::ComputedForm, page::kUselog, QStringLiteral("QV2002^AB12C^pw"),
         commonLines("http://www.site.example/folder/IISSamples/Default/uselog.asp",
                     "http://www.site.example/folder/IISSamples/Default/uselog.asp", "20", kC.cookieForm,
                     "kind=QV2002^AB12C^pw")},
        {"exit shape", RequestShape::ExitShape, page::kCs, QStringLiteral("AB12C"),
         commonLines("http://www.site.example/folder/IISSamples/Default/cs.asp", welcomeP, "23", kC.cookieExit,
                     "kind=^AB12C&conclusion = ")},
        {"welcome referer", RequestShape::WelcomeReferer, page::kC, QString(),
         commonLines("http://www.site.example/folder/IISSamples/Default/c.asp", welcome, "32", kC.cookieForm,
                     "kind=QV%2DCLIENT%2D1&conclusion=")},
        {"account form", RequestShape::AccountForm, page::kFzh1, QStringLiteral("ZZ9Z9"),
         commonLines("http://www.site.example/folder/IISSamples/Default/FZH1.ASP", welcomeP, "32", kC.cookieForm,
                     "kind=ZZ9Z9CLIENT%2D1&conclusion=")},
    };
    for (const Case &c : cases) {
        const QStringList lines = buildRequestLines(c.shape, host, path, QString::fromLatin1(c.page), c.arg, kC);
        EXPECT_EQ(lines, c.expected) << c.what;
    }
}

TEST(HomeSiteRequest, BodyLengths)
{
    EXPECT_EQ(fixedFormBody(kC).size(), 32);
    EXPECT_EQ(accountFormBody(QStringLiteral("AB12C"), kC).size(), 32);
    // The exit shape declares 23 whatever its body, which is 25 for five characters.
    EXPECT_EQ(exitShapeBody(QStringLiteral("AB12C")).size(), 25);
    // With the three-character "XYZ" the body is 23 bytes, which happens to match the fixed 23.
    const QStringList exitLines = buildRequestLines(RequestShape::ExitShape, "h", "", page::kCs, "XYZ", kC);
    EXPECT_EQ(exitLines.at(8), QStringLiteral("Content-Length: 23"));
}

TEST(HomeSiteRequest, ComputedLength)
{
    struct Case {
        QString payload;
        int declared;
    };
    const Case cases[] = {
        {QStringLiteral("中文abc"), 12},            // 7 bytes + 5
        {QStringLiteral("   abc"), 8},               // leading blanks not counted
        {QStringLiteral("abc  "), 8},                // trailing blanks not counted
        {QStringLiteral(" a b "), 8},                // inner blank counts
        {QString(), 5},
        {QStringLiteral("QV2002^AB12C^密码"), 22},  // 17 bytes + 5
    };
    for (const Case &c : cases) {
        EXPECT_EQ(computedContentLength(c.payload), c.declared) << c.payload.toStdString();
        const QStringList lines = buildRequestLines(RequestShape::ComputedForm, "h", "", page::kLuyan, c.payload, kC);
        EXPECT_EQ(lines.at(8), "Content-Length: " + QString::number(c.declared));
        // The length is counted on the trimmed payload, but the body carries it untrimmed and
        // unencoded, so leading or trailing blanks make the declared length shorter than the body.
        EXPECT_EQ(lines.at(12), "kind=" + c.payload); // sent untrimmed, not URL-encoded
    }
}

TEST(HomeSiteRequest, SendsEndInCrLfAndBodyIsGbk)
{
    // Trimmed, " 中^;*" becomes "中^;*", which is 2 + 3 = 5 bytes, and 5 + 5 = 10.
    const QStringList lines = buildRequestLines(RequestShape::ComputedForm, "h", "", page::kLuyan,
                                                QStringLiteral(" 中^;*"), kC);
    // There is one send per line, 13 in all, each ending in CRLF, so the blank separator line goes
    // out as a bare CRLF.
    const QList<QByteArray> sends = requestSends(lines);
    ASSERT_EQ(sends.size(), 13);
    for (const QByteArray &s : sends)
        EXPECT_TRUE(s.endsWith("\r\n")) << s.constData();
    EXPECT_EQ(sends.at(11), QByteArray("\r\n"));
    EXPECT_EQ(sends.at(12), QByteArray("kind= \xD6\xD0^;*\r\n"));
    EXPECT_EQ(sends.at(8), QByteArray("Content-Length: 10\r\n"));
    // With an empty path the URL is host plus page, with no folder part.
    const QByteArray all = requestBytes(lines);
    EXPECT_TRUE(all.startsWith("POST http://h/IISSamples/Default/luyan.asp HTTP/1.0\r\nAccept: "));
    EXPECT_TRUE(all.endsWith("Cookie: " + kC.cookieForm.toLatin1() + "\r\n\r\nkind= \xD6\xD0^;*\r\n"));
}

TEST(HomeSiteRequest, SettingsDefaultsAgreeWithServers)
{
    const SiteConstants d = SiteConstants::defaults();
    EXPECT_EQ(d.kindMarker, kC.kindMarker);
    // The 15-character marker is what keeps the fixed and account forms at 32 bytes.
    EXPECT_EQ(d.kindMarker.size(), 15);
    EXPECT_EQ(d.cookieForm, kC.cookieForm);
    EXPECT_EQ(d.cookieExit, kC.cookieExit);
}

TEST(HomeSiteRequest, SplitHomeSite)
{
    struct Case {
        QString htm, host, path;
    };
    // The host runs to the first "/", and the rest, slash included, is the path. Surrounding
    // blanks are trimmed; "host/" gives path "/", and empty input gives both fields empty.
    const Case cases[] = {
        {"www.site.example", "www.site.example", ""},
        {"www.site.example/folder", "www.site.example", "/folder"},
        {"  127.0.6.1/a/b  ", "127.0.6.1", "/a/b"},
        {"host/", "host", "/"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        const HomeSiteAddress a = splitHomeSite(c.htm);
        EXPECT_EQ(a.host, c.host) << c.htm.toStdString();
        EXPECT_EQ(a.path, c.path) << c.htm.toStdString();
    }
    // The request line names host, folder and page; the connection goes to the host alone.
    const HomeSiteAddress a = splitHomeSite("www.site.example/folder");
    const QStringList lines = buildRequestLines(RequestShape::ComputedForm, a.host, a.path, page::kUselog, "x", kC);
    EXPECT_EQ(lines.at(0), "POST http://www.site.example/folder/IISSamples/Default/uselog.asp HTTP/1.0");
}

TEST(HashHex, Decode)
{
    struct Case {
        QString in, out;
    };
    const Case cases[] = {
        {"#D6#D0", QStringLiteral("中")},
        {"a#D6#D0bc", QStringLiteral("a中bc")},
        {"#d6#d0", QStringLiteral("中")},                 // either case
        {"#D6XD0", QStringLiteral("中")},                 // the middle character is not examined
        {"plain text", "plain text"},
        {"#D5#C5#C8#FD", QStringLiteral("张三")},
        // Malformed: copied literally, scanning goes on.
        {"#", "#"},
        {"ab#D6#D", "ab#D6#D"},                            // truncated at a chunk border
        {"#D6#", "#D6#"},
        {"#ZZ#D0x", "#ZZ#D0x"},                            // not hex
        {"#D6#G0", "#D6#G0"},
        {"##D6#D0", QStringLiteral("#中")},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decodeHashHex(c.in), c.out) << c.in.toStdString();
}

TEST(HashHex, EncodeRoundTrip)
{
    EXPECT_EQ(encodeHashHex(QStringLiteral("中")), QStringLiteral("#D6#D0"));
    EXPECT_EQ(encodeHashHex(QStringLiteral("a中bc")), QStringLiteral("a#D6#D0bc"));
    // "#" is written as "#A3#A3", which decodes to the full-width "＃". So the round trip changes
    // "#".
    EXPECT_EQ(encodeHashHex(QStringLiteral("a#b")), QStringLiteral("a#A3#A3b"));
    // GBK writes "€" and U+F8F5 as the single bytes 0x80 and 0xFF: no pair,
    // so the character after them stays whole.
    EXPECT_EQ(encodeHashHex(QString(QChar(0x20AC)) + QStringLiteral("Z中")), QStringLiteral("?Z#D6#D0"));
    EXPECT_EQ(encodeHashHex(QString(QChar(0xF8F5)) + QStringLiteral("`ZY")), QStringLiteral("?`ZY"));
    const QString samples[] = {QStringLiteral("网吧 One"), QStringLiteral("张三abc"), QStringLiteral("x"), QString()};
    for (const QString &s : samples)
        EXPECT_EQ(decodeHashHex(encodeHashHex(s)), s);
    // This is the one sample whose round trip does not return the input.
    EXPECT_EQ(decodeHashHex(encodeHashHex(QStringLiteral("#"))), QStringLiteral("＃"));
}

TEST(HomeSiteLookup, FindHomeSiteFromZhfp)
{
    // The install goes into a temporary folder, and the previous install folder is saved so it can
    // be restored afterwards.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString folder = tmp.filePath("inst");
    InstallOptions opt;
    opt.homeHost = "127.0.6.1";
    opt.siteCode = "QV2002";
    // Earlier rows shadow the generated ones.
    opt.extraZhfpRows = {"AB12* www.site.example/folder", "CD34* 127.0.6.5", "EF56* "};
    QString err;
    ASSERT_TRUE(installTo(folder, opt, &err)) << err.toStdString();
    const QString before = installFolder();
    setInstallFolder(folder);

    struct Case {
        QString account;
        bool found;
        QString host, path;
    };
    const Case cases[] = {
        {"AB12C", true, "www.site.example", "/folder"},
        {"CD34E", true, "127.0.6.5", ""},
        {"A123B", true, "127.0.6.1", ""},   // a generated row
        {"ab12c", false, "", ""},           // found ignoring case, but the confirmation is exact
    };
    ClientSession session;
    for (const Case &c : cases) {
        // Stale values are planted before each lookup, to show that a lookup overwrites host and
        // path even when it fails.
        session.homeHost = "stale";
        session.homePath = "/stale";
        EXPECT_EQ(findHomeSite(session, c.account), c.found) << c.account.toStdString();
        EXPECT_EQ(session.homeHost, c.host) << c.account.toStdString();
        EXPECT_EQ(session.homePath, c.path) << c.account.toStdString();
        // The site code comes from the install options in every case, including the refused
        // lowercase account.
        EXPECT_EQ(session.siteCode, "QV2002");
    }
    // No home site: host and path empty.
    EXPECT_FALSE(findHomeSite(session, "!!!!!"));
    EXPECT_EQ(session.homeHost, "");
    EXPECT_EQ(session.homePath, "");
    // lookupHomeSite gives the same answer without a session.
    const HomeSiteLookup l = lookupHomeSite("AB12C");
    EXPECT_TRUE(l.found);
    EXPECT_EQ(l.host, "www.site.example");
    // Databases are closed before switching back, while the temporary folder still exists.
    closeAllDbs();
    setInstallFolder(before);
}
