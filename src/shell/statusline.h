#pragma once
// The main window's status line during a transfer. A transfer sets a new
// progress text for every block, thousands of times a second on a fast
// link; setting and painting each would cost more than moving the block.
// While one progress text (beginning with the busy mark ">") follows another
// faster than the interval, the label takes the newest at most once per
// interval; statusTextOf() gives that newest text at once. Any other text
// (the end of a transfer, a cleared line) goes to the label at once and
// drops a progress text that was waiting. Every progress text keeps the
// busy mark, so whoever reads the label meanwhile sees a transfer running.
class QLabel;
class QString;

namespace qv::ui {

inline constexpr int kStatusRepaintMs = 100;

void setStatusText(QLabel *label, const QString &text);
// The label's text as the last setStatusText left it (a progress text may
// still wait for the label).
QString statusTextOf(const QLabel *label);

} // namespace qv::ui
