/*
 * Turns each home-site HTTP request into an Answer. handle checks the method and the "kind=" body,
 * routes by page name to the login, password, report, list, lookup and message handlers, and wraps
 * the callback so that any database failure during the request becomes a 503 "busy". Password
 * checks run on a two-thread pool through offload, and their results come back to this object's
 * thread through a queued call; the destructor waits for the pool to finish. Record lists are
 * built as "^"-separated records, with names made wire-safe and hash-hex encoded. The user list is
 * cached until the store's on-line stamp changes, the clock goes back, or its first user times
 * out.
 */
#include "homesite/pages.h"

#include "protocol/hashhex.h"
#include "protocol/homesite_request.h"
#include "platform/gbk.h"
#include "platform/text.h"

#include <QDateTime>

#include <algorithm>
#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>

namespace qv::homesite {

namespace {

// These are the phrases for the statuses this file sends. Any other status is labelled "Error" but
// keeps its own number in the status line.
const char *reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Request Entity Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// Bodies built from a QString are encoded to GBK here, which matches the charset the HTTP head
// declares.
Answer text(const QString &body, int status = 200)
{
    return Answer{status, toGbk(body)};
}

Answer plain(int status, const char *body)
{
    return Answer{status, QByteArray(body)};
}

Answer unavailable()
{
    return plain(503, "busy");
}

// The account forms end with this suffix, placed after the tail of the marker.
const QString kConclusion = QStringLiteral("&conclusion=");

} // namespace

QByteArray httpHead(int status, qsizetype bodyLength)
{
    // The head uses HTTP/1.0 with an explicit length. For example, httpHead(200, 3) gives
    // "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=GBK\r\nContent-Length: 3\r\n\r\n".
    return "HTTP/1.0 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
           + "\r\nContent-Type: text/html; charset=GBK\r\nContent-Length: " + QByteArray::number(bodyLength)
           + "\r\n\r\n";
}

QByteArray httpAnswer(const Answer &a)
{
    return httpHead(a.status, a.body.size()) + a.body;
}

QString wireSafe(const QString &in)
{
    QString out;
    out.reserve(in.size());
    // The loop walks UTF-16 code units, so each half of a surrogate pair is above 0x7F and passes
    // through unchanged.
    for (QChar c : in) {
        switch (c.unicode()) {
        case u'^': out += QChar(0xFF3E); break;   // ＾
        case u';': out += QChar(0xFF1B); break;   // ；
        case u'*': out += QChar(0xFF0A); break;   // ＊
        case u'!': out += QChar(0xFF01); break;   // ！
        case u'#': out += QChar(0xFF03); break;   // ＃
        case u'\\': out += QChar(0xFF3C); break;  // ＼
        default:
            // C0 controls and DEL become a space, so a tab or newline in a name cannot split a
            // record: "a\tb" becomes "a b".
            out += (c.unicode() < 0x20 || c.unicode() == 0x7F) ? QChar(u' ') : c;
        }
    }
    return out;
}

QString wireName(const QString &textIn)
{
    return encodeHashHex(wireSafe(textIn));
}

bool isIpv4Text(const QString &t)
{
    static const QRegularExpression re(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    if (!re.match(t).hasMatch())
        return false;
    const QStringList parts = t.split(u'.');
    for (const QString &p : parts)
        if (p.toInt() > 255)
            return false;
    return true;
}

bool isRelayText(const QString &t)
{
    // The lower bound of zero in {0,64} lets an empty relay pass.
    static const QRegularExpression re(QStringLiteral("^[0-9A-Za-z._:]{0,64}$"));
    return re.match(t).hasMatch();
}

bool isAccount(const QString &t)
{
    return isAccountText(t, 5, 5);
}

Pages::Pages(Store &store, const Config &cfg, QObject *parent)
    : QObject(parent), m_store(store), m_cfg(cfg),
      m_now([] { return QDateTime::currentMSecsSinceEpoch(); }),
      m_dummy()
{
    // Two workers bound how many password hashes run at once, and further tasks wait in the pool's
    // queue.
    m_pool.setMaxThreadCount(2);
    initPasswordHashing();
    // The dummy hash is made once, at the configured cost, so that login and changePassword run a
    // verification of the same cost for an unknown account as for a known one.
    m_dummy = hashPassword(QByteArrayLiteral("qelvara-no-such-account"), m_cfg.hashCost);
}

Pages::~Pages()
{
    // This blocks until every offloaded task has returned, so no worker still touches this object
    // after it is gone.
    m_pool.waitForDone();
}

qint64 Pages::timeoutMs() const
{
    // onlineTimeoutSeconds may be fractional and is truncated toward zero: 90.5 gives 90500 ms.
    return qint64(m_cfg.onlineTimeoutSeconds * 1000.0);
}

void Pages::offload(std::function<QByteArray()> work, std::function<void(const QByteArray &)> then)
{
    // The pool is waited for in the destructor, so "this" outlives the task;
    // the result is posted to this object's thread.
    m_pool.start([this, work = std::move(work), then = std::move(then)] {
        const QByteArray result = work();
        // The result is captured by value, and then runs from this object's event loop, so no Done
        // callback ever runs on a worker thread.
        QMetaObject::invokeMethod(this, [then, result] { then(result); }, Qt::QueuedConnection);
    });
}

// ---- Records -----------------------------------------------------------------

QString Pages::stationRecords()
{
    // The online users are read once and matched against every station, which costs users ×
    // stations comparisons.
    const QList<OnlineUser> users = m_store.online(now(), timeoutMs());
    QString out;
    for (const Station &s : m_store.stations()) {
        int count = 0;
        for (const OnlineUser &u : users)
            if (!s.address.isEmpty() && u.relay == s.address)
                ++count;
        out += u'^' + s.account + u':' + s.address + u';' + wireName(s.name) + u';' + wireName(s.place) + u';'
               + QString::number(count) + u'*';
    }
    return out;
}

QString Pages::stationList()
{
    // The trailing "^" closes the last record, so a site with no stations sends just "^".
    return stationRecords() + u'^';
}

QString Pages::creditList()
{
    QString out;
    // Each credit record is "^" followed by the account, ":", the wire name, the account again and
    // "*".
    for (const Credit &c : m_store.credits())
        out += u'^' + c.account + u':' + wireName(c.name) + c.account + u'*';
    return out + u'^';
}

QString Pages::userList()
{
    return cachedUserList().text;
}

const Pages::UserListCache &Pages::cachedUserList()
{
    const qint64 t = now();
    const quint64 failures = m_store.failures();
    const Store::OnlineStamp stamp = m_store.onlineStamp();
    UserListCache &c = m_userList;
    // The check t >= builtMs throws the cache away when the clock has moved back, and t < untilMs
    // throws it away once its earliest user has expired.
    if (c.valid && stamp == c.stamp && t >= c.builtMs && t < c.untilMs)
        return c;
    const qint64 timeout = timeoutMs();
    // The cache is reset before the build, so new text is never paired with an old stamp.
    c = UserListCache();
    // With nobody online, untilMs stays at t + timeout, so even an empty list is rebuilt at least
    // once per timeout.
    c.untilMs = t + timeout;
    QString out;
    for (const OnlineUser &u : m_store.online(t, timeout)) {
        out += u'^' + u.account + u.address + u';' + wireName(u.name) + u';' + u.relay;
        // The first user to time out changes the list.
        c.untilMs = std::min(c.untilMs, u.seenMs + timeout);
    }
    c.text = out + QStringLiteral("^!E!ND");
    // The GBK bytes are kept alongside the text, so c.asp sends them without encoding again.
    c.gbk = toGbk(c.text);
    c.stamp = stamp;
    c.builtMs = t;
    c.valid = m_store.failures() == failures;   // a list read in a failure is not kept
    return c;
}

// ---- Dispatch ------------------------------------------------------------------

void Pages::handle(const Request &req, const Done &doneIn)
{
    // A request during which the database failed was not carried out as
    // asked: it gets the site's failure (no marker), never a refusal that
    // would read as a wrong password or an unknown account.
    const quint64 failures = m_store.failures();
    const Done done = [this, doneIn, failures](const Answer &a) {
        doneIn(m_store.failures() != failures ? unavailable() : a);
    };
    if (req.method != "POST") {
        done(plain(405, "only POST"));
        return;
    }
    const QString page = req.page();
    const QString body = fromGbk(req.body);
    // A body that does not start with "kind=" gets 404 when the page name is empty and 400
    // otherwise.
    if (!body.startsWith(QLatin1String("kind="))) {
        done(plain(page.isEmpty() ? 404 : 400, page.isEmpty() ? "no such page" : "bad form"));
        return;
    }
    // This drops the five characters of "kind=".
    const QString payload = body.mid(5);
    const SiteConstants site{m_cfg.kindMarker, QString(), QString()};
    // The three list pages accept only the exact fixed form built from the configured marker. Any
    // other body gets 403.
    const bool fixedForm = body == fixedFormBody(site);
    // Account form: account + the marker's last ten characters.
    auto formAccount = [&]() -> std::optional<QString> {
        // The tail is the marker without its first five characters, followed by "&conclusion=". A
        // payload of " 12345" plus the tail yields "12345" after trimming.
        const QString tail = m_cfg.kindMarker.mid(5) + kConclusion;
        if (!payload.endsWith(tail))
            return std::nullopt;
        return trimBlanks(payload.left(payload.size() - tail.size()));
    };

    if (page == QLatin1String("uselog.asp")) {
        // The password pages get the unwrapped doneIn because their answer comes only after the
        // hash. They check the failure counter themselves around each store call.
        login(payload, doneIn);
    } else if (page == QLatin1String("gmm.asp")) {
        changePassword(payload, doneIn);
    } else if (page == QLatin1String("cs.asp")) {
        done(report(payload));
    } else if (page == QLatin1String("dc.asp")) {
        done(fixedForm ? text(stationList()) : plain(403, "denied"));
    } else if (page == QLatin1String("xinyong.asp")) {
        done(fixedForm ? text(creditList()) : plain(403, "denied"));
    } else if (page == QLatin1String("c.asp")) {
        // The cached GBK bytes are sent as they are, with no new encoding.
        done(fixedForm ? Answer{200, cachedUserList().gbk} : plain(403, "denied"));
    } else if (page == QLatin1String("fzh.asp")) {
        const auto acct = formAccount();
        done(acct ? friendAddress(*acct) : plain(403, "denied"));
    } else if (page == QLatin1String("fzh1.asp")) {
        const auto acct = formAccount();
        done(acct ? findUser(*acct) : plain(403, "denied"));
    } else if (page == QLatin1String("luyan.asp")) {
        done(leaveMessage(payload));
    } else if (page == QLatin1String("luyan1.asp")) {
        done(collectMessages(payload));
    } else {
        done(plain(404, "no such page"));
    }
}

// ---- Login and password ----------------------------------------------------------

void Pages::login(const QString &payload, const Done &done)
{
    // code "^" account "^" password (the password may hold "^").
    const Answer refused = text(QStringLiteral("!LNO"));
    // Without two carets there is no code, account and password to check, so the request is
    // refused before any hashing.
    if (payload.count(u'^') < 2) {
        done(refused);
        return;
    }
    const QString code = trimBlanks(payload.section(u'^', 0, 0));
    const QString acct = trimBlanks(payload.section(u'^', 1, 1));
    // A section with no end index takes everything after the second caret, so "C^12345^a^b" gives
    // the password "a^b".
    const QByteArray password = toGbk(payload.section(u'^', 2));
    const quint64 failures = m_store.failures();
    // A malformed account skips the lookup and is handled as unknown.
    const std::optional<Account> a = isAccount(acct) ? m_store.account(acct) : std::nullopt;
    const bool lookupFailed = m_store.failures() != failures;
    const bool codeOk = code == m_cfg.siteCode;
    // Unknown accounts cost the same hash, so timing does not tell them apart.
    const PasswordHash stored = a ? a->password : m_dummy;
    const bool known = a.has_value();
    // A hash from before Argon2id or at another cost is replaced once the
    // password is known to be right.
    const HashCost cost = m_cfg.hashCost;
    // The worker writes the new hash and the continuation reads it later. The shared pointer gives
    // both copies of the lambdas one object.
    auto fresh = std::make_shared<PasswordHash>();
    offload(
        [password, stored, cost, known, codeOk, fresh] {
            if (!passwordMatches(password, stored))
                return QByteArray("0");
            // The new hash is made only after the password has matched, and only for a known
            // account with the right code.
            if (known && codeOk && needsRehash(stored, cost))
                *fresh = hashPassword(password, cost);
            return QByteArray("1");
        },
        [this, done, refused, known, codeOk, acct, stored, fresh, lookupFailed](const QByteArray &ok) {
            // A failed lookup is checked first and answered as busy, even when the password
            // matched the hash.
            if (lookupFailed) {
                done(unavailable());
                return;
            }
            // Unknown account, wrong code and wrong password all get the same "!LNO".
            if (!known || !codeOk || ok != "1") {
                done(refused);
                return;
            }
            if (!fresh->encoded.isEmpty())
                m_store.replacePassword(acct, stored, *fresh);   // a failure keeps the old hash
            // The station list is the only store read after a good login. If it fails, the answer
            // is busy rather than "!LOG" with a partial list.
            const quint64 failures = m_store.failures();
            const QString stations = stationList();
            done(m_store.failures() != failures ? unavailable() : text(QStringLiteral("!LOG") + stations));
        });
}

void Pages::changePassword(const QString &payload, const Done &done)
{
    // code "^" account "^" old "^" new
    const Answer refused = text(QStringLiteral("!NO"));
    // Three carets are needed, and everything after the third one is the new password.
    if (payload.count(u'^') < 3) {
        done(refused);
        return;
    }
    const QString code = trimBlanks(payload.section(u'^', 0, 0));
    const QString acct = trimBlanks(payload.section(u'^', 1, 1));
    const QByteArray oldPw = toGbk(payload.section(u'^', 2, 2));
    const QByteArray newPw = toGbk(payload.section(u'^', 3));
    const quint64 failures = m_store.failures();
    const std::optional<Account> a = isAccount(acct) ? m_store.account(acct) : std::nullopt;
    const bool lookupFailed = m_store.failures() != failures;
    // The new password must not be blank and must be at most 64 GBK bytes. acceptable is computed
    // here but checked only after the hash, so a request that fails it still pays for one
    // verification.
    const bool acceptable = code == m_cfg.siteCode && a && !trimBlanks(fromGbk(newPw)).isEmpty() && newPw.size() <= 64;
    const PasswordHash stored = a ? a->password : m_dummy;
    const HashCost cost = m_cfg.hashCost;
    auto fresh = std::make_shared<PasswordHash>();
    offload(
        [oldPw, newPw, stored, cost, fresh] {
            if (!passwordMatches(oldPw, stored))
                return QByteArray("0");
            *fresh = hashPassword(newPw, cost);
            // An empty encoded string means hashPassword failed, and that counts as a refusal.
            return QByteArray(fresh->encoded.isEmpty() ? "0" : "1");
        },
        [this, done, refused, acceptable, acct, fresh, lookupFailed](const QByteArray &ok) {
            if (lookupFailed) {
                done(unavailable());
                return;
            }
            const quint64 failures = m_store.failures();
            // setPassword runs only when every check passed. A store failure during it turns the
            // answer into busy instead of "!NO".
            if (!acceptable || ok != "1" || !m_store.setPassword(acct, *fresh)) {
                done(m_store.failures() != failures ? unavailable() : refused);
                return;
            }
            done(text(QStringLiteral("!OG")));
        });
}

// ---- Reports ------------------------------------------------------------------------

Answer Pages::report(const QString &payload)
{
    // A leading caret marks an exit report.
    if (payload.startsWith(u'^')) {
        // Exit report: "^" + account + "&conclusion = "
        QString acct = payload.mid(1);
        // The account ends at the first "&", so "^12345&conclusion = " gives "12345".
        const qsizetype amp = acct.indexOf(u'&');
        if (amp >= 0)
            acct.truncate(amp);
        acct = trimBlanks(acct);
        if (isAccount(acct))
            m_store.reportOffline(acct);
        // "OUT" is sent even when the account is malformed, and nothing is recorded in that case.
        return text(QStringLiteral("OUT"));
    }
    // Status report: account(5) + address ";" name ";" relay "*"
    const Answer refused = text(QStringLiteral("ERR"));
    const QString acct = payload.left(5);
    const qsizetype first = payload.indexOf(u';', 5);
    const qsizetype last = payload.lastIndexOf(u';');
    if (!isAccount(acct) || first < 0 || last <= first)
        return refused;
    OnlineUser u;
    u.account = acct;
    u.address = payload.mid(5, first - 5);
    // The name is capped at 40 characters after trimming.
    u.name = trimBlanks(payload.mid(first + 1, last - first - 1)).left(40);
    u.relay = payload.mid(last + 1);
    const qsizetype star = u.relay.indexOf(u'*');
    if (star >= 0)
        u.relay.truncate(star);
    u.relay = trimBlanks(u.relay);
    if (!isIpv4Text(u.address) || !isRelayText(u.relay))
        return refused;
    u.seenMs = now();
    // Mostly a user on line reporting again as before: one statement.
    if (!u.name.isEmpty() && m_store.refreshOnline(u, timeoutMs()))
        return text(QStringLiteral("LOG"));
    const std::optional<Account> a = m_store.account(acct);
    if (!a)
        return refused;
    // A blank name is taken from the account record.
    if (u.name.isEmpty())
        u.name = a->name;
    if (!m_store.reportOnline(u, timeoutMs()))
        return unavailable();
    return text(QStringLiteral("LOG"));
}

Answer Pages::friendAddress(const QString &acct)
{
    const std::optional<OnlineUser> u = isAccount(acct) ? m_store.onlineUser(acct, now(), timeoutMs()) : std::nullopt;
    // A malformed account, or one that is not online, gets "^^^": the same shape as a reply with
    // empty address and relay fields.
    if (!u)
        return text(QStringLiteral("^^^"));
    return text(u'^' + u->address + u'^' + u->relay + u'^');
}

Answer Pages::findUser(const QString &acct)
{
    const std::optional<OnlineUser> u = isAccount(acct) ? m_store.onlineUser(acct, now(), timeoutMs()) : std::nullopt;
    if (!u)
        return text(QStringLiteral("^^"));
    // Never "^^" by accident: the record starts with the account.
    return text(u'^' + u->account + u->address + u';' + wireName(u->name) + u';' + u->relay + u'^');
}

// ---- Offline messages ------------------------------------------------------------------

static QString safeMessageLine(const QString &line)
{
    // Unlike wireSafe, this keeps ";", "*", "!" and "#". Only the caret, the backslash and control
    // characters change, because message lines are joined by "^^" and the whole list ends with
    // "^\".
    QString out = line;
    out.replace(u'^', QChar(0xFF3E));
    out.replace(u'\\', QChar(0xFF3C));
    for (QChar &c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
    // A line may not start with "/": after the "^^" before it that would read "^/".
    if (out.startsWith(u'/'))
        out[0] = QChar(0xFF0F);
    return out;
}

Answer Pages::leaveMessage(const QString &payload)
{
    // code "^" recipient(5) sender(5) line "^^" line "^^" …
    const Answer refused = text(QStringLiteral("^NO"));
    const qsizetype caret = payload.indexOf(u'^');
    // The code before the first caret must equal siteCode after trimming.
    if (caret < 0 || trimBlanks(payload.left(caret)) != m_cfg.siteCode)
        return refused;
    const QString rest = payload.mid(caret + 1);
    const QString recipient = rest.left(5);
    // The sender "-----" is allowed without an account. collectMessages shows it under a fixed
    // anonymous label.
    const QString sender = rest.mid(5, 5);
    if (!isAccount(recipient) || !(isAccount(sender) || sender == QLatin1String("-----")))
        return refused;
    if (!m_store.account(recipient))
        return refused;
    // The split drops a trailing empty piece, so "a^^b^^" gives the lines "a" and "b".
    QStringList lines = rest.mid(10).split(QStringLiteral("^^"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    bool any = false;
    for (QString &l : lines) {
        l = safeMessageLine(l);
        // At least one line must be non-blank, and blank lines between them are kept.
        any = any || !trimBlanks(l).isEmpty();
    }
    if (!any)
        return refused;
    Message m;
    m.recipient = recipient;
    m.sender = sender;
    m.lines = lines;
    // The real clock is used here, not m_now, so setClock does not change the times stored with
    // messages.
    m.leftMs = QDateTime::currentMSecsSinceEpoch();
    if (!m_store.addMessage(m, m_cfg.maxMessagesPerAccount))
        return unavailable();
    return text(QStringLiteral("^OK"));
}

Answer Pages::collectMessages(const QString &payload)
{
    // code "^" account
    const Answer none = text(QStringLiteral("^/"));
    const qsizetype caret = payload.indexOf(u'^');
    if (caret < 0 || trimBlanks(payload.left(caret)) != m_cfg.siteCode)
        return none;
    const QString acct = trimBlanks(payload.mid(caret + 1));
    if (!isAccount(acct))
        return none;
    // Taken out in one statement: a message is handed out by one request
    // only, whichever home-site process it reaches.
    const std::optional<QList<Message>> taken = m_store.takeMessages(acct);
    if (!taken)
        return unavailable();
    const QList<Message> &msgs = *taken;
    if (msgs.isEmpty())
        return none;
    QString out = QStringLiteral("<HTML>");
    for (const Message &m : msgs) {
        const QString from = m.sender == QLatin1String("-----") ? QStringLiteral("匿名") : m.sender;
        // The time is formatted in the server's local time zone.
        const QString when = QDateTime::fromMSecsSinceEpoch(m.leftMs).toString(QStringLiteral("yyyy-MM-dd hh:mm"));
        out += QStringLiteral("留言人：%1  时间：%2^^").arg(from, when);
        for (const QString &l : m.lines)
            out += safeMessageLine(l) + QStringLiteral("^^");
    }
    // "^\" closes the message list.
    out += QStringLiteral("^\\");
    return text(out);
}

} // namespace qv::homesite
