#pragma once
// The client's long-lived service objects: the shared sockets Wskz1 (log-in,
// station list, status report, connectivity wait) and WckBusy (exit report,
// busy replies), the chat engine and both file transfers.
//
// The program owns one for the whole run (runClient makes it before any
// window). Each object is made on its first use, on the session's identity
// and slot table, and is given the objects it works with (the engine gets
// WckBusy, the transfers get the engine). Nothing is torn down one by one:
// the process ends through endProcess.
#include "platform/socket.h"

#include <memory>

namespace qv {

class ChatEngine;
class PeerTransfer;
class ServiceTransfer;
struct ClientSession;

class ClientServices {
public:
    explicit ClientServices(ClientSession &session);
    ~ClientServices();
    ClientServices(const ClientServices &) = delete;
    ClientServices &operator=(const ClientServices &) = delete;

    QvSocket &wskz1();
    QvSocket &wckBusy();
    ChatEngine &chatEngine();
    PeerTransfer &peerTransfer();
    ServiceTransfer &serviceTransfer();

private:
    ClientSession &m_session;
    // Destroyed in reverse order: the users before what they use.
    std::unique_ptr<QvSocket> m_wskz1;
    std::unique_ptr<QvSocket> m_wckBusy;
    std::unique_ptr<ChatEngine> m_engine;
    std::unique_ptr<PeerTransfer> m_peerTransfer;
    std::unique_ptr<ServiceTransfer> m_serviceTransfer;
};

// The services of the running client: the ones the program made and set, or
// (a test without the program) ones made on first use on the process's
// session and kept to the end.
ClientServices &clientServices();
void setClientServices(ClientServices *services);

} // namespace qv
