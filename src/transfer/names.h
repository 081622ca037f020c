#pragma once
// Names and paths of file transfers: the offered name reduced to a plain
// base name, the target path in a chosen folder, the list pattern and the
// resume marker beside a target.
#include <QString>

namespace qv {

// Suffix of the resume marker: target path + ".！F" (a full-width "！").
QString resumeMarkerSuffix();
QString resumeMarkerPath(const QString &target);

// A peer's or a user's file name reduced to a plain base name: the part
// after the last "\", "/" or ":", with control characters removed and
// surrounding blanks trimmed. "." and ".." (and names made only of dots)
// give an empty name: nothing that names another folder remains.
QString plainFileName(const QString &name);

// The folder with a separator added when it has none, followed by the name.
QString pathInFolder(const QString &folder, const QString &name);

// A list pattern of the name box as a file filter: "*.*" matches every
// file, also one without a dot; an empty pattern matches everything too.
QString listFilter(const QString &pattern);

} // namespace qv
