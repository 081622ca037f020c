// The home site's request reader and record texts, without sockets.
#include "protocol/homesite_request.h"
#include "homesite/pages.h"
#include "homesite/request_parser.h"
#include "platform/settings.h"

#include <gtest/gtest.h>

using namespace qv;
using namespace qv::homesite;

namespace {

// The client's defaults, so every request built here has the shape the parser must accept.
const SiteConstants kSite = SiteConstants::defaults();

// The whole request as one byte string, which the test then cuts.
QByteArray clientBytes(RequestShape shape, const char *page, const QString &arg)
{
    return requestBytes(buildRequestLines(shape, "127.0.6.1", "/hs", page, arg, kSite));
}

} // namespace

TEST(HomeSiteParser, EveryShapeSplitAnywhere)
{
    struct Case {
        const char *what;
        RequestShape shape;
        const char *page;
        QString arg;
        QByteArray body;
        const char *pageName;
    };
    // The exit case declares a length of 23, but "kind=^AB12C&conclusion = " is 25 bytes (5 + 6 +
    // 14), and all 25 are kept. The GBK case keeps its leading and trailing blanks.
    const Case cases[] = {
        {"fixed", RequestShape::FixedForm, page::kDc, QString(), "kind=QV%2DCLIENT%2D1&conclusion=", "dc.asp"},
        {"computed, blanks and GBK", RequestShape::ComputedForm, page::kLuyan, QStringLiteral("  QV2002^AB12C-----中文^^;*  "),
         "kind=  QV2002^AB12C-----\xD6\xD0\xCE\xC4^^;*  ", "luyan.asp"},
        {"exit declares 23, sends 25", RequestShape::ExitShape, page::kCs, QStringLiteral("AB12C"),
         "kind=^AB12C&conclusion = ", "cs.asp"},
        {"welcome referer", RequestShape::WelcomeReferer, page::kC, QString(), "kind=QV%2DCLIENT%2D1&conclusion=", "c.asp"},
        {"account form", RequestShape::AccountForm, page::kFzh1, QStringLiteral("AB12C"), "kind=AB12CCLIENT%2D1&conclusion=",
         "fzh1.asp"},
    };
    for (const Case &c : cases) {
        const QByteArray all = clientBytes(c.shape, c.page, c.arg);
        // Cut runs from 0 (an empty first feed) to the full length. Any shorter first part must
        // ask for more, and the rest must complete it with the same body, page and host.
        for (qsizetype cut = 0; cut <= all.size(); ++cut) {
            RequestParser p;
            RequestParser::Status st = p.feed(all.left(cut));
            if (cut < all.size()) {
                EXPECT_EQ(st, RequestParser::Status::NeedMore) << c.what << " cut " << cut;
                st = p.feed(all.mid(cut));
            }
            ASSERT_EQ(st, RequestParser::Status::Complete) << c.what << " cut " << cut;
            EXPECT_EQ(p.request().body, c.body) << c.what;
            EXPECT_EQ(p.request().page(), QLatin1String(c.pageName)) << c.what;
            EXPECT_EQ(p.request().header("host"), "user");
        }
    }
}

TEST(HomeSiteParser, TargetsAndPages)
{
    struct Case {
        QByteArray target;
        QString page;
    };
    // A page is found only after "IISSamples/Default/". It is lower-cased, and any query is
    // dropped; other targets give an empty page.
    const Case cases[] = {
        {"http://h/IISSamples/Default/uselog.asp", "uselog.asp"},
        {"http://h/folder/sub/IISSamples/Default/FZH1.ASP", "fzh1.asp"},
        {"/IISSamples/Default/c.asp?x=1", "c.asp"},
        {"http://h/Other/uselog.asp", ""},
        {"http://h", ""},
        {"/", ""},
    };
    for (const Case &c : cases) {
        Request r;
        r.target = c.target;
        EXPECT_EQ(r.page(), c.page) << c.target.constData();
    }
}

