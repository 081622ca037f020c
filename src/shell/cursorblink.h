#pragma once
// The text cursor stops blinking after a spell without input, as desktop
// toolkits do: it then stays shown, and blinks again at the next key press,
// click or change of focus. A blinking cursor repaints its control twice a
// second for as long as the program runs; an idle client should not.

class QObject;

namespace qv::ui {

// Installs the rule on the application; quietMs is the spell.
void installCursorBlinkTimeout(int quietMs = 10000);

} // namespace qv::ui
