#pragma once
// What the shell, the windows and the flows they run use of the client's
// long-lived service objects: the shared sockets, the chat engine, both file
// transfers, the data channel, the status report, the libcurl driver, the
// page views' network access, the session and what the core asks of the
// screen; and the start-up and exit sequences on them.
//
// The composition makes the objects (ClientServices, start/services.h) and
// is the one implementation. The windows see only this port, so that an
// area's windows never include the composition, which includes the area.
#include "client/clientui.h"

#include <functional>

class QNetworkAccessManager;

namespace qv {

class ChatEngine;
class CurlMulti;
class DataChannel;
class QvSocket;
class StatusReport;
class PeerTransfer;
class ServiceTransfer;
struct ClientSession;

// What the start-up sequence asks of the windows at its steps.
struct StartupHooks {
    std::function<void()> showWelcomeAndSplash;      // welcome page, splash
    std::function<void()> prepareLoginWindow;        // centre, gateway list disabled
    std::function<void()> showBackgroundWindow;      // shouf1 (its load runs now)
    std::function<void(int)> fillIdentityLists;      // entries read back from LDSYS.DAT
};

class Services {
public:
    virtual QvSocket &statusReportSocket() = 0;   // Wskz1
    virtual QvSocket &exitReportSocket() = 0;     // WckBusy
    virtual ChatEngine &chatEngine() = 0;
    virtual PeerTransfer &peerTransfer() = 0;
    virtual ServiceTransfer &serviceTransfer() = 0;
    virtual DataChannel &dataChannel() = 0;
    virtual StatusReport &statusReport() = 0;
    virtual CurlMulti &curlMulti() = 0;
    virtual QNetworkAccessManager &network() = 0;
    virtual ClientSession &session() = 0;
    virtual ClientUi &ui() = 0;

    // The start-up sequence (the load of the log-in window): -1 when the
    // log-in window may show, otherwise the exit code.
    virtual int startUp(const StartupHooks &hooks) = 0;
    // The exit sequence (退出 of the main window): false when the exit
    // report's socket was still in use and the user presses again.
    virtual bool exitClient() = 0;

protected:
    Services() = default;
    ~Services() = default;
};

} // namespace qv
