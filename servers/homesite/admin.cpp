/*
 * Runs one admin command of the homesite from a word list. The command name and argument count are
 * checked against a table. "lock" then sends a LOCK line to each gateway admin listener over TCP;
 * every other command opens the homesite store and adds, removes or lists users, stations,
 * publishing credits or online users. Names and passwords must survive a GBK round trip and stay
 * within size limits before anything is stored. The return code is 0 on success, 1 when the action
 * failed, and 2 for usage errors; results go to out and reasons to err.
 */
#include "homesite/admin.h"

#include "homesite/homesite_store.h"
#include "homesite/pages.h"
#include "homesite/password.h"
#include "platform/gbk.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTcpSocket>

namespace qv::homesite {

QString adminUsage()
{
    return QStringLiteral(
        "admin commands:\n"
        "  add-user ACCOUNT PASSWORD NAME   (PASSWORD \"-\" reads it from standard input)\n"
        "  remove-user ACCOUNT\n"
        "  set-password ACCOUNT PASSWORD\n"
        "  users\n"
        "  add-station ZH NAME ADDRESS PLACE\n"
        "  remove-station ZH\n"
        "  stations\n"
        "  add-credit ACCOUNT NAME\n"
        "  remove-credit ACCOUNT\n"
        "  credits\n"
        "  online\n"
        "  lock ACCOUNT REASON   (needs --gateway-admin ADDR:PORT)\n");
}

namespace {

// True when encoding to GBK and decoding back gives the same string. A character GBK lacks is
// replaced on the way, so the comparison fails.
bool gbkClean(const QString &s)
{
    return fromGbk(toGbk(s)) == s;
}

// Returns an empty string when the password is acceptable, otherwise the reason. The 64-byte limit
// counts GBK bytes, the form that gets hashed, so 40 Chinese characters (two bytes each, 80 bytes)
// fail even though they are only 40 characters.
QString checkPassword(const QString &pw)
{
    if (pw.isEmpty())
        return QStringLiteral("the password is empty");
    if (!gbkClean(pw))
        return QStringLiteral("the password holds characters that GBK cannot carry");
    if (toGbk(pw).size() > 64)
        return QStringLiteral("the password is longer than 64 bytes");
    if (pw.contains(u'\r') || pw.contains(u'\n'))
        return QStringLiteral("the password holds a line break");
    return QString();
}

// The 40 limit counts UTF-16 units, not bytes. Whitespace alone is rejected, but the name is
// stored untrimmed.
QString checkName(const QString &name, const char *what)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("the %1 is empty").arg(QLatin1String(what));
    if (name.size() > 40)
        return QStringLiteral("the %1 is longer than 40 characters").arg(QLatin1String(what));
    if (!gbkClean(name))
        return QStringLiteral("the %1 holds characters that GBK cannot carry").arg(QLatin1String(what));
    return QString();
}

// One to 64 letters, digits, dots, underscores or hyphens. No colon is allowed, so the address
// cannot carry a port.
bool isStationAddress(const QString &t)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-Za-z._-]{1,64}$"));
    return re.match(t).hasMatch();
}

} // namespace

