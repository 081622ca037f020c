/*
 * Converts between ordinary text and hash-hex, where each double-byte GBK character is spelled as
 * "#" and two hex digits, twice. decodeHashHex reads digit pairs through hexByte and turns each
 * byte pair into text with fromGbk. encodeHashHex goes the other way through toGbk, writing
 * upper-case digits.
 */
#include "protocol/hashhex.h"

#include "platform/gbk.h"

namespace qv {

static int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    // Any other character, a blank included, gives -1, and the caller then copies the "#"
    // literally.
    return -1;
}

static int hexByte(QChar hi, QChar lo)
{
    const int h = hexValue(hi);
    const int l = hexValue(lo);
    if (h < 0 || l < 0)
        return -1;
    // For "B0" this is 11 * 16 + 0 = 176.
    return h * 16 + l;
}

QString decodeHashHex(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        // Indices i + 1 to i + 5 must all exist, that is i + 5 <= n - 1; a trailing "#B0#A" is
        // copied as written.
        if (c != u'#' || i + 5 >= n) {
            // Not a "#", or a "#" without five characters after it.
            out += c;
            ++i;
            continue;
        }
        const int lead = hexByte(text.at(i + 1), text.at(i + 2));
        const int trail = hexByte(text.at(i + 4), text.at(i + 5));
        if (lead < 0 || trail < 0) {
            out += c;
            ++i;
            continue;
        }
        QByteArray pair;
        pair.append(char(lead));
        pair.append(char(trail));
        out += fromGbk(pair);
        // Six characters are consumed: the "#", two digits, the unexamined separator and two more
        // digits.
        i += 6;
    }
    return out;
}

QString encodeHashHex(const QString &text)
{
    static const char digits[] = "0123456789ABCDEF";
    const QByteArray bytes = toGbk(text);
    QString out;
    out.reserve(bytes.size() * 3);
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes.at(i));
        // GBK lead bytes are 0x81-0xFE; 0x80 and 0xFF stand alone (a
        // single-byte character hash-hex cannot carry: written as "?").
        if (b >= 0x81 && b <= 0xFE && i + 1 < n) {
            const auto t = static_cast<unsigned char>(bytes.at(i + 1));
            out += u'#';
            out += QLatin1Char(digits[b >> 4]);
            out += QLatin1Char(digits[b & 15]);
            out += u'#';
            out += QLatin1Char(digits[t >> 4]);
            out += QLatin1Char(digits[t & 15]);
            ++i;
        } else if (b == '#') {
            out += QStringLiteral("#A3#A3"); // full-width number sign
        } else if (b >= 0x80) {
            out += u'?';
        } else {
            out += QLatin1Char(char(b));
        }
    }
    return out;
}

} // namespace qv
