#pragma once
// Text helpers the system uses everywhere: the blanks-only trim, the
// sequential line reader and the comma item reader of the old file input.
#include <QString>
#include <QStringList>

namespace qv {

// Removes U+0020 blanks only (CR, LF and TAB stay).
QString trimBlanks(const QString &s);
QString trimLeftBlanks(const QString &s);
QString trimRightBlanks(const QString &s);

// Left(s, n) / Mid(s, start1, n) with the old 1-based, clamping semantics.
QString leftOf(const QString &s, int n);
QString midOf(const QString &s, int start1, int n = -1);
QString rightOf(const QString &s, int n);

// Splits text into lines ending in CR LF or LF; a final line without a line
// end is kept, a final empty line after the last line end is not.
QStringList readLines(const QString &text);

// Item reader of the old "Input #" statement: an item is the text of a line
// up to a comma or the line's end, leading blanks removed; a quoted item runs
// to its closing quote. Empty items are returned as empty strings.
class ItemReader {
public:
    explicit ItemReader(const QString &text);
    bool atEnd() const;
    QString next();           // next item, empty ones included
    QString nextNonEmpty();   // skips empty items; empty at the end
private:
    QString m_text;
    int m_pos = 0;
};

// True when s is 1..max characters from 0-9 and A-Z.
bool isAccountText(const QString &s, int minLen = 5, int maxLen = 5);

} // namespace qv
