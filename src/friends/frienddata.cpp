/*
 * Builds and reads the friend-data text: each value is cleaned, a friend's eight fields are joined
 * with ASCII carets, and the lines are framed by the start and end lines. Parsing splits such
 * lines back into friends. Escaping the caret in every value is what lets each written line split
 * back into the same fields.
 */
#include "friends/frienddata.h"

#include "platform/text.h"

namespace qv {

namespace {
const QString kCrLf = QStringLiteral("\r\n");
} // namespace

QString friendLineField(const QString &value)
{
    QString v = value;
    // CR LF goes first so a Windows break becomes one blank: "a\r\nb" gives "a b".
    v.replace(QLatin1String("\r\n"), QLatin1String(" "));
    v.replace(QLatin1Char('\r'), QLatin1Char(' '));
    v.replace(QLatin1Char('\n'), QLatin1Char(' '));
    v.replace(QLatin1Char('^'), QChar(0xFF3E));
    return trimBlanks(v);
}

QString friendLine(const FriendFields &f)
{
    QStringList parts;
    for (const QString *v : {&f.zh, &f.yhm, &f.nl, &f.xcw, &f.dh, &f.lx, &f.lp, &f.dz})
        parts << friendLineField(*v);
    return parts.join(QLatin1Char('^'));
}

QString friendDataText(const QList<FriendFields> &friends)
{
    QString text = kFriendDataStart + kCrLf;
    for (const FriendFields &f : friends)
        text += friendLine(f) + kCrLf;
    text += kFriendDataEnd + kCrLf;
    return text;
}

QString importTemplate()
{
    return kFriendDataStart + kCrLf + QStringLiteral("好友帐号＾名称＾年龄＾性别＾电话＾邮箱＾邮编＾地址") + kCrLf
        + QStringLiteral(".............") + kCrLf + kFriendDataEnd + kCrLf;
}

std::optional<QList<FriendFields>> parseFriendData(const QString &text)
{
    ItemReader items(text);
    if (items.atEnd() || items.next() != kFriendDataStart)
        return std::nullopt;
    QList<FriendFields> out;
    const QStringList lines = readLines(text);
    for (int n = 1; n < lines.size(); ++n) {
        const QString &line = lines.at(n);
        // Skips lines with no ASCII caret or with one at the first character, such as the end
        // line.
        if (line.indexOf(QLatin1Char('^')) < 1)
            continue;
        const QStringList f = line.split(QLatin1Char('^'));
        auto at = [&f](int i) { return i < f.size() ? f.at(i) : QString(); };
        FriendFields r;
        r.zh = at(0);
        r.yhm = at(1);
        r.nl = at(2);
        r.xcw = at(3);
        r.dh = at(4);
        r.lx = at(5);
        r.lp = at(6);
        // Everything after the seventh caret stays in the address: "1^2^3^4^5^6^7^x^y" gives DZ
        // "x^y".
        r.dz = f.size() > 7 ? QStringList(f.mid(7)).join(QLatin1Char('^')) : QString();
        out.append(r);
    }
    return out;
}

} // namespace qv
