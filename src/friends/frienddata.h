#pragma once
// The friend-data text that carries a friends list from one machine to
// another (file, mail, game station), and reading it back.
//
//   "[QLVRA-DATA_F-S" CR LF
//   zh^YHM^NL^XCW^DH^LX^LP^DZ CR LF      one line per friend of the owner
//   "[QLVRA-DATA_F-END" CR LF
//
// A value never spoils its line: line breaks inside a value become blanks
// and an ASCII "^" becomes the full-width "＾" before the fields are joined.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace qv {

inline constexpr QLatin1String kFriendDataStart("[QLVRA-DATA_F-S");
inline constexpr QLatin1String kFriendDataEnd("[QLVRA-DATA_F-END");

// One friend, in the order of a friend line.
struct FriendFields {
    QString zh, yhm, nl, xcw, dh, lx, lp, dz;
    bool operator==(const FriendFields &) const = default;
};

// A field as it goes into a friend line: trimmed, CR/LF as blanks, "^" as
// the full-width "＾".
QString friendLineField(const QString &value);
// zh^YHM^NL^XCW^DH^LX^LP^DZ, without a line end.
QString friendLine(const FriendFields &f);
// The whole text: first line, the friend lines, last line, each + CR LF.
QString friendDataText(const QList<FriendFields> &friends);

// The import window's starting text: the format with full-width carets in
// its description line, so it holds no friend line.
QString importTemplate();

// Reads a friend-data text. nullopt when its first item is not exactly the
// start line ("格式不正确。"). The first item is read the old item way (up to
// a comma or the line end, leading blanks skipped, quotes removed); friend
// lines are whole lines (CR LF or LF) with an ASCII "^" at the second
// character or later: account before the first "^", then name, age, form of
// address, telephone, e-mail, post code, and the rest of the line after the
// seventh "^" as the address. Missing fields at the end are empty.
std::optional<QList<FriendFields>> parseFriendData(const QString &text);

} // namespace qv
