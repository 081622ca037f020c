#pragma once
// Real client processes for end-to-end tests:
//  - Installation: a loopback installation folder made by "qelvara --setup"
//    in a temporary folder (removed afterwards).
//  - ProbeHost: a listener that only accepts, standing in for the host the
//    client's start-up waits for (useDL.DAT line 3, port settings homePort).
//  - ClientProcess: "qelvara --folder DIR --driver NAME", offscreen, with its
//    driver connected; ended on destruction. Its output (stdout and stderr)
//    is collected and printed when the test has failed.
#include "driver_client.h"

#include "platform/settings.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace qvtest {

// Path of the qelvara executable under test.
QString clientBinary();

// A TCP port on addr that nobody listens on, from the range [from, to], or 0.
int freePort(const QString &addr, int from = 24000, int to = 24999);

struct InstallOptions {
    QString loopback = QStringLiteral("127.0.4.1"); // own address of the client
    QString home = QStringLiteral("127.0.4.250");   // home site host (ZHFP)
    QString probe = QStringLiteral("127.0.4.250");  // connectivity probe host (useDL.DAT)
    int homePort = 0;                                // settings homePort; 0 keeps what setup wrote
    QString user;                                    // "ACCOUNT:NAME" for setup's --user
};

class Installation {
public:
    explicit Installation(const InstallOptions &options = InstallOptions());
    bool ok() const { return m_ok; }
    QString error() const { return m_error; }   // setup's output when it failed
    QString dir() const;
    QString file(const QString &name) const;    // path of a file in the folder
    QByteArray read(const QString &name) const; // its bytes (empty if missing)
    const InstallOptions &options() const { return m_options; }
    // Loads qelvara.ini, lets f change it, writes it back.
    bool editSettings(const std::function<void(qv::Settings &)> &f);
    void keep() { m_dir.setAutoRemove(false); } // leave the folder for a post-mortem

private:
    QTemporaryDir m_dir;
    InstallOptions m_options;
    bool m_ok = false;
    QString m_error;
};

class ProbeHost {
public:
    ProbeHost() = default;
    ~ProbeHost();
    bool listen(const QString &addr, int port);
    void close();
    bool isListening() const { return m_server && m_server->isListening(); }
    int accepted() const { return m_accepted; }

private:
    std::unique_ptr<QTcpServer> m_server;
    int m_accepted = 0;
};

class ClientProcess {
public:
    explicit ClientProcess(const QString &folder);
    ~ClientProcess(); // ends the process; prints its output if the test failed

    // Starts the client and connects its driver. extraArgs come after
    // "--folder DIR --driver NAME".
    bool start(const QStringList &extraArgs = {}, double connectTimeoutSeconds = 20);
    // A command the client is started through, e.g. {"ip", "netns", "exec",
    // NS} to run it inside a network namespace (its driver socket is a file,
    // reachable from every namespace). Set before start().
    void setCommandPrefix(const QStringList &prefix) { m_prefix = prefix; }
    DriverClient &driver() { return m_driver; }
    DriverClient *operator->() { return &m_driver; }

    bool running() const;
    qint64 pid() const;
    // Waits (running the event loop) until the process has ended.
    bool waitExit(double timeoutSeconds = 20);
    int exitCode() const;
    bool crashed() const;
    void kill();

    QString output();          // everything it wrote so far
    QString driverName() const { return m_driverName; }
    QString describe();        // for failure messages: name, state, output tail

private:
    void collect();

    QString m_folder;
    QString m_driverName;
    QStringList m_prefix;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
    DriverClient m_driver;
};

} // namespace qvtest
