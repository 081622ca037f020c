/*
 * Builds and reads the slot icon string, a picture path and a saying joined by the first ")".
 * iconToShow strips a leading ":(", splits the rest at that ")" and resolves the picture through
 * picturePath.
 */
#include "cards/icons.h"

#include "cards/pictures.h"

namespace qv::cards {

QString sentIconTag(const QString &picture, const QString &saying) { return picture + QLatin1Char(')') + saying; }

IconToShow iconToShow(QString *tag)
{
    IconToShow out;
    if (tag->isEmpty()) {
        out.message = QStringLiteral("没有数据!");
        return out;
    }
    if (tag->startsWith(QLatin1String(":(")))
        tag->remove(0, 2);
    const int close = tag->indexOf(QLatin1Char(')'));
    // With no ")" the whole tag is the picture and the saying is empty; "pic\a.bmp)hi" gives
    // picture "pic\a.bmp" and saying "hi".
    out.picture = close < 0 ? *tag : tag->left(close);
    out.saying = close < 0 ? QString() : tag->mid(close + 1);
    out.file = picturePath(out.picture);
    if (out.file.isEmpty()) {
        out.result = IconToShow::Result::Missing;
        out.message = out.picture + QStringLiteral("图标文件没有找到。");
        return out;
    }
    out.result = IconToShow::Result::Show;
    return out;
}

} // namespace qv::cards
