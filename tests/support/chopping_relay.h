#pragma once
// A TCP forwarder on a loopback address that re-sends what it gets in
// pieces, the way a real network may cut reads anywhere: every connection
// made to it is carried on to a target, and each direction's bytes go out
// in pieces of at most `maxPiece` bytes, cut besides at chosen offsets
// (right behind every occurrence of a mark, shifted by each of `shifts`),
// with a pause after each piece so that the receiver reads each one on its
// own.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <set>
#include <vector>

namespace qvtest {

class ChoppingRelay : public QObject {
public:
    // How one direction's stream is cut.
    struct Plan {
        QList<QByteArray> marks;  // cut behind every occurrence of each ...
        QList<int> shifts{0};     // ... at its end plus each of these
        int maxPiece = 0;         // and into pieces of at most this size (0: none)
        int pauseMs = 30;         // after a piece that ends at a mark's cut
        int piecePauseMs = 0;     // after any other piece
    };
    enum class Direction { ToTarget, FromTarget };

    ChoppingRelay() = default;
    ~ChoppingRelay() override;

    // Listens on address:port (loopback only) and carries every connection
    // to target:targetPort.
    bool listen(const QString &address, quint16 port, const QString &target, quint16 targetPort);
    void setPlan(Direction d, const Plan &plan) { m_plans[int(d)] = plan; }

    // Stream offsets at which a piece ended on a mark's cut, per direction,
    // over all connections (each connection's stream counts from 0).
    const QList<qint64> &cutsMade(Direction d) const { return m_cutsMade[int(d)]; }
    int connections() const { return int(m_pairs.size()); }

private:
    struct Flow {
        QTcpSocket *from = nullptr;
        QTcpSocket *to = nullptr;
        Direction dir = Direction::ToTarget;
        QByteArray stream;       // everything received so far
        qint64 sent = 0;
        qint64 scanned = 0;      // marks searched up to here
        std::set<qint64> cuts;   // offsets behind marks (shifted)
        bool pausing = false;
        bool fromClosed = false;
    };
    struct Pair {
        std::unique_ptr<QTcpSocket> client;
        std::unique_ptr<QTcpSocket> upstream;
        Flow up;                  // client -> target
        Flow down;                // target -> client
    };

    void onNewConnection();
    void onData(Flow &f);
    void pump(Flow &f);
    void findCuts(Flow &f);

    QTcpServer m_server;
    QString m_target;
    quint16 m_targetPort = 0;
    Plan m_plans[2];
    QList<qint64> m_cutsMade[2];
    std::vector<std::unique_ptr<Pair>> m_pairs;
};

} // namespace qvtest
