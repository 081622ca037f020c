#pragma once
// The information page: records of a title line ("标题…"), a type line
// ("信息类型…") and body lines, saved as GBK text with CR LF under
// "XINXIDAT\" + account; and the keyword matching of the board's search.
#include <QString>
#include <QStringList>

namespace qv {

// The tail every saved title line ends with, followed by the author's account.
inline constexpr char kAuthorTail[] = "<<<发布者帐号:";

struct PageSave {
    bool ok = false;
    QString message;      // the box to show
    QStringList lines;    // the page as it is saved (when ok)
};
// The page of an editor text as 发布本人信息 saves it: no "^", not blank;
// blank lines dropped; every title line's old author tail cut off and the
// account's appended; a title line's next line must be a type line.
PageSave buildPage(const QString &editorText, const QString &account);
// buildPage, then the page file rewritten whole: written beside it and
// renamed over it, so a refused or failed save leaves the old page as it was.
PageSave savePage(const QString &editorText, const QString &account);

// The page file's name under the installation ("XINXIDAT\" + account, no
// extension) and its path.
QString infoPageFileName(const QString &account);
QString pageFilePath(const QString &account);
// The own page's lines as they are given to a peer that asks; a missing
// page file is first written with "没有信息!". Empty for an account that is
// no account text.
QStringList pageForPeers(const QString &account);
// Lines of a GBK text file (CR LF or LF); empty when it cannot be read.
QStringList readTextFileLines(const QString &path);
// The lines, each followed by CR LF.
QString joinLines(const QStringList &lines);

// The keyword box's text split at runs of blanks.
QStringList searchKeywords(const QString &boxText);
// The records of a page: a title line starts a record, lines before the
// first title form one of their own; each record's lines end with CR LF.
QStringList pageRecords(const QStringList &lines);
// The records holding every keyword (all records with no keywords), each
// followed by an empty line except the page's last record.
QString matchingRecords(const QStringList &lines, const QStringList &keywords);
// Adds text to a results file (a new one when `fresh`). false on a write
// error.
bool appendResults(const QString &path, const QString &text, bool fresh);

} // namespace qv