int runAdmin(const Config &cfg, const QStringList &argsIn, QTextStream &out, QTextStream &err, QTextStream *in)
{
    QStringList args = argsIn;
    if (args.isEmpty()) {
        err << adminUsage();
        return 2;
    }
    // takeFirst removes the command, so args holds only its arguments from here on.
    const QString cmd = args.takeFirst();
    struct Shape {
        const char *name;
        int args;
    };
    // Each count is exact: NAME, PLACE and REASON must each arrive as a single argument, quoted by
    // the shell if they contain spaces.
    static const Shape shapes[] = {
        {"add-user", 3}, {"remove-user", 1}, {"set-password", 2}, {"users", 0},
        {"add-station", 4}, {"remove-station", 1}, {"stations", 0},
        {"add-credit", 2}, {"remove-credit", 1}, {"credits", 0},
        {"online", 0}, {"lock", 2},
    };
    int expected = -1;
    for (const Shape &s : shapes)
        if (cmd == QLatin1String(s.name))
            expected = s.args;
    if (expected < 0) {
        err << "unknown admin command: " << cmd << "\n" << adminUsage();
        return 2;
    }
    if (args.size() != expected) {
        err << cmd << ": expects " << expected << " argument(s)\n" << adminUsage();
        return 2;
    }

    // Writes "command: reason", flushes at once, and gives the failure code 1 for the caller to
    // return.
    auto fail = [&](const QString &why) {
        err << cmd << ": " << why << "\n";
        err.flush();
        return 1;
    };

    // Handled before the store is opened, because locking only talks to the gateways.
    if (cmd == QLatin1String("lock")) {
        const QString acct = args.at(0);
        // Trimmed before the checks, so a reason of spaces counts as empty.
        const QString reason = args.at(1).trimmed();
        if (!isAccount(acct))
            return fail(QStringLiteral("not an account (five of 0-9 A-Z): ") + acct);
        if (reason.isEmpty() || reason.contains(u'\n') || reason.contains(u'\r'))
            return fail(QStringLiteral("the reason must be one non-empty line"));
        if (cfg.gatewayAdmins.isEmpty())
            return fail(QStringLiteral("no gateway admin port given (--gateway-admin ADDR:PORT)"));
        int sent = 0;
        // Each gateway is tried in turn, and a bad address or failed connection only skips that
        // one. The command succeeds if at least one answered OK.
        for (const QString &endpoint : cfg.gatewayAdmins) {
            QHostAddress addr;
            quint16 port = 0;
            if (!parseEndpoint(endpoint, 0, &addr, &port) || port == 0) {
                err << "bad gateway admin address: " << endpoint << "\n";
                continue;
            }
            QTcpSocket sock;
            sock.connectToHost(addr, port);
            if (!sock.waitForConnected(5000)) {
                err << endpoint << ": " << sock.errorString() << "\n";
                continue;
            }
            // Sends the gateway admin line "LOCK ACCOUNT REASON". The account is Latin-1
            // (isAccount allows only 0-9 A-Z) and the reason is UTF-8.
            sock.write("LOCK " + acct.toLatin1() + ' ' + reason.toUtf8() + '\n');
            QByteArray reply;
            // Reads until a newline arrives or 5 s pass with no data. If no newline came, indexOf
            // gives -1 and left(-1) keeps the whole reply.
            while (!reply.contains('\n') && sock.waitForReadyRead(5000))
                reply += sock.readAll();
            reply = reply.left(reply.indexOf('\n')).trimmed();
            out << endpoint << ": " << QString::fromUtf8(reply) << "\n";
            if (reply.startsWith("OK"))
                ++sent;
        }
        out.flush();
        return sent > 0 ? 0 : 1;
    }

    // Every command below needs the store, and a failure to open it ends with code 1.
    Store store;
    QString error;
    if (!openStore(store, cfg, &error))
        return fail(error);

    if (cmd == QLatin1String("add-user") || cmd == QLatin1String("set-password")) {
        const QString acct = args.at(0);
        QString pw = args.at(1);
        // A password of "-" is read as one line from standard input, which keeps it out of the
        // argument list. readLine drops the line ending.
        if (pw == QLatin1String("-")) {
            if (!in)
                return fail(QStringLiteral("no standard input"));
            pw = in->readLine();
        }
        if (!isAccount(acct))
            return fail(QStringLiteral("not an account (five of 0-9 A-Z): ") + acct);
        const QString bad = checkPassword(pw);
        if (!bad.isEmpty())
            return fail(bad);
        if (!initPasswordHashing())
            return fail(QStringLiteral("the password hash library cannot start"));
        // Hashes the GBK bytes, the same bytes checkPassword measured, at the configured cost. An
        // empty encoding means hashing failed.
        const PasswordHash hashed = hashPassword(toGbk(pw), cfg.hashCost);
        if (hashed.encoded.isEmpty())
            return fail(QStringLiteral("cannot hash the password at this cost (not enough memory?)"));
        // The name and existence checks come after hashing, so a duplicate account costs one hash
        // before it is refused.
        if (cmd == QLatin1String("add-user")) {
            const QString name = args.at(2);
            const QString badName = checkName(name, "name");
            if (!badName.isEmpty())
                return fail(badName);
            if (store.account(acct))
                return fail(QStringLiteral("the account exists already: ") + acct);
            if (!store.addAccount(acct, name, hashed))
                return fail(store.lastError());
            out << "added " << acct << "\n";
        } else {
            if (!store.setPassword(acct, hashed))
                return fail(store.lastError());
            out << "password set for " << acct << "\n";
        }
        return 0;
    }
    if (cmd == QLatin1String("remove-user")) {
        // The account is passed to the store unchecked; refusal and its reason come from the
        // store.
        if (!store.removeAccount(args.at(0)))
            return fail(store.lastError());
        out << "removed " << args.at(0) << "\n";
        return 0;
    }
    if (cmd == QLatin1String("users")) {
        for (const Account &a : store.accounts())
            out << a.account << "\t" << a.name << "\n";
        return 0;
    }
    if (cmd == QLatin1String("add-station")) {
        const Station s{args.at(0), args.at(1), args.at(2), args.at(3)};
        if (!isAccount(s.account))
            return fail(QStringLiteral("not a station account (five of 0-9 A-Z): ") + s.account);
        if (!isStationAddress(s.address))
            return fail(QStringLiteral("not an address: ") + s.address);
        // The name is checked before the place, and only the first problem is reported.
        for (const QString &bad : {checkName(s.name, "name"), checkName(s.place, "place")})
            if (!bad.isEmpty())
                return fail(bad);
        if (!store.putStation(s))
            return fail(store.lastError());
        out << "station " << s.account << " stored\n";
        return 0;
    }
    if (cmd == QLatin1String("remove-station")) {
        if (!store.removeStation(args.at(0)))
            return fail(store.lastError());
        out << "removed station " << args.at(0) << "\n";
        return 0;
    }
    if (cmd == QLatin1String("stations")) {
        for (const Station &s : store.stations())
            out << s.account << "\t" << s.name << "\t" << s.address << "\t" << s.place << "\n";
        return 0;
    }
    if (cmd == QLatin1String("add-credit")) {
        const Credit c{args.at(0), args.at(1)};
        if (!isAccount(c.account))
            return fail(QStringLiteral("not an account (five of 0-9 A-Z): ") + c.account);
        const QString bad = checkName(c.name, "name");
        if (!bad.isEmpty())
            return fail(bad);
        if (!store.putCredit(c))
            return fail(store.lastError());
        out << "publishing account " << c.account << " stored\n";
        return 0;
    }
    if (cmd == QLatin1String("remove-credit")) {
        if (!store.removeCredit(args.at(0)))
            return fail(store.lastError());
        out << "removed publishing account " << args.at(0) << "\n";
        return 0;
    }
    if (cmd == QLatin1String("credits")) {
        for (const Credit &c : store.credits())
            out << c.account << "\t" << c.name << "\n";
        return 0;
    }
    if (cmd == QLatin1String("online")) {
        // Lists users seen within the configured timeout of now. The last column is whole seconds
        // since each was seen: 2500 ms ago prints "2s".
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const OnlineUser &u : store.online(now, qint64(cfg.onlineTimeoutSeconds * 1000), false))
            out << u.account << "\t" << u.address << "\t" << u.name << "\t" << u.relay << "\t"
                << (now - u.seenMs) / 1000 << "s\n";
        return 0;
    }
    // Reached only if a name in the table has no branch above; it is treated as a usage error.
    return 2;
}

} // namespace qv::homesite
