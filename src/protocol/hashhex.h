#pragma once
// Hash-hex text: the way home sites send Chinese names and places. Each
// double-byte GBK character is written as "#" + two hexadecimal digits of its
// lead byte + "#" + two digits of its trail byte; single-byte characters
// stand as they are.
#include <QString>

namespace qv {

// Scans left to right. At a "#" the two characters after it are the lead
// byte and the two characters starting four places after it the trail byte
// (the character between them is not examined); the pair is decoded from GBK
// and scanning resumes six places after the "#". A "#" followed by fewer
// than five characters, or by digits that are not hexadecimal, is copied
// literally and scanning goes on with the next character.
QString decodeHashHex(const QString &text);

// The reverse, for servers: every double-byte character becomes its six
// characters of hash-hex text (upper-case digits). Single-byte characters
// stay, except "#" (which cannot stand for itself in hash-hex text): it is
// written as the full-width "＃". A character GBK cannot hold becomes "?".
QString encodeHashHex(const QString &text);

} // namespace qv
