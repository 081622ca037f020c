#pragma once
// What the core asks of the screen besides message boxes: the connecting
// window Form3, the main window's status line, enabled state and log label
// (the port mainStatus, used by the reporting rule and every area), the
// exit report and the log-in window's identity lists.
//
// The services own one (ClientServices::ui()); the windows set its parts
// when they load, as the system's forms did. The core reaches it through
// what it is given: the services, the session (ClientSession::ui) or the
// chat engine (ChatEngine::ui()). Every part may be empty: then nothing
// shows, and a report goes to a box.
#include "client/connecting.h"
#include "client/eventlog.h"
#include "client/mainstatus.h"

#include <QString>
#include <functional>

namespace qv {

struct ClientUi {
    ConnectingHooks connecting;   // Form3 (the shell sets it)
    // The main window's status line, enabled state and log label (the main
    // window attaches at its load). What the screen shows, not a hook: it
    // is reached through a const ClientUi as well.
    mutable MainStatus mainStatus;
    // The exit report goes out on WckBusy's connect; the exit report's
    // installation sets it.
    std::function<void()> exitReportSender;
    // Fills the log-in window's lists with the entries read back from
    // LDSYS.DAT (the log-in window sets it).
    std::function<void(int entriesReadBack)> fillIdentityLists;
    // Replaces the end of the process (a test); empty: the process ends.
    std::function<void(int code)> endProcess;

    // The connecting window with its moving bar, shown before every network
    // wait and hidden on every way out of it.
    void showConnecting() const;
    void hideConnecting() const;

    // A logged event: the line goes to the log and Label6 turns red.
    void logEvent(const QString &text) const;
    // True while a long task runs: the status line begins with ">".
    bool statusBusy() const { return mainStatus.busy(); }
    // Shows the text in a box unless a long task runs with the main window
    // disabled; then the text goes to the log and Label6 turns red.
    void notifyOrLog(const QString &text) const;
    // Lighter form: the text goes into the status line when no long task
    // runs, into the log (Label6 red) otherwise.
    void notifyOrStatus(const QString &text) const;
    // Ends the client with the code: the process ends (qv::endProcess)
    // unless endProcess replaces it. Callers return after it.
    void end(int code) const;

    // The given hooks, or none when there are none (a core part made
    // without a client around it, as in a test).
    static const ClientUi &of(const ClientUi *ui);
};

} // namespace qv
