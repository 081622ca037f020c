#pragma once
// The network check: what a café user needs to know when the others do not
// show or nothing arrives, one line at a time, each with its result and,
// when it failed, one sentence saying what to do.
//
// Lines, in order: the home site's log-in page; the chosen station's
// gateway welcome; this machine's chat and scan ports, connected to from
// the own address (a program holding them is named); the own address and
// the other interfaces; the scanner's last cycle; the FTP log-in of the
// account's prefix; the mail server. Every line runs on the event loop with
// its own time bound (Targets::lineSeconds): nothing waits, so the chat goes
// on while the check runs.
#include "curl/ftpclient.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace qv {
class CurlMulti;
}

namespace qv::netcheck {

class TcpProbe;
struct ProbeResult;

// What the check looks at: every address from the client's settings and
// its log-in (targets.h fills it for a running client).
struct Targets {
    QString account;
    QString name;
    QString ownAddress;
    QStringList otherAddresses;   // the other interfaces, "NAME ADDRESS"
    bool ownAddressOnMachine = true;
    QString homeHost;             // "" when the account has no home site
    int homePort = 80;
    QString loginPath;            // the log-in page's path on the site
    QString gateway;              // "" when no station was chosen
    int gatewayPort = 8687;
    int peerPort = 8686;
    int scanPort = 5909;
    bool scanEnabled = true;
    // The scanner's last cycle (cycleMs -1: none ended yet).
    bool scanRunning = false;
    int scanProbed = 0;
    int scanAnswered = 0;
    qint64 scanCycleMs = -1;
    FtpLogin ftp;                 // host "" when the account has none
    QString smtpHost;             // "" when none is set
    int smtpPort = 25;
    double lineSeconds = 5;
};

enum class Outcome { Waiting, Running, Passed, Failed, Note };

struct CheckLine {
    QString title;
    Outcome outcome = Outcome::Waiting;
    QString detail;   // what was found
    QString advice;   // what to do (failed lines)
    // "[正常] 主站：..." as the window and the report show it.
    QString text() const;
};

class NetCheck : public QObject {
    Q_OBJECT
public:
    enum Line { Home, Gateway, PeerPort, ScanPort, Address, Scan, Ftp, Mail, LineCount };

    explicit NetCheck(QObject *parent = nullptr);
    ~NetCheck() override;

    // Starts the check anew (a running one is dropped).
    void start(const Targets &targets);
    bool running() const { return m_current >= 0; }
    const QList<CheckLine> &lines() const { return m_lines; }
    // The whole report as text, one line each, for the clipboard.
    QString report() const;

signals:
    void lineChanged(int line);
    void finished();

private:
    void runLine(int line);
    void done(int line, Outcome outcome, const QString &detail, const QString &advice = QString());
    void home();
    void gateway();
    void port(int line, int port);
    void address();
    void scan();
    void ftp();
    void mail();
    QString seconds() const;

    Targets m_t;
    QList<CheckLine> m_lines;
    int m_current = -1;
    quint64 m_generation = 0;
    TcpProbe *m_probe;
    std::unique_ptr<CurlMulti> m_curl;
    FtpClient *m_ftp;
    QElapsedTimer m_ftpClock;
};

} // namespace qv::netcheck
