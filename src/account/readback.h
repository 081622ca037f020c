#pragma once
// The friend data a game station sends back (从站点读出): text lines
// separated by LF, ending with LF CR CR, or the single answer "***NOFILE".
//
// Lines are split at LF and one trailing CR is taken off each; the first line
// is the station's own and is skipped; the text after the last LF is ignored.
// A line holding "^" is a friend record: characters 1-5 the friend's account,
// character 6 a separator, then name, age, form of address, telephone,
// e-mail, post code and, up to the line's end, the postal address, split at
// "^". Every other line is a line of the owner's information page.
#include <QList>
#include <QString>
#include <QStringList>

namespace qv {

struct ReadBackFriend {
    QString account;       // as sent, up to five characters
    QStringList fields;    // YHM NL XCW DH LX LP DZ: always seven
};

struct ReadBackReply {
    QList<ReadBackFriend> friends;
    QStringList pageLines;
    int unreadable = 0;    // friend records too short to hold seven fields
};

ReadBackReply parseReadBack(const QString &reply);

// The most text a read-back may hold. A real reply (a friends list and an
// information page) is a few hundred kilobytes at most; a station that never
// sends the end marker must not make the collected text grow without end.
inline constexpr qsizetype kReadBackMaxChars = 8 * 1024 * 1024;

// Collects the decoded chunks of one read-back until the reply is complete.
class ReadBackCollector {
public:
    explicit ReadBackCollector(qsizetype maxChars = kReadBackMaxChars) : m_maxChars(maxChars) {}

    enum class State { Waiting, NoFile, Complete, TooLong };
    // One chunk as it arrived. NoFile: the station holds nothing for the
    // owner. Complete: take() gives the whole reply. TooLong: the text
    // would pass the bound without the end marker; what was collected is
    // dropped and the read has failed.
    State push(const QString &chunk);
    QString take();
    void clear() { m_text.clear(); }

private:
    qsizetype m_maxChars;
    QString m_text;
};

} // namespace qv
