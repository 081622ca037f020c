/*
 * Turns the editor's text into the saved information page and serves that page to peers and to the
 * board's search. buildPage checks the text and rewrites each title line with the author tail and
 * account; savePage then writes the result as GBK with CR LF. pageForPeers and readTextFileLines
 * read the same file back through readLines. For searching, searchKeywords splits the box's text,
 * pageRecords cuts a page into title-led records, and matchingRecords keeps the records that hold
 * every keyword. appendResults writes the matches to a results file.
 */
#include "infoboard/page.h"

#include "platform/gbk.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace qv {
namespace {

const QString kTitle = QStringLiteral("标题");
const QString kType = QStringLiteral("信息类型");

bool isBlank(const QString &line) { return line.trimmed().isEmpty(); }

// Turns CR LF and lone CR into LF before splitting. Only one trailing empty piece is dropped, so
// "a\n" gives ["a"] but "a\n\n" gives ["a", ""].
QStringList editorLines(const QString &text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = t.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

PageSave buildPage(const QString &editorText, const QString &account)
{
    PageSave r;
    // The "^" check runs on the raw text before anything else, so a page that holds "^" is refused
    // even when it is otherwise blank.
    if (editorText.contains(QLatin1Char('^'))) {
        r.message = QStringLiteral("文本中不能含 ^ 符号!");
        return r;
    }
    if (isBlank(editorText)) {
        r.message = QStringLiteral("文本为空!");
        return r;
    }
    const QString tail = QString::fromUtf8(kAuthorTail);
    const QStringList lines = editorLines(editorText);
    // The type line must be the very next line: a blank line between the title and type lines
    // fails the check, because blanks are only skipped outside a title pair.
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.startsWith(kTitle)) {
            // The indexOf result is never 0 on this branch, because the line starts with the title
            // word. Any earlier author tail is cut off, so a resave does not stack tails. For
            // example, "标题 A<<<发布者帐号:OLD" with account ABCDE becomes "标题 A<<<发布者帐号:ABCDE".
            const int at = line.indexOf(tail);
            if (at > 0)
                line.truncate(at);
            r.lines << line + tail + account;
            const int next = i + 1;
            if (next >= lines.size() || !lines[next].startsWith(kType)) {
                r.message = QStringLiteral("第 ") + QString::number(next + 1)
                    + QStringLiteral("行中没有信息类型,信息发布失败.");
                // The partial page is cleared, so a failed build never hands back half-built
                // lines.
                r.lines.clear();
                return r;
            }
            r.lines << lines[next];
            // Skips the type line that was just copied, so it is not looked at again as a body
            // line.
            ++i;
        } else if (!isBlank(line)) {
            r.lines << line;
        }
    }
    r.ok = true;
    r.message = QStringLiteral("你的信息页已保存！如果你不是信用单位，不使用此软件时别人无没看到此内容。");
    return r;
}

QString infoPageFileName(const QString &account) { return QStringLiteral("XINXIDAT\\") + account; }

QString pageFilePath(const QString &account) { return installPath(infoPageFileName(account)); }

QStringList pageForPeers(const QString &account)
{
    // The account is checked before it is used to build a file path.
    if (!isAccountText(account))
        return {};
    const QString path = pageFilePath(account);
    QFile f(path);
    // A missing page is first created with the placeholder text, so a peer always gets some
    // answer. If that write fails, the read below fails as well and the result is empty.
    if (!f.exists()) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (f.open(QIODevice::WriteOnly))
            f.write(toGbk(QStringLiteral("没有信息!\r\n")));
        f.close();
    }
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return readLines(fromGbk(f.readAll()));
}

PageSave savePage(const QString &editorText, const QString &account)
{
    PageSave r = buildPage(editorText, account);
    if (!r.ok)
        return r;
    const QString path = pageFilePath(account);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray bytes = toGbk(joinLines(r.lines));
    QSaveFile f(path);
    // Unbuffered: with its own buffer QSaveFile's commit() misses a write
    // that failed on a full disk and puts an empty file in place.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || f.write(bytes) != bytes.size() || !f.commit()) {
        r.ok = false;
        r.message = QStringLiteral("写入文件失败,请检查文件名是否正确或磁盘空间是否足够!");
    }
    return r;
}

QStringList readTextFileLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return readLines(fromGbk(f.readAll()));
}

QString joinLines(const QStringList &lines)
{
    QString out;
    for (const QString &l : lines)
        out += l + QStringLiteral("\r\n");
    return out;
}

QStringList searchKeywords(const QString &boxText)
{
    // Splits on runs of spaces and tabs after trimming, with empty parts skipped. A blank box
    // gives an empty list, which matchingRecords treats as matching every record.
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    return boxText.trimmed().split(blanks, Qt::SkipEmptyParts);
}

QStringList pageRecords(const QStringList &lines)
{
    QStringList records;
    QString current;
    bool started = false;
    for (const QString &line : lines) {
        if (line.startsWith(kTitle)) {
            // Lines before the first title are kept as a record of their own. The check after the
            // loop pushes the last record that is still open.
            if (started || !current.isEmpty())
                records << current;
            current.clear();
            started = true;
        }
        current += line + QStringLiteral("\r\n");
    }
    if (started || !current.isEmpty())
        records << current;
    return records;
}

QString matchingRecords(const QStringList &lines, const QStringList &keywords)
{
    const QStringList records = pageRecords(lines);
    QString out;
    for (int i = 0; i < records.size(); ++i) {
        bool all = true;
        for (const QString &k : keywords)
            all = all && records[i].contains(k);
        if (!all)
            continue;
        out += records[i];
        // The blank separator is added after a matching record unless it is the page's last record
        // overall, even when that last record does not match.
        if (i + 1 < records.size())
            out += QStringLiteral("\r\n");
    }
    return out;
}

bool appendResults(const QString &path, const QString &text, bool fresh)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // With fresh set, the file is truncated; otherwise the text is appended. The function returns
    // false when the open fails or the write is short.
    const auto mode = fresh ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::WriteOnly | QIODevice::Append;
    if (!f.open(mode))
        return false;
    const QByteArray bytes = toGbk(text);
    return f.write(bytes) == bytes.size();
}

} // namespace qv