TEST(HomeSiteParser, BodyWithoutLineEndAndGarbage)
{
    // A client that sends no CR LF after the body: taken when it stops sending.
    RequestParser p;
    EXPECT_EQ(p.feed("POST /IISSamples/Default/dc.asp HTTP/1.0\r\nContent-Length: 5\r\n\r\nkind="),
              RequestParser::Status::NeedMore);
    // The declared length has been reached without a line end, so finish accepts the body as it
    // stands.
    EXPECT_TRUE(p.bodyLengthReached());
    EXPECT_EQ(p.finish(), RequestParser::Status::Complete);
    EXPECT_EQ(p.request().body, "kind=");

    struct Case {
        const char *what;
        QByteArray bytes;
        RequestParser::Status expected;
    };
    const Case cases[] = {
        {"binary", QByteArray("\x00\x01\xff\xfe\r\n", 6), RequestParser::Status::Bad},
        {"no version", "POST /x\r\n", RequestParser::Status::Bad},
        {"lower-case method", "post /x HTTP/1.0\r\n", RequestParser::Status::Bad},
        {"header without colon", "POST /x HTTP/1.0\r\nnonsense\r\n", RequestParser::Status::Bad},
        {"GET has no body", "GET /x HTTP/1.0\r\n\r\n", RequestParser::Status::Complete},
        {"endless line", QByteArray(20000, 'A'), RequestParser::Status::TooLarge},
        {"endless header", "POST /x HTTP/1.0\r\n" + QByteArray(100, 'H').append(": v\r\n").repeated(100), RequestParser::Status::TooLarge},
        {"endless body", "POST /x HTTP/1.0\r\n\r\n" + QByteArray(9000, 'b'), RequestParser::Status::TooLarge},
        {"body one byte over the limit", "POST /x HTTP/1.0\r\n\r\n" + QByteArray(8193, 'b') + "\n", RequestParser::Status::TooLarge},
        {"body at the limit", "POST /x HTTP/1.0\r\n\r\n" + QByteArray(8192, 'b') + "\r\n", RequestParser::Status::Complete},
        {"half request", "POST /x HTTP/1.0\r\nHost: user\r\n", RequestParser::Status::NeedMore},
    };
    for (const Case &c : cases) {
        RequestParser q;
        EXPECT_EQ(q.feed(c.bytes), c.expected) << c.what;
    }
    // Unlike a body waiting for its line end, a head cut short in the middle is refused when the
    // client goes away.
    RequestParser half;
    half.feed("POST /x HTTP/1.0\r\nHost: us");
    EXPECT_EQ(half.finish(), RequestParser::Status::Bad); // the client went away mid-header
}

TEST(HomeSiteParser, HeadHoldsNoMarker)
{
    // No head, at any status the server sends, holds a marker the client's readers look for, so a
    // head is never mistaken for an answer.
    for (int status : {200, 400, 403, 404, 405, 413, 503}) {
        const QString head = QString::fromLatin1(httpHead(status, 12345));
        for (const char *marker : {"^", "LOG", "OUT", "!E!ND", "!OG", "!NO", "!LNO", "<HTML>"})
            EXPECT_FALSE(head.contains(QLatin1String(marker))) << status << " " << marker;
    }
}

TEST(HomeSiteParser, WireNames)
{
    // Non-ASCII text is written as '#' and two hex digits per GBK byte, so the two characters give
    // four groups.
    EXPECT_EQ(wireName(QStringLiteral("张三")), QStringLiteral("#D5#C5#C8#FD"));
    // Characters that would end or split a record never stand as themselves.
    const QString nasty = QStringLiteral("a^b;c*d!e#f\\g\r\n");
    const QString w = wireName(nasty);
    for (QChar c : {u'^', u';', u'*', u'!', u'\\', u'\r', u'\n'})
        EXPECT_FALSE(w.contains(c)) << w.toStdString();
    // Addresses must be four dotted parts, each up to 255. An empty relay is allowed, but one
    // holding '^' is not.
    EXPECT_TRUE(isIpv4Text("127.0.6.1"));
    EXPECT_FALSE(isIpv4Text("127.0.6.256"));
    EXPECT_FALSE(isIpv4Text("1.2.3"));
    EXPECT_TRUE(isRelayText(""));
    EXPECT_FALSE(isRelayText("1.2.3.4^"));
}

TEST(HomeSiteParser, DefaultsAgreeWithTheClient)
{
    // A default server and a default client must agree on the site code and kind marker, and the
    // server's defaults must pass its own validation.
    const Config server;
    const Settings client = Settings::defaults();
    EXPECT_EQ(server.siteCode, client.siteCode);
    EXPECT_EQ(server.kindMarker, client.kindMarker);
    EXPECT_TRUE(validateConfig(server).isEmpty());
}
