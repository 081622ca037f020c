/*
 * Plain string helpers. Trimming strips only spaces, not tabs or other whitespace. The substring
 * helpers take 1-based starts and return empty text instead of failing on bad counts. readLines
 * splits on LF and drops a CR before it. ItemReader walks comma- or LF-separated items, some of
 * them quoted, keeping its position between calls.
 */
#include "platform/text.h"

namespace qv {

QString trimLeftBlanks(const QString &s)
{
    int i = 0;
    while (i < s.size() && s.at(i) == QLatin1Char(' '))
        ++i;
    return s.mid(i);
}

QString trimRightBlanks(const QString &s)
{
    int n = int(s.size());
    while (n > 0 && s.at(n - 1) == QLatin1Char(' '))
        --n;
    return s.left(n);
}

QString trimBlanks(const QString &s) { return trimRightBlanks(trimLeftBlanks(s)); }

QString leftOf(const QString &s, int n) { return n <= 0 ? QString() : s.left(n); }

// start1 is 1-based and is raised to 1 when lower. A start past the end gives empty text, and n <
// 0 takes the rest: midOf("abcdef", 2, 3) reads mid(1, 3), which is "bcd".
QString midOf(const QString &s, int start1, int n)
{
    if (start1 < 1)
        start1 = 1;
    if (start1 > s.size())
        return QString();
    return n < 0 ? s.mid(start1 - 1) : s.mid(start1 - 1, n);
}

QString rightOf(const QString &s, int n) { return n <= 0 ? QString() : s.right(n); }

// A final LF adds no empty line, because the loop stops once start reaches the size: "a\r\nb\n"
// gives ["a", "b"]. Empty text gives an empty list, while blank lines in the middle are kept.
QStringList readLines(const QString &text)
{
    QStringList out;
    int start = 0;
    while (start < text.size()) {
        int lf = int(text.indexOf(QLatin1Char('\n'), start));
        if (lf < 0) {
            out << text.mid(start);
            break;
        }
        int end = lf;
        if (end > start && text.at(end - 1) == QLatin1Char('\r'))
            --end;
        out << text.mid(start, end - start);
        start = lf + 1;
    }
    return out;
}

ItemReader::ItemReader(const QString &text) : m_text(text) {}

bool ItemReader::atEnd() const { return m_pos >= m_text.size(); }

// A quoted item ends at the next quote, or at the end of the text when there is none. Text after
// that quote, up to the delimiter, is dropped, so ` "a,b"x,c` yields "a,b" and then "c". Unquoted
// items keep their trailing spaces.
QString ItemReader::next()
{
    const int n = int(m_text.size());
    while (m_pos < n && m_text.at(m_pos) == QLatin1Char(' '))
        ++m_pos;
    QString item;
    if (m_pos < n && m_text.at(m_pos) == QLatin1Char('"')) {
        int close = int(m_text.indexOf(QLatin1Char('"'), m_pos + 1));
        if (close < 0)
            close = n;
        item = m_text.mid(m_pos + 1, close - m_pos - 1);
        m_pos = close + 1;
        // skip to the delimiter
        while (m_pos < n && m_text.at(m_pos) != QLatin1Char(',') && m_text.at(m_pos) != QLatin1Char('\n'))
            ++m_pos;
    } else {
        int start = m_pos;
        while (m_pos < n && m_text.at(m_pos) != QLatin1Char(',') && m_text.at(m_pos) != QLatin1Char('\n'))
            ++m_pos;
        item = m_text.mid(start, m_pos - start);
        if (item.endsWith(QLatin1Char('\r')))
            item.chop(1);
    }
    if (m_pos < n)
        ++m_pos; // the comma or the LF
    return item;
}

QString ItemReader::nextNonEmpty()
{
    while (!atEnd()) {
        QString item = next();
        if (!item.isEmpty())
            return item;
    }
    return QString();
}

// Only ASCII digits and uppercase letters pass, so lowercase fails.
bool isAccountText(const QString &s, int minLen, int maxLen)
{
    if (s.size() < minLen || s.size() > maxLen)
        return false;
    for (QChar c : s) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z')))
            return false;
    }
    return true;
}

} // namespace qv
