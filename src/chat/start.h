#pragma once
// Starting a chat and sending lines: the expressions of the main window's
// expression box. The actions themselves are ChatEngine::startChat and
// ChatEngine::sendLine (engine.h).
#include <QString>
#include <QStringList>

namespace qv {

// The expression box's starting text, and the text it returns to after a
// line was sent: "平静的说".
QString defaultExpression();
// The expression box's list, in order. Some entries end in full-width
// spaces (U+3000); they belong to the entries and are sent with them.
QStringList expressionList();

} // namespace qv
