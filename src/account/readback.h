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

// Collects the decoded chunks of one read-back until the reply is complete.
class ReadBackCollector {
public:
    enum class State { Waiting, NoFile, Complete };
    // One chunk as it arrived. NoFile: the station holds nothing for the
    // owner. Complete: take() gives the whole reply.
    State push(const QString &chunk);
    QString take();
    void clear() { m_text.clear(); }

private:
    QString m_text;
};

} // namespace qv
