#pragma once
// The files shipped in an installation folder that the program does not
// write itself: pictures drawn here (card backgrounds, icons, the background
// window's shape and indicator, splash, speech bubble, window icon), the
// help and law texts and the local pages.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace qv::assets {

struct File {
    QString path;    // relative, "/" separated
    QByteArray data;
};
struct CatalogRow {
    QString laixin;  // category
    QString nameF;   // picture path as stored ("pic\\ka\\ka01.bmp")
    QString sayT;    // default saying (icons only)
};

// Every shipped picture; fills the card catalogue (kadata) and the icon
// catalogue (picdata) rows, in table order.
QList<File> pictures(QList<CatalogRow> *cards, QList<CatalogRow> *icons);
// The lines of a shipped help or law text (shipped::kHelp2Text, ...).
QStringList shippedText(const QString &name);
// Help texts (GBK, CRLF) and the local pages.
QList<File> texts();
// GBK text with CRLF line ends from lines.
QByteArray gbkLines(const QStringList &lines);

} // namespace qv::assets
