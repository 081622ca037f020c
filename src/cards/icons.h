#pragma once
// Picture icons sent into a conversation. The slot icon (kept in the tag of
// the slot's chat box) is the picture path, ")" and the saying. An icon
// that arrived is first kept as the message's text from its ":(" (up to the
// addressee suffix); the ":(" is dropped the first time it is shown.
#include <QString>

namespace qv::cards {

// The slot icon of an icon just sent.
QString sentIconTag(const QString &picture, const QString &saying);

struct IconToShow {
    enum class Result { Show, NoData, Missing } result = Result::NoData;
    QString picture;   // relative path, up to the first ")"
    QString file;      // the confined full path (Show only)
    QString saying;    // after the first ")"
    QString message;   // "没有数据!" or path + "图标文件没有找到。"
};
// Reads the slot icon for 看图标: empty is NoData; a leading ":(" is dropped
// and stored back into *tag; a picture that is missing or not allowed (see
// pictures.h) is Missing.
IconToShow iconToShow(QString *tag);

} // namespace qv::cards
