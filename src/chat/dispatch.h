#pragma once
// Helpers of the message dispatch that other parts share.
#include <QString>

namespace qv {

// The account lock on the local profile table: deletes the account's SYSUSE
// row (STRSYSU.LDA), if there is one.
void lockAccountRow(const QString &account);

// The own information page file: "XINXIDAT\" + account (no extension).
QString infoPageFileName(const QString &account);

} // namespace qv
