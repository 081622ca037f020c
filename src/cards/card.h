#pragma once
// Greeting cards: the card payload that a card message carries, and the card
// file "*.ka" that stores it.
//
// Payload (the text after the "_" of the sender's display name):
//   ":(" picture ")" size ";" fg ";" bg ";" backStyle borderStyle ";" top ";"
//   left ";" height ";" width ";" font ";" bold italic ";" text
// Colours are 32-bit values 0x00BBGGRR written in decimal; system colours
// have the top bit set and are written negative. Positions and sizes are
// twips and may carry a fraction. The text may hold anything, line breaks
// (CR LF), ";", "(" and ")" included; the picture path holds no ")" and the
// font name no ";".
//
// Card file (GBK, lines ended by CR LF): "KA***", the sender's display name,
// then the payload, whose text runs on over as many lines as it has breaks.
#include <QByteArray>
#include <QString>
#include <optional>

namespace qv::cards {

// System colours as written in a payload: window background and window text.
inline constexpr qint32 kSysWindowBack = qint32(0x80000005u);  // -2147483643
inline constexpr qint32 kSysWindowText = qint32(0x80000008u);  // -2147483640

struct Card {
    QString picture;              // path relative to the program folder, "\" separated
    double fontSize = 12;         // points
    qint32 textColour = 0x0000FF; // red
    qint32 backColour = kSysWindowBack;
    int backStyle = 0;            // 1 opaque, 0 transparent
    int borderStyle = 0;          // 1 a border ("有3D"), 0 none
    double top = 0;               // twips from the picture's top
    double left = 0;              // twips from the picture's left
    double height = 1335;
    double width = 2295;
    QString fontName = QStringLiteral("楷体_GB2312");
    bool bold = true;
    bool italic = false;
    QString text;                 // CR LF line breaks

    bool operator==(const Card &o) const = default;
};

// A number as the payload writes it: no blanks, "." as decimal point, "-"
// for negatives, no exponent; whole numbers without a fraction.
QString formatNumber(double v);
// The old Val(): leading blanks, a sign, digits and a fraction; anything
// that is no number counts as 0.
double leadingNumber(const QString &text);

// ":(" ... text. Line breaks in the text are written CR LF.
QString buildPayload(const Card &card);

enum class ReadError {
    None,
    NotACard,     // "这不是贺卡文件!"
    TooShort,     // "文件错误!"
    Unreadable,   // "文件错误.........！"
};
// The texts of the failures (Unreadable also covers a picture that cannot be
// loaded and a field the card text box does not accept).
QString readErrorText(ReadError e);
// "找不到文件“" + folder + four blanks + path + "，你的系统文件丢失，..."
QString missingPictureText(const QString &programFolder, const QString &picturePath);

// Splits a payload into the card. Unreadable when it does not begin with
// ":(", a field's ")" or ";" is missing, or a field is one the card text box
// does not accept: a font size not above 0 or above 2048, a colour that is
// neither an RGB value nor a system colour, a style other than 0 or 1, a
// position beyond a million twips or a negative size.
ReadError parsePayload(const QString &payload, Card *card);

// The bytes of a card file: "KA***", the name, the payload, CR LF after each
// line, GBK. Line breaks in the name are written as blanks so that the file
// keeps its layout.
QByteArray cardFileBytes(const QString &senderName, const QString &payload);

struct CardFile {
    ReadError error = ReadError::None;
    QString senderName;  // line 2 (not shown by the viewer)
    Card card;
};
// Reads the bytes of a card file.
CardFile parseCardFile(const QByteArray &bytes);
// Reads a card file from disk; a file that cannot be opened is Unreadable.
CardFile readCardFile(const QString &path);

} // namespace qv::cards
