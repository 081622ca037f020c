#pragma once
// Peer-to-peer file transfer over a chat slot's connection (a direct chat
// socket or the gateway connection), one transfer at a time in either
// direction.
//
// Wire: FILE1 offer, FILE0 refusal, FILE2 acceptance with the resume point,
// FILE3 data blocks of at most 5995 bytes, FILE4 acknowledgement of each
// block (stop-and-wait), FILE5 end of file (protocol/wire.h builds and reads
// them on raw bytes).
//
// Sender: sendFile() offers, waits for the answer, then reads the source in
// blocks from the resume point, sending one block and waiting for its FILE4
// before the next, and ends with FILE5.
// Receiver: an offer is refused at once while a transfer runs; otherwise the
// user is asked, chooses the target (the save-location window), may replace
// or resume an existing file, and blocks are appended to the target. The
// resume marker target + ".！F" holds the length on disk: written at
// acceptance and after every block, deleted when the file is complete, kept
// when the receive times out or breaks, so that a later offer of the same
// file resumes with 否.
//
// FILE0/2/4 are taken only while sending and only on the transfer's own
// connection; FILE3/5 only while receiving and only on the connection the
// offer came on. Everything else is ignored. A connection that breaks, or
// whose chat socket is reset (the chat closed, the index taken by another
// caller), ends the transfer on it at once: nothing that arrives on that
// index later belongs to it.
//
// The busy mark: a transfer's status texts begin with ">"; a transfer counts
// as running while the status line contains ">" (or this object runs one).
#include "protocol/framing.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QTimer;

namespace qv {

class ChatEngine;

// Waits and time-outs; the defaults are the system's (settings [transfer]).
struct TransferOptions {
    double offerWaitSeconds = 120;     // the offer's wait for FILE2 / FILE0
    double ackWaitSeconds = 121;       // a block's wait for FILE4
    double receiveIdleSeconds = 65;    // the receive timer
    double receiveCheckSeconds = 101;  // waits of a time-out check

    static TransferOptions fromSettings();
};

// What the transfer asks of the windows besides the main window's status
// line and enabled state (the engine's mainStatus()). Every hook may be left
// empty.
struct TransferHooks {
    // 检测 (Command13) and 传送/接收文件 (Command12) of the main window.
    std::function<void(bool)> setCheckEnabled;
    std::function<void(bool)> setOpenEnabled;
    // The transfer window Form12: enable or disable it; hide it.
    std::function<void(bool)> setWindowEnabled;
    std::function<void()> hideWindow;
    // The save-location window: pattern and proposed name in, the chosen
    // path out (waits for the user).
    std::function<QString(const QString &pattern, const QString &proposedName)> chooseTarget;
    // Closes the transfer window's FTP connection, if one is open.
    std::function<void()> closeFtp;
};

class PeerTransfer : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Offering, Sending, Asking, Receiving };

    PeerTransfer(ChatEngine &engine, TransferOptions options = TransferOptions(), QObject *parent = nullptr);
    ~PeerTransfer() override;

    TransferHooks &hooks() { return m_hooks; }
    TransferOptions &options() { return m_opt; }
    State state() const { return m_state; }
    // A transfer runs: this object's, or any busy mark in the status line.
    bool busy() const;

    // The checks of 开始传送 before anything is sent, in order: an option
    // chosen, an addressee (the current slot's partner), a file name, no
    // blank in the source path. Empty when all pass, else the message.
    QString checkSend(bool optionChosen, const QString &folder, const QString &fileNameBox) const;
    // The source path: the folder with a separator added, then the trimmed
    // file name.
    static QString sourcePath(const QString &folder, const QString &fileNameBox);

    // 开始传送 with 点对点方式传送 after the checks passed: offer, wait,
    // send. Returns when the transfer is over (or was not accepted).
    enum class SendResult { NoAddressee, PeerOffline, SelfOffline, NotAccepted, Done, Failed };
    SendResult sendFile(const QString &sourcePath);

    // Every FILE message that arrives, with its connection (chat socket
    // index, or -1 for the gateway).
    void handleMessage(int connection, const FramedMessage &m);

    // 检测: the three outcomes on the status line and the button caption.
    enum class Check { Failed, Idle, Normal };
    static Check check(const QString &statusLine, bool ftpExecuting);

    // Target of the running receive (empty when none).
    QString targetPath() const { return m_target.fileName(); }

signals:
    void stateChanged(qv::PeerTransfer::State state);

private:
    // sender.cpp
    bool sendChecked(const QByteArray &bytes);
    QString lostText() const;
    SendResult failSending();
    void onOfferAnswer(int connection, const FramedMessage &m);
    void onAck(int connection);
    // receiver.cpp
    void onOffer(int connection, const FramedMessage &m);
    bool replyOn(int connection, const QByteArray &bytes);
    bool openTarget(const QString &path);
    bool writeMarker(qint64 length);
    void closeFiles();
    void onBlock(int connection, const FramedMessage &m);
    void onEnd(int connection);
    void onReceiveTimer();
    int idleMs() const;
    void endReceive();
    void receiveFailed();
    void connectionLost(int connection);
    // The transfer's connection, still the one it began on.
    bool ownConnection(int connection) const { return connection == m_conn && !m_connLost; }
    bool connectionUsable() const;
    // peer.cpp
    QString status() const;
    void setStatus(const QString &text);
    bool mainEnabled() const;
    static void call(const std::function<void(bool)> &hook, bool on);
    void setState(State s);

    ChatEngine &m_engine;
    TransferOptions m_opt;
    TransferHooks m_hooks;
    State m_state = State::Idle;
    int m_conn = -100;       // the transfer's connection
    QString m_peer;          // the other side's account
    bool m_connLost = false; // the transfer's connection broke

    // Sender.
    QString m_reply;         // "TOFILE" while the offer waits, then the FILE2 count, "" after FILE0
    qint64 m_replyCount = 0;
    bool m_awaitingAck = false;
    bool m_acked = false;

    // Receiver.
    QFile m_target;
    QFile m_marker;
    qint64 m_markerBytes = -1;  // the marker file's size as last written; -1 unknown
    qint64 m_length = 0;     // bytes of the target on disk
    QString m_lastSeen;      // length at the last time-out check; empty: no receive
    quint64 m_receiveRun = 0;
    QTimer *m_receiveTimer = nullptr;
    QElapsedTimer m_lastBlock;  // since the last block (or the acceptance)
    QByteArray m_ack;           // the acknowledgement of every block
};

} // namespace qv
