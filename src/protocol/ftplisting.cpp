#include "protocol/ftplisting.h"

#include "platform/gbk.h"

#include <QStringDecoder>

namespace qv {
namespace {

QString decodeName(const QByteArray &bytes)
{
    // Stateless: a sequence cut short at the end is an error here, not
    // bytes kept back for a next piece that never comes (the name would
    // come out empty).
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString s = utf8.decode(bytes);
    if (!utf8.hasError())
        return s;
    return fromGbk(bytes);
}

// Splits off `count` blank-separated fields; the rest of the line (leading
// blanks removed) is returned, or an empty array when there are fewer fields.
QByteArray restAfterFields(const QByteArray &line, int count, QList<QByteArray> *fields)
{
    int pos = 0;
    const int n = line.size();
    for (int f = 0; f < count; ++f) {
        while (pos < n && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        const int start = pos;
        while (pos < n && line[pos] != ' ' && line[pos] != '\t')
            ++pos;
        if (pos == start)
            return {};
        fields->append(line.mid(start, pos - start));
    }
    while (pos < n && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    return line.mid(pos);
}

bool parseUnix(const QByteArray &line, FtpEntry *e)
{
    static const QByteArray kTypes("-dlcbps");
    if (line.isEmpty() || !kTypes.contains(line[0]))
        return false;
    QList<QByteArray> fields;
    QByteArray name = restAfterFields(line, 8, &fields);
    if (name.isEmpty() || fields.first().size() < 10)
        return false;
    if (line[0] == 'l') {
        const int arrow = name.indexOf(" -> ");
        if (arrow > 0)
            name.truncate(arrow);
    }
    e->bytes = name;
    e->folder = line[0] == 'd';
    return true;
}

bool parseDos(const QByteArray &line, FtpEntry *e)
{
    QList<QByteArray> fields;
    const QByteArray name = restAfterFields(line, 3, &fields);
    if (name.isEmpty() || fields[0].size() < 8 || !QChar(fields[0][0]).isDigit())
        return false;
    const bool folder = fields[2].toUpper() == "<DIR>";
    bool isNumber = false;
    fields[2].toLongLong(&isNumber);
    if (!folder && !isNumber)
        return false;
    e->bytes = name;
    e->folder = folder;
    return true;
}

// "type=file;size=3;modify=20261213180000; name": facts, each ending in
// ";", then one blank and the name.
bool parseMlsd(const QByteArray &line, FtpEntry *e)
{
    const int blank = line.indexOf(' ');
    if (blank < 2 || line[blank - 1] != ';')
        return false;
    QByteArray type;
    bool typed = false;
    for (const QByteArray &fact : line.left(blank - 1).split(';')) {
        const int eq = fact.indexOf('=');
        if (eq <= 0)
            return false;
        if (fact.left(eq).toLower() == "type") {
            type = fact.mid(eq + 1).toLower();
            typed = true;
        }
    }
    if (!typed)
        return false;
    const QByteArray name = line.mid(blank + 1);
    if (name.isEmpty())
        return false;
    // The folder itself and its parent are left out like "." and "..".
    e->bytes = type == "cdir" || type == "pdir" ? QByteArray(".") : name;
    e->folder = type == "dir";
    return true;
}

bool inKnownShape(const QByteArray &line, FtpEntry *e)
{
    return parseMlsd(line, e) || parseUnix(line, e) || parseDos(line, e);
}

// Lines without their CR, split at LF.
QList<QByteArray> linesOf(const QByteArray &raw)
{
    QList<QByteArray> lines = raw.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

// The home sites' shape: no line is in another shape (a Unix listing's
// "total" line counts as one).
bool bareNames(const QList<QByteArray> &lines)
{
    for (const QByteArray &line : lines) {
        FtpEntry e;
        if (line.startsWith("total ") || inKnownShape(line, &e))
            return false;
    }
    return true;
}

} // namespace

QList<FtpEntry> parseFtpList(const QByteArray &raw)
{
    QList<FtpEntry> out;
    const QList<QByteArray> lines = linesOf(raw);
    const bool bare = bareNames(lines);
    for (const QByteArray &line : lines) {
        FtpEntry e;
        if (bare) {
            if (line.trimmed().isEmpty())
                break;
            e.folder = line.endsWith('/');
            e.bytes = e.folder ? line.chopped(1) : line;
        } else if (line.trimmed().isEmpty() || line.startsWith("total ") || !inKnownShape(line, &e)) {
            continue;
        }
        e.name = decodeName(e.bytes);
        // An empty name would end the listing text early; a CR or "/" in a
        // name would change the lines of the text.
        if (e.name.isEmpty() || e.name == QLatin1String(".") || e.name == QLatin1String("..")
            || e.name.contains(QLatin1Char('\r')) || e.name.contains(QLatin1Char('/')))
            continue;
        out.append(e);
    }
    return out;
}

QString ftpListingText(const QList<FtpEntry> &entries)
{
    if (entries.isEmpty())
        return QString();
    QString text;
    for (const FtpEntry &e : entries)
        text += e.name + (e.folder ? QStringLiteral("/\r\n") : QStringLiteral("\r\n"));
    return text + QStringLiteral("\r\n");
}

QStringList ftpListingFiles(const QString &listing)
{
    QStringList names;
    for (const QString &line : listing.split(QStringLiteral("\r\n"))) {
        if (line.isEmpty())
            break;
        if (!line.endsWith(QLatin1Char('/')))
            names.append(line);
    }
    return names;
}

} // namespace qv
