#pragma once
// The client's long-lived service objects: the shared sockets Wskz1 (log-in,
// station list, status report, connectivity wait) and WckBusy (exit report,
// busy replies), the chat engine, both file transfers, the data channel
// WsckGAT2, the status report, the libcurl driver (FTP, mail) and the
// network access of the page views; and what the core asks of the screen
// (ClientUi: the connecting window, the reporting rule, the exit steps).
// The shell and the windows see them through the port client/services.h.
//
// The program owns one for the whole run (runClient makes it before any
// window). Each object is made on its first use, on the session's identity
// and slot table, and is given the objects it works with (the engine gets
// WckBusy, the transfers get the engine). Nothing is torn down one by one:
// the process ends through endProcess.
#include "platform/socket.h"
#include "client/clientui.h"
#include "client/services.h"

#include <memory>

class QNetworkAccessManager;

namespace qv {

class ChatEngine;
class CurlMulti;
class DataChannel;
class StatusReport;
class PeerTransfer;
class ServiceTransfer;
struct ClientSession;

class ClientServices final : public Services {
public:
    // On a session of its own, kept as long as the services live.
    ClientServices();
    explicit ClientServices(ClientSession &session);
    ~ClientServices();
    ClientServices(const ClientServices &) = delete;
    ClientServices &operator=(const ClientServices &) = delete;

    QvSocket &statusReportSocket() override;
    QvSocket &exitReportSocket() override;
    ChatEngine &chatEngine() override;
    PeerTransfer &peerTransfer() override;
    ServiceTransfer &serviceTransfer() override;
    DataChannel &dataChannel() override;
    StatusReport &statusReport() override;
    CurlMulti &curlMulti() override;
    QNetworkAccessManager &network() override;
    ClientSession &session() override { return m_session; }
    // What the core asks of the screen (set by the windows); the session
    // and the chat engine reach it too.
    ClientUi &ui() override { return m_ui; }
    int startUp(const StartupHooks &hooks) override;
    bool exitClient() override;

private:
    std::unique_ptr<ClientSession> m_ownSession;
    ClientSession &m_session;
    ClientUi m_ui;
    // Destroyed in reverse order: the users before what they use.
    std::unique_ptr<CurlMulti> m_curl;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<QvSocket> m_statusReportSocket;
    std::unique_ptr<QvSocket> m_exitReportSocket;
    std::unique_ptr<ChatEngine> m_engine;
    std::unique_ptr<PeerTransfer> m_peerTransfer;
    std::unique_ptr<ServiceTransfer> m_serviceTransfer;
    std::unique_ptr<DataChannel> m_dataChannel;
    std::unique_ptr<StatusReport> m_statusReport;
};

} // namespace qv
