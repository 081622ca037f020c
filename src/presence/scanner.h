#pragma once
// The LAN presence scanner of the background window shouf1.
//
// A scan cycle probes every address of the configured ranges (settings:
// scanRanges, scanBatchSize, scanBatchWaitSeconds, scanCyclePauseSeconds,
// scanPort) in batches on the 26 probe sockets Winsock1(0..25). A probe sends
// the scan hello; the answering client sends its own record, every user it
// knows and the list end; the probe stores the new users in DATA_ALL and
// sends back the users the peer did not report (DATA_ALL1 keeps who reported
// what). The listener Wsklin hands callers to the 26 answering sockets
// Winsock2(0..25), or to WckBusy with the busy reply when all are in use.
//
// Records are read line by line with the text after the last line feed
// carried to the next read on the same socket, so a record or the list end
// cut by the network is put together again. The answering side stores a
// user only once, like the probe side.
#include "client/identity.h"
#include "platform/socket.h"
#include "platform/timer.h"
#include "protocol/presence_record.h"

#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>

namespace qv {

struct ClientUi;

// The addresses of the scan ranges in probing order, cut into batches: a
// batch holds at most batchSize addresses of one /24 block. Ranges are
// "a.b.c.d/n" blocks or "a.b.c.d-a.b.c.e" spans (or a single address);
// addresses ending in .0 or .255 are never probed. ok=false (and the
// offending text in *bad) for a range that cannot be read.
QList<QStringList> scanBatches(const QStringList &ranges, int batchSize, bool *ok = nullptr,
                               QString *bad = nullptr);

bool isLoopbackAddress(const QString &dotted);

class Scanner : public QObject {
    Q_OBJECT
public:
    static constexpr int kSockets = 26;

    explicit Scanner(Identity &identity, QObject *parent = nullptr);
    ~Scanner() override;

    // The window's load: opens its own connection to DATA.LDA and empties
    // DATA_ALL1. False when DATA.LDA cannot be opened. A path names another
    // DATA.LDA file than the installation folder's (several scanners in
    // one test program).
    bool load(const QString &connectionName = QStringLiteral("shouf1"), const QString &path = QString());
    QSqlDatabase db() const;

    QvSocketArray *probes() const { return m_probes; }     // Winsock1(0..25)
    QvSocketArray *answers() const { return m_answers; }   // Winsock2(0..25)
    QvSocket *listener() const { return m_listener; }      // Wsklin
    QvSocket *busy() const { return m_busy; }              // WckBusy
    QvTimer *timer1() const { return m_timer1; }           // Timer1: starts a cycle

    // What the rest of the client does for the scanner.
    struct Hooks {
        // Step "web user list" of the cycle (asks the home site).
        std::function<void()> fetchWebList;
        // A row was added to DATA_ALL (Data1 is refreshed).
        std::function<void()> rowAdded;
        // Text1 changed or the number on line may have changed (tooltips).
        std::function<void()> statusChanged;
        // A peer reported this account's own record from another address:
        // the account is in use elsewhere (the forced exit).
        std::function<void()> secondLogin;
    };
    Hooks &hooks() { return m_hooks; }
    // Where its reports go (the status line, the log or a box); none: boxes.
    void setUi(const ClientUi *ui) { m_ui = ui; }
    // A guard for test programs: when on, this scanner never connects to an
    // address outside 127.0.0.0/8, whatever the ranges say.
    void setLoopbackOnly(bool on) { m_loopbackOnly = on; }
    bool loopbackOnly() const { return m_loopbackOnly; }

    // Text1: "正搜索的IP:" + the address being probed.
    QString text1() const { return m_text1; }
    // The tooltip of the indicator: Text1, CR LF, "在线:" n "人".
    QString tooltip() const;
    int onlineCount() const;

    // Wsklin listens on bindAddress:scanPort (once; later calls keep it).
    bool ensureListening();

    // One scan cycle (the event of Timer1 without the timer handling).
    void runCycle();
    bool cycleRunning() const { return m_cycleRunning; }

    // What a cycle did: addresses probed, probes that connected, and how
    // long it took (ms -1 while it runs). Read by the network check.
    struct CycleStats {
        int probed = 0;
        int answered = 0;
        qint64 ms = -1;
    };
    // The last cycle that ended; none ended yet: ms -1.
    CycleStats lastCycle() const { return m_lastCycle; }
    // Ends a running cycle after its current wait, and makes the waits of
    // the cycle end (used when the process ends and by tests).
    void abortCycle() { m_abort = true; }

    // True when the address would be probed now: not the own address and
    // not in DATA_ALL.
    bool shouldProbe(const QString &address) const;
    // Starts a probe of the address on the lowest closed probe socket,
    // waiting (events running) while all 26 are in use. False when the
    // loopback guard refuses the address or the cycle was aborted.
    bool probe(const QString &address);
    // Closes every probe socket that is not connected.
    void sweep();
    // True when every probe of the current batch has ended: refused,
    // unreachable, closed by either side.
    bool batchEnded() const;

    // The own scan record (start flag, play type and time on line all 0).
    QString ownRecord() const;
    // A DATA_ALL row as a scan record (empty columns as 0).
    static QString rowRecord(const QVariantMap &row);

private:
    void onTimer1();
    void onConnectionRequest(int requestId);
    void onProbeConnected(int index);
    void onProbeData(int index);
    void onAnswerData(int index);
    void onAnswerClosed(int index);
    // Reads one record line. Returns the record when it is well formed;
    // reports a long name.
    std::optional<ScanRecord> readLine(const QString &line);
    // Adds the record to DATA_ALL unless its address is there already (or
    // is the own machine). True when a row was added.
    bool storeRecord(const ScanRecord &r);
    bool hasAddress(const QString &address) const;
    void listEnd(int index);

    Identity &m_id;
    QString m_connection;
    Hooks m_hooks;
    const ClientUi *m_ui = nullptr;
    bool m_loopbackOnly = false;
    QvSocketArray *m_probes;
    QvSocketArray *m_answers;
    QvSocket *m_listener;
    QvSocket *m_busy;
    QvTimer *m_timer1;
    QString m_text1;
    bool m_cycleRunning = false;
    bool m_abort = false;
    CycleStats m_cycle, m_lastCycle;
    qint64 m_cycleStartMs = 0;
    QList<int> m_batch;                 // probe sockets of the current batch
    QHash<int, QString> m_probeCarry;   // text after the last line feed, per probe socket
    QHash<int, QString> m_answerCarry;  // same, per answering socket
};

} // namespace qv
