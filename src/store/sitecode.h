#pragma once
// The site access code: six single bytes of the raw file zhfpp.lda, read at
// fixed byte offsets (0-based, settings().siteCodePositions) in ascending
// order, each byte taken as the character with that code.
#include <QByteArray>
#include <QList>
#include <QString>

namespace qv {

// Empty when the file cannot be read or is too short.
QString siteCodeFromFile(const QString &path, const QList<int> &positions);
// Same, for zhfpp.lda of the installation folder and the settings' positions.
QString siteCodeFromInstallation();

// Builds the file's bytes: filler with the code's characters at the
// positions (ascending). Empty when the code does not fit (not six Latin-1
// characters, or bad positions).
QByteArray makeSiteCodeFile(const QString &code, const QList<int> &positions);

} // namespace qv
