/*
 * Relays loopback connections to a target, one outgoing socket per accepted client, keeping each
 * direction's received bytes in a Flow. onData appends new bytes, findCuts turns mark occurrences
 * into cut offsets, and pump writes the next piece. A piece ends at the nearest cut or at
 * maxPiece, and pump runs again after the plan's pause. The pausing flag keeps one timer per flow
 * at a time. Client bytes received before the upstream connects wait in the flow until the
 * connected signal pumps them.
 */
#include "chopping_relay.h"

#include <QTimer>

namespace qvtest {

// Signals are disconnected first, so the disconnected signals from abort() do not call onData on
// pairs being torn down.
ChoppingRelay::~ChoppingRelay()
{
    for (auto &p : m_pairs) {
        p->client->disconnect(this);
        p->upstream->disconnect(this);
        p->client->abort();
        p->upstream->abort();
    }
}

bool ChoppingRelay::listen(const QString &address, quint16 port, const QString &target, quint16 targetPort)
{
    const QHostAddress addr(address);
    if (!addr.isLoopback() || !QHostAddress(target).isLoopback())
        return false;
    m_target = target;
    m_targetPort = targetPort;
    connect(&m_server, &QTcpServer::newConnection, this, &ChoppingRelay::onNewConnection);
    return m_server.listen(addr, port);
}

void ChoppingRelay::onNewConnection()
{
    while (QTcpSocket *accepted = m_server.nextPendingConnection()) {
        auto p = std::make_unique<Pair>();
        p->client.reset(accepted);
        // The server would otherwise be the socket's parent. Clearing it leaves the unique_ptr as
        // the only owner.
        accepted->setParent(nullptr);
        p->upstream = std::make_unique<QTcpSocket>();
        for (QTcpSocket *s : {p->client.get(), p->upstream.get()})
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        p->up = Flow{p->client.get(), p->upstream.get(), Direction::ToTarget};
        p->down = Flow{p->upstream.get(), p->client.get(), Direction::FromTarget};
        Pair *raw = p.get();
        for (Flow *f : {&raw->up, &raw->down}) {
            connect(f->from, &QTcpSocket::readyRead, this, [this, f] { onData(*f); });
            connect(f->from, &QTcpSocket::disconnected, this, [this, f] {
                f->fromClosed = true;
                onData(*f);
            });
        }
        // What the client sends before the target answers waits in the flow.
        connect(raw->upstream.get(), &QTcpSocket::connected, this, [this, raw] { pump(raw->up); });
        raw->upstream->connectToHost(m_target, m_targetPort);
        m_pairs.push_back(std::move(p));
    }
}

void ChoppingRelay::onData(Flow &f)
{
    f.stream += f.from->readAll();
    findCuts(f);
    pump(f);
}

void ChoppingRelay::findCuts(Flow &f)
{
    const Plan &plan = m_plans[int(f.dir)];
    qsizetype longest = 0;
    for (const QByteArray &m : plan.marks)
        longest = qMax(longest, m.size());
    // The search steps back longest−1 bytes before the last scanned end, so a mark split across
    // two reads is found. For example, with a 4-byte mark and scanned = 100, the search starts at
    // 97.
    const qsizetype from = qMax<qsizetype>(0, f.scanned - longest + 1);
    for (const QByteArray &m : plan.marks) {
        for (qsizetype at = f.stream.indexOf(m, from); at >= 0; at = f.stream.indexOf(m, at + 1)) {
            for (int shift : plan.shifts) {
                const qint64 cut = at + m.size() + shift;
                // A cut at or before `sent` lies inside bytes already written, so it is dropped.
                if (cut > f.sent)
                    f.cuts.insert(cut);
            }
        }
    }
    f.scanned = f.stream.size();
}

void ChoppingRelay::pump(Flow &f)
{
    if (f.pausing || f.to->state() != QAbstractSocket::ConnectedState)
        return;
    // The far side is closed only once every received byte has been sent.
    if (f.sent == f.stream.size()) {
        if (f.fromClosed)
            f.to->disconnectFromHost();
        return;
    }
    const Plan &plan = m_plans[int(f.dir)];
    qint64 end = f.stream.size();
    if (plan.maxPiece > 0)
        end = qMin(end, f.sent + plan.maxPiece);
    // upper_bound finds the first cut after `sent`. For example, with sent = 0, maxPiece = 10 and
    // a cut at 6, the piece is bytes 0 to 5. Offset 6 is then recorded and the longer pause
    // follows.
    const auto next = f.cuts.upper_bound(f.sent);
    const bool atCut = next != f.cuts.end() && *next <= end;
    if (atCut)
        end = *next;
    f.to->write(f.stream.constData() + f.sent, end - f.sent);
    f.to->flush();
    f.sent = end;
    if (atCut)
        m_cutsMade[int(f.dir)] << end;
    const int pause = atCut ? plan.pauseMs : plan.piecePauseMs;
    f.pausing = true;
    // The lambda keeps a reference to the Flow. Pairs are only released in the destructor, and the
    // `this` context drops the timer when the relay goes.
    QTimer::singleShot(pause, this, [this, &f] {
        f.pausing = false;
        pump(f);
    });
}

} // namespace qvtest
