#pragma once
// Waits that let events run. They block in the event loop (no spinning):
// handlers of sockets, timers and windows run inside them, and a handler run
// inside a wait may itself wait.
#include <functional>

namespace qv {

// Returns after n seconds of wall-clock time.
void waitSeconds(double seconds);
// Waits until pred() is true or the time is up; returns pred()'s last value.
// pred is tested after every event that ran.
bool waitUntil(const std::function<bool()> &pred, double timeoutSeconds);

} // namespace qv
