#pragma once
// The main window's status line. A transfer sets a new progress text for
// every block, thousands of times a second on a fast
// link; painting each would cost more than moving the block. The label's
// text is always the latest (whoever reads it sees the current status and
// its busy mark), but while texts come faster than the repaint interval the
// label is repainted at most once per interval, with the text of that
// moment.
class QLabel;
class QString;

namespace qv::ui {

inline constexpr int kStatusRepaintMs = 100;

void setStatusText(QLabel *label, const QString &text);

} // namespace qv::ui
