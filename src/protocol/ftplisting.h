#pragma once
// Folder listings of the FTP client in the form the system reads: every
// entry's name followed by CR LF, sub-folders ending in "/", and an empty
// line at the end; no entries give an empty text.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qv {

struct FtpEntry {
    QString name;
    bool folder = false;
    QByteArray bytes;   // the name as the server wrote it
};

// Entries of a raw listing answer, in the shapes servers give:
// - Unix-style LIST lines ("drwxr-xr-x 2 u g 0 Dec 13 18:00 name", links
//   without their " -> target");
// - DOS/IIS-style LIST lines ("12-13-26 06:37PM <DIR> name");
// - MLSD lines ("type=file;size=3;modify=...; name");
// - bare names, one per line, sub-folders ending in "/", an empty line at
//   the end (the home sites' servers): a listing none of whose lines is in
//   another shape is read this way, up to its first empty line.
// "total" lines, "." and "..", and lines in no shape are left out. Names are
// UTF-8, or GBK when not valid UTF-8.
QList<FtpEntry> parseFtpList(const QByteArray &raw);
// The listing text of those entries.
QString ftpListingText(const QList<FtpEntry> &entries);
// The file names of a listing text: its lines up to the first empty one,
// without those ending in "/".
QStringList ftpListingFiles(const QString &listing);

} // namespace qv
