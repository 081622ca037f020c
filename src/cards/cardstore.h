#pragma once
// The card store: the folder "kdat1" of the program folder, where every card
// that arrives is written as 001.ka .. 500.ka, and the card queue of the
// cards not yet viewed (full paths, each followed by LF, oldest first).
#include <QString>

namespace qv::cards {

inline constexpr int kCardNames = 500;

// The program folder's "kdat1".
QString cardFolder();

struct FreeName {
    QString path;           // full path of the card file to write
    bool replacing = false; // all 500 names exist: "500.ka" is replaced
};
// The first of 001.ka .. 500.ka in the folder that does not exist, or
// "500.ka" when all do.
FreeName nextFreeName(const QString &folder);
// "文件太多了，将替换“文件名=500” 的文件"
QString tooManyCardsText();

// Stores an arriving card: the next free name in the card folder (the
// too-many message is shown, once at a time, when 500.ka is replaced), the
// card file written with the sender's name and the payload. Returns the
// card file's full path, or an empty text when the file could not be
// written whole (nothing is left under its name then). The folder is made
// when it is missing.
QString storeArrivingCard(const QString &senderName, const QString &payload);
// The line shown for a card that arrived but could not be stored.
QString cardNotStoredText();

// Card queue text.
// Appends the path and an LF.
QString enqueue(const QString &queue, const QString &path);
// Takes the first path off the queue (up to its LF); empty when none.
QString takeFirst(QString *queue);

} // namespace qv::cards
