#pragma once
// One bounded TCP exchange on the event loop: connect (optionally from a
// given local address), send a request, and collect the answer until the
// caller's test says it is complete, the peer closes, or the time runs out.
// Nothing waits: the result comes with finished().
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>

class QTcpSocket;
class QTimer;

namespace qv::netcheck {

enum class ProbeEnd {
    Answered,   // the answer was complete
    Refused,    // the connection was refused (nothing listens)
    Silent,     // connected (or not) but no complete answer in time
    Closed,     // the peer closed before the answer was complete
    Failed,     // another socket error (no route, bad address)
};

struct ProbeResult {
    ProbeEnd end = ProbeEnd::Failed;
    qint64 ms = 0;          // from the start to the end
    bool connected = false;
    QByteArray received;
    QString error;          // the socket's own description of a failure
};

class TcpProbe : public QObject {
    Q_OBJECT
public:
    using Complete = std::function<bool(const QByteArray &received)>;

    explicit TcpProbe(QObject *parent = nullptr);
    ~TcpProbe() override;

    // complete empty: the exchange is done once connected (nothing is sent).
    void start(const QString &host, int port, const QByteArray &request, Complete complete, double seconds,
               const QString &localAddress = QString());
    void abort();

signals:
    void finished(const qv::netcheck::ProbeResult &result);

private:
    void finish(ProbeEnd end, const QString &error = QString());

    QTcpSocket *m_socket = nullptr;
    QTimer *m_timer;
    QElapsedTimer m_clock;
    QByteArray m_request;
    Complete m_complete;
    ProbeResult m_result;
    bool m_running = false;
};

} // namespace qv::netcheck
