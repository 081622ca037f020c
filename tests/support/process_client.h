#pragma once
// The test process as one client of its own, for tests that run windows or
// the chat engine in process: an installation in a temporary folder that
// becomes the process's installation folder, the settings bound to one
// loopback address and its ports, the own identity in the client's session,
// and the client's chat engine made from them. And a partner that is only a socket.
#include <QByteArray>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>

namespace qv {
class ClientServices;
}

namespace qvtest {

struct ProcessClient {
    QString ip;          // the own loopback address the engine listens on
    QString homeHost;    // the home site the installation names
    QString probeHost;   // the host the start-up waits for; empty: the home site's
    int peerPort = 0;
    int gatewayPort = 0;
    QString account;
    QString name;
};

// Installs into DIR/inst and makes the process and the services that client.
// Returns the installation folder, or an empty string with the reason in
// *error.
QString becomeClient(const QTemporaryDir &dir, const ProcessClient &client, qv::ClientServices &services,
                     QString *error);

// A peer that is only a socket, bound to its own address: it greets a
// client with the first chat line and collects what comes back.
struct RawPeer {
    RawPeer(const QString &account, const QString &name, const QString &ip);
    // Connects from its address to host:port; false when that takes over 5 s.
    bool connectTo(const QString &host, int port);
    // Connects, sends the greeting to the account `to` and waits for the
    // receipt. False when the connection does not come within 5 s or the
    // receipt within `seconds`.
    bool greet(const QString &to, const QString &host, int port, double seconds = 5);

    QString account, name, ip;
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    QByteArray received;
};

} // namespace qvtest
