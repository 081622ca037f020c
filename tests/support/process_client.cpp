/*
 * Makes the test process act as one client. becomeClient() installs into DIR/inst, makes that
 * folder the process's installation, then sets the settings and the session identity. It creates
 * the chat engine last, because the engine reads them. RawPeer stands in for a partner with
 * nothing but a TCP socket.
 */
#include "process_client.h"

#include "client/session.h"
#include "chat/engine.h"
#include "client/identity.h"
#include "platform/gbk.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/wait.h"
#include "start/services.h"
#include "store/install.h"

#include <QDir>
#include <QHostAddress>

namespace qvtest {

QString becomeClient(const QTemporaryDir &dir, const ProcessClient &client, qv::ClientServices &services,
                     QString *error)
{
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("inst"));
    qv::InstallOptions opt;
    opt.loopbackAddress = client.ip;
    opt.homeHost = client.homeHost;
    opt.probeHost = client.probeHost;
    // On failure installTo has filled *error, and nothing in the process has changed yet.
    if (!qv::installTo(folder, opt, error))
        return QString();
    qv::setInstallFolder(folder);
    qv::Settings &s = qv::settings();
    s.bindAddress = client.ip;
    s.peerPort = client.peerPort;
    s.gatewayPort = client.gatewayPort;
    qv::Identity &me = services.session().identity;
    me.myAccount = client.account;
    me.myUserName = client.name;
    me.myIp = client.ip;
    services.chatEngine();  // made from the settings above
    return folder;
}

RawPeer::RawPeer(const QString &a, const QString &n, const QString &i) : account(a), name(n), ip(i) {}

bool RawPeer::connectTo(const QString &host, int port)
{
    // Binding first makes the peer connect from its own loopback address, not the system's choice.
    // Every readyRead appends to received, so replies accumulate across calls.
    socket->bind(QHostAddress(ip));
    QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(), [this] { received += socket->readAll(); });
    socket->connectToHost(QHostAddress(host), quint16(port));
    return qv::waitUntil([this] { return socket->state() == QAbstractSocket::ConnectedState; }, 5);
}

bool RawPeer::greet(const QString &to, const QString &host, int port, double seconds)
{
    if (!connectTo(host, port))
        return false;
    // The line is built from this peer's account, address and name and the target account, and is
    // sent as qv::toGbk bytes.
    socket->write(qv::toGbk(QStringLiteral("QV!01!!!") + account + ip + QLatin1Char(';') + name
                            + QStringLiteral(":(平静地说)你好！(") + to));
    // The receipt counts as arrived once received holds "QV!01S(" followed by this peer's account.
    return qv::waitUntil([this] { return received.contains("QV!01S(" + account.toLatin1()); }, seconds);
}

} // namespace qvtest
