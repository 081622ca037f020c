/*
 * Parses a complete read-back reply into friend records and information-page lines, and gathers
 * arriving chunks until the end marker, the "***NOFILE" answer or the size bound arrives.
 */
#include "account/readback.h"

namespace qv {

ReadBackReply parseReadBack(const QString &reply)
{
    ReadBackReply out;
    QStringList lines = reply.split(QLatin1Char('\n'));
    // split always yields at least one part: for own LF x LF CR CR the parts are own, x and CR CR,
    // and the last one goes.
    lines.removeLast();            // the text after the last LF
    if (!lines.isEmpty())
        lines.removeFirst();       // the station's own first line
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.contains(QLatin1Char('^'))) {
            out.pageLines << line;
            continue;
        }
        QStringList f = line.mid(6).split(QLatin1Char('^'));
        if (line.size() < 6 || f.size() < 7) {
            ++out.unreadable;
            continue;
        }
        // Parts from the seventh on are joined back with "^", so a postal address that holds "^"
        // stays one field.
        const QString address = QStringList(f.mid(6)).join(QLatin1Char('^'));
        f = f.mid(0, 6);
        f << address;
        out.friends.append({line.left(5), f});
    }
    return out;
}

ReadBackCollector::State ReadBackCollector::push(const QString &chunk)
{
    if (m_text.isEmpty() && chunk == QLatin1String("***NOFILE"))
        return State::NoFile;
    if (m_text.size() + chunk.size() > m_maxChars) {
        m_text.clear();
        return State::TooLong;
    }
    m_text += chunk;
    return m_text.endsWith(QLatin1String("\n\r\r")) ? State::Complete : State::Waiting;
}

QString ReadBackCollector::take()
{
    QString t = m_text;
    m_text.clear();
    return t;
}

} // namespace qv
