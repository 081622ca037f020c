/*
 * Builds and reads the greeting-card payload and the card file that holds it. buildPayload writes
 * the fields with formatNumber and withCrLf. parsePayload cuts them back apart with nextField,
 * turns them into numbers with leadingNumber, and checks them with colourAcceptable and
 * twipsAcceptable before it touches the caller's card. cardFileBytes wraps a payload in the head
 * line and the sender's name as GBK. parseCardFile undoes that and passes the lines from the third
 * on to parsePayload, and readCardFile caps the file size before reading.
 */
#include "cards/card.h"

#include "platform/gbk.h"
#include "platform/text.h"

#include <QFile>

#include <cmath>

namespace qv::cards {

namespace {

constexpr QLatin1String kFileHead("KA***");
constexpr double kMaxTwips = 1e6;           // beyond this no box is shown
// 16 << 20 is 16 MiB; larger files count as Unreadable without being read.
constexpr qint64 kMaxCardFileBytes = 16 << 20;

// First turns CR LF and a lone CR into LF so that no break is doubled, then writes every LF as CR
// LF; e.g. "a\r\nb\rc" becomes "a\r\nb\r\nc".
QString withCrLf(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
}

QString digit(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

// Cuts the text at the next ";" from *pos; false when there is none.
bool nextField(const QString &s, int *pos, QString *field)
{
    // The search starts at *pos, so repeated calls walk the fields left to right; when no ";" is
    // left, *pos and *field stay as they were.
    const int end = s.indexOf(QLatin1Char(';'), *pos);
    if (end < 0)
        return false;
    *field = s.mid(*pos, end - *pos);
    *pos = end + 1;
    return true;
}

bool colourAcceptable(double v)
{
    // Accepts plain RGB up to 0xFFFFFF, or signed 0x80000000..0x80000018, which is
    // -2147483648..-2147483624; fractions fail both ranges.
    if (v >= 0 && v <= 0xFFFFFF && v == std::floor(v))
        return true;
    // System colours 0x80000000 .. 0x80000018, written negative.
    return v >= double(qint32(0x80000000u)) && v <= double(qint32(0x80000018u)) && v == std::floor(v);
}

bool twipsAcceptable(double v, bool size)
{
    // Rejects NaN and infinity; with size set, negatives fail too, so -500 passes for top but not
    // for width.
    return std::isfinite(v) && std::fabs(v) <= kMaxTwips && (!size || v >= 0);
}

} // namespace

QString formatNumber(double v)
{
    // NaN and infinities are written as "0", so leadingNumber can always read the result back.
    if (!std::isfinite(v))
        return QStringLiteral("0");
    // Whole values below 1e15 go through qint64 so they get no fraction or exponent: 1335.0 gives
    // "1335".
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        return QString::number(qint64(v));
    // Other values get six decimals with the trailing zeros cut: 12.5 → "12.500000" → "12.5";
    // -1e-9 → "-0.000000" → "-0", which is written as "0".
    QString s = QString::number(v, 'f', 6);
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

double leadingNumber(const QString &text)
{
    int i = 0;
    const int n = text.size();
    // Only spaces are skipped; a leading tab makes the result 0.
    while (i < n && text.at(i) == QLatin1Char(' '))
        ++i;
    const int start = i;
    if (i < n && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        ++i;
    bool digits = false;
    // The unicode() < 128 test keeps non-ASCII digits, which isDigit accepts, out of the number.
    while (i < n && text.at(i).isDigit() && text.at(i).unicode() < 128)
        ++i, digits = true;
    if (i < n && text.at(i) == QLatin1Char('.')) {
        ++i;
        while (i < n && text.at(i).isDigit() && text.at(i).unicode() < 128)
            ++i, digits = true;
    }
    // A sign or "." with no digits gives 0; " -12.5x" gives -12.5 and "abc" gives 0.
    if (!digits)
        return 0;
    bool ok = false;
    const double v = text.mid(start, i - start).toDouble(&ok);
    return ok ? v : 0;
}

QString buildPayload(const Card &c)
{
    const QLatin1Char sc(';');
    // The two styles share one field with no ";" between them, and so do bold and italic;
    // parsePayload reads each of them by character position. QString::number writes system colours
    // negative.
    return QLatin1String(":(") + c.picture + QLatin1Char(')') + formatNumber(c.fontSize) + sc
        + QString::number(c.textColour) + sc + QString::number(c.backColour) + sc
        + QString::number(c.backStyle) + QString::number(c.borderStyle) + sc
        + formatNumber(c.top) + sc + formatNumber(c.left) + sc + formatNumber(c.height) + sc
        + formatNumber(c.width) + sc + c.fontName + sc + digit(c.bold) + digit(c.italic) + sc
        + withCrLf(c.text);
}

QString readErrorText(ReadError e)
{
    switch (e) {
    case ReadError::NotACard: return QStringLiteral("这不是贺卡文件!");
    case ReadError::TooShort: return QStringLiteral("文件错误!");
    case ReadError::Unreadable: return QStringLiteral("文件错误.........！");
    case ReadError::None: break;
    }
    return QString();
}

QString missingPictureText(const QString &programFolder, const QString &picturePath)
{
    return QStringLiteral("找不到文件“") + programFolder + QStringLiteral("    ") + picturePath
        + QStringLiteral("，你的系统文件丢失，或对方使用自已的底图.请对方传送此文件并放在相应的位置.");
}

ReadError parsePayload(const QString &payload, Card *card)
{
    // The fields are all on the first line; the text starts after them and
    // runs on over the further lines.
    int eol = payload.indexOf(QLatin1Char('\n'));
    // The head ends at whichever of LF or CR comes first. rest keeps that break, so the text's
    // line breaks survive.
    const int cr = payload.indexOf(QLatin1Char('\r'));
    if (eol < 0 || (cr >= 0 && cr < eol))
        eol = cr;
    const QString head = eol < 0 ? payload : payload.left(eol);
    const QString rest = eol < 0 ? QString() : payload.mid(eol);
    if (!head.startsWith(QLatin1String(":(")))
        return ReadError::Unreadable;
    // The picture ends at the first ")" after ":(", so any later ")" belongs to the text.
    const int close = head.indexOf(QLatin1Char(')'), 2);
    if (close < 0)
        return ReadError::Unreadable;
    Card c;
    c.picture = head.mid(2, close - 2);
    int pos = close + 1;
    // f[5] holds the two style digits and f[12] holds bold and italic; indices 0, 1 and 6 stay
    // empty.
    QString f[13];  // fields 2 .. 13 at index 2 .. 12 (5/6 and 12/13 share one cut)
    if (!nextField(head, &pos, &f[2]) || !nextField(head, &pos, &f[3]) || !nextField(head, &pos, &f[4])
        || !nextField(head, &pos, &f[5]))
        return ReadError::Unreadable;
    for (int i = 7; i <= 11; ++i)
        if (!nextField(head, &pos, &f[i]))
            return ReadError::Unreadable;
    if (!nextField(head, &pos, &f[12]))
        return ReadError::Unreadable;
    const QString styles = f[5], fontStyles = f[12];

    c.fontSize = leadingNumber(f[2]);
    const double fg = leadingNumber(f[3]), bg = leadingNumber(f[4]);
    const double backStyle = leadingNumber(styles.left(1)), border = leadingNumber(styles.mid(1, 1));
    c.top = leadingNumber(f[7]);
    c.left = leadingNumber(f[8]);
    c.height = leadingNumber(f[9]);
    c.width = leadingNumber(f[10]);
    c.fontName = f[11];
    c.bold = leadingNumber(fontStyles.left(1)) != 0;
    c.italic = leadingNumber(fontStyles.mid(1, 1)) != 0;
    // The text is whatever follows the last field's ";", plus rest, so any ";" or ")" in it are
    // kept.
    c.text = head.mid(pos) + rest;

    // Every check runs before *card is written, so a failed parse leaves the caller's card
    // unchanged; e.g. a style field "20" gives backStyle 2 and fails.
    if (!(c.fontSize > 0 && c.fontSize <= 2048) || !colourAcceptable(fg) || !colourAcceptable(bg)
        || (backStyle != 0 && backStyle != 1) || (border != 0 && border != 1)
        || !twipsAcceptable(c.top, false) || !twipsAcceptable(c.left, false)
        || !twipsAcceptable(c.height, true) || !twipsAcceptable(c.width, true))
        return ReadError::Unreadable;
    // The value goes through qint64 so that a negative system colour such as -2147483643 keeps its
    // value.
    c.textColour = qint32(qint64(fg));
    c.backColour = qint32(qint64(bg));
    c.backStyle = int(backStyle);
    c.borderStyle = int(border);
    *card = c;
    return ReadError::None;
}

QByteArray cardFileBytes(const QString &senderName, const QString &payload)
{
    QString name = senderName;
    name.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return toGbk(kFileHead + QLatin1String("\r\n") + name + QLatin1String("\r\n") + payload
                 + QLatin1String("\r\n"));
}

CardFile parseCardFile(const QByteArray &bytes)
{
    CardFile out;
    const QStringList lines = readLines(fromGbk(bytes));
    if (lines.isEmpty()) {
        out.error = ReadError::Unreadable;
        return out;
    }
    if (lines.first() != kFileHead) {
        out.error = ReadError::NotACard;
        return out;
    }
    // A card file needs at least the head line, the name and one payload line.
    if (lines.size() < 3) {
        out.error = ReadError::TooShort;
        return out;
    }
    out.senderName = lines.at(1);
    // The lines from the third on are joined again with CR LF, so a text that runs over several
    // lines comes back with CR LF breaks.
    out.error = parsePayload(lines.mid(2).join(QLatin1String("\r\n")), &out.card);
    return out;
}

CardFile readCardFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxCardFileBytes) {
        CardFile out;
        out.error = ReadError::Unreadable;
        return out;
    }
    return parseCardFile(f.readAll());
}

} // namespace qv::cards
