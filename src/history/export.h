#pragma once
// One conversation as the text file 保存谈话 writes: the lines newest first,
// each followed by CR LF, one CR LF more at the end, in GBK.
#include "history/store.h"

namespace qv::history {

QByteArray conversationFile(const QList<Line> &oldestFirst);
// Writes it to "savet\" + partner account + "_history.TXT" of the
// installation folder; returns the message to show (the one 保存谈话 shows),
// or "没有要存的内容".
QString exportConversation(const QString &partnerAccount, const QList<Line> &oldestFirst);

} // namespace qv::history
