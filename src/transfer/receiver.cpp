// The receiving side: the offer, the choice of the target, blocks, the end
// of the file and the receive time-out.
#include "transfer/peer.h"

#include "chat/engine.h"
#include "protocol/wire.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/wait.h"
#include "client/eventlog.h"
#include "transfer/names.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <charconv>
#include <unistd.h>

namespace qv {

namespace {

const QString kReceiving = QStringLiteral(">>开始接收文件...............");
const QString kWriteFailed = QStringLiteral("写入文件失败,请检查文件名是否正确或磁盘空间是否足够!");
const QString kTimedOut = QStringLiteral("文件接收中超时，对方可能已断线，文件接收失败！");

} // namespace

// The transfer's connection is still the one it began on, and up.
bool PeerTransfer::connectionUsable() const
{
    if (m_connLost)
        return false;
    QvSocket *s = m_engine.connectionSocket(m_conn);
    return s && s->isConnected();
}

// A reply of the receiver; over the gateway only while it is connected.
bool PeerTransfer::replyOn(int connection, const QByteArray &bytes)
{
    QvSocket *s = m_engine.connectionSocket(connection);
    if (!s)
        return false;
    if (connection == kGatewayConnection && !s->isConnected()) {
        msgOk(QStringLiteral("你已断线了!"));
        return false;
    }
    return s->sendBytes(bytes);
}

void PeerTransfer::onOffer(int connection, const FramedMessage &m)
{
    const auto offer = wire::parseFileOffer(m.raw);
    if (!offer)
        return;
    // One transfer at a time: a second offer is refused without a question.
    if (busy() || (connection == kGatewayConnection && !mainEnabled())) {
        replyOn(connection, wire::buildFileRefusal(offer->sender));
        return;
    }
    setState(State::Asking);
    m_conn = connection;
    m_peer = offer->sender;
    m_connLost = false;
    setStatus(kReceiving);
    call(m_hooks.setCheckEnabled, false);
    // The sender's connection may break, or its index carry another caller,
    // while the user answers or chooses: then nothing goes out on it.
    auto gone = [&] {
        if (connectionUsable())
            return false;
        msgOk(lostText());
        setStatus(QString());
        call(m_hooks.setCheckEnabled, true);
        setState(State::Idle);
        return true;
    };
    if (msgYesNo(QStringLiteral("帐号") + offer->shownText + QStringLiteral("你是否接收？")) != Answer::Yes) {
        if (ownConnection(connection))
            replyOn(connection, wire::buildFileRefusal(offer->sender));
        setStatus(QString());
        call(m_hooks.setCheckEnabled, true);
        setState(State::Idle);
        return;
    }
    if (gone())
        return;

    // The offered name, reduced to a plain name, is only proposed; the path
    // always lies in the folder the user chooses.
    const QString proposed = plainFileName(offer->fileName);
    for (;;) {
        const QString path = m_hooks.chooseTarget
            ? m_hooks.chooseTarget(QStringLiteral("*.*"), proposed)
            : pathInFolder(installPath(QStringLiteral("kdat1")), proposed);
        const QFileInfo info(path);
        bool replace = false;
        if (info.exists() && !info.isDir()) {
            const Answer a = msgYesNoCancel(QStringLiteral("文件已存在，你是否要替换或断点续载？\n"
                                                           "(选 是=替换，否=断点续载，取消=重输文件名) "),
                                            Answer::Cancel);
            if (a == Answer::Cancel)
                continue;
            if (a == Answer::No && !QFileInfo::exists(resumeMarkerPath(path))) {
                msgOk(QStringLiteral("此文件不能断点续载..."));
                continue;
            }
            replace = a == Answer::Yes;
        }
        if (gone())
            return;
        if (replace) {
            QFile::remove(path);
            QFile::remove(resumeMarkerPath(path));
        }
        if (openTarget(path))
            break;
        closeFiles();
        msgOk(kWriteFailed);
        // Without a window to choose another path there is nothing more to do.
        if (!m_hooks.chooseTarget) {
            if (ownConnection(connection))
                replyOn(connection, wire::buildFileRefusal(offer->sender));
            setStatus(QString());
            setState(State::Idle);
            return;
        }
    }

    m_peer = offer->sender;
    m_conn = connection;
    setStatus(kReceiving);
    call(m_hooks.setCheckEnabled, false);
    m_lastSeen = QString::number(m_length);
    ++m_receiveRun;
    m_ack = wire::buildFileAck(m_peer);
    m_lastBlock.start();
    m_receiveTimer->start(idleMs());
    setState(State::Receiving);
    replyOn(connection, wire::buildFileAccept(m_length, m_peer));
}

// Opens the target at its end and writes the resume marker. Both files are
// written unbuffered, so what the marker says is on disk when the process
// is cut off. The marker is rewritten in place, never emptied first: on a
// full disk an old marker keeps its length. Files this call made are
// removed again when it fails.
bool PeerTransfer::openTarget(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || info.isDir() || info.fileName().isEmpty())
        return false;
    const bool hadTarget = info.exists();
    m_target.setFileName(path);
    if (!m_target.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    m_length = m_target.size();
    m_marker.setFileName(resumeMarkerPath(path));
    m_markerBytes = -1;
    const bool hadMarker = m_marker.exists();
    if (!m_marker.open(QIODevice::ReadWrite | QIODevice::Unbuffered) || !writeMarker(m_length)) {
        m_marker.close();
        m_target.close();
        if (!hadMarker)
            QFile::remove(m_marker.fileName());
        if (!hadTarget)
            QFile::remove(path);
        return false;
    }
    return true;
}

// One line, the length in decimal, written over the old line; a longer old
// line is cut after it (cutting needs no room on the disk). The length only
// grows during a receive, so after the first line the file is cut only when
// a line came out shorter than the one before: no second system call per
// block.
bool PeerTransfer::writeMarker(qint64 length)
{
    char line[24];
    char *end = std::to_chars(line, line + sizeof line - 2, length).ptr;
    *end++ = '\r';
    *end++ = '\n';
    const ssize_t n = end - line;
    const int fd = m_marker.handle();
    const bool cut = m_markerBytes < 0 || n < m_markerBytes;
    m_markerBytes = -1;
    if (fd < 0 || ::pwrite(fd, line, size_t(n), 0) != n || (cut && ::ftruncate(fd, n) != 0))
        return false;
    m_markerBytes = n;
    return true;
}

void PeerTransfer::onBlock(int connection, const FramedMessage &m)
{
    if (m_state != State::Receiving || !ownConnection(connection))
        return;
    const QByteArrayView data = wire::fileBlockView(m.raw);
    if (data.isEmpty())
        return;
    // The acknowledgement goes first: the sender's next block is on its way
    // while this one is written. The marker is written after the data, so it
    // never counts more than is on disk.
    replyOn(connection, m_ack);
    if (m_target.write(data.data(), data.size()) != data.size() || !writeMarker(m_length + data.size())) {
        // Disk full or the file went away: what is on disk stays as the
        // marker says, so the receive can be resumed later.
        m_target.resize(m_length);
        endReceive();
        setStatus(QString());
        msgOk(kWriteFailed);
        return;
    }
    m_length += data.size();
    m_lastBlock.start();
    setStatus(QStringLiteral(">>正在接收文件　") + QString::number(m_length) + QLatin1Char('B'));
}

void PeerTransfer::onEnd(int connection)
{
    if (m_state != State::Receiving || !ownConnection(connection))
        return;
    const QString marker = m_marker.fileName();
    endReceive();
    QFile::remove(marker);
    setStatus(QString());
    if (mainEnabled())
        msgOk(QStringLiteral("文件接收完成"));
    else
        appendEventLog(QStringLiteral("文件接收完成"));
}

void PeerTransfer::closeFiles()
{
    m_receiveTimer->stop();
    m_target.close();
    m_marker.close();
}

void PeerTransfer::endReceive()
{
    closeFiles();
    m_lastSeen.clear();
    ++m_receiveRun;
    setState(State::Idle);
}

void PeerTransfer::receiveFailed()
{
    endReceive();
    setStatus(QString());
    if (mainEnabled())
        msgOk(kTimedOut);
    else
        appendEventLog(kTimedOut);
}

int PeerTransfer::idleMs() const { return int(m_opt.receiveIdleSeconds * 1000); }

// The receive timer runs from the last block. It is not restarted for every
// block: when it fires early, it is set again for what is left.
void PeerTransfer::onReceiveTimer()
{
    m_receiveTimer->stop();
    if (m_state == State::Receiving && m_lastBlock.isValid() && m_lastBlock.elapsed() < idleMs()) {
        m_receiveTimer->start(int(idleMs() - m_lastBlock.elapsed()));
        return;
    }
    const quint64 run = m_receiveRun;
    waitSeconds(m_opt.receiveCheckSeconds);
    if (run != m_receiveRun || m_state != State::Receiving || m_lastSeen.isEmpty())
        return;
    if (QString::number(m_length) == m_lastSeen) {
        receiveFailed();
        return;
    }
    m_lastSeen = QString::number(m_length);
    m_receiveTimer->start(idleMs());
}

// The transfer's connection broke: the other side is gone.
void PeerTransfer::connectionLost(int connection)
{
    if (connection != m_conn)
        return;
    if (m_state == State::Receiving) {
        receiveFailed();
        return;
    }
    m_connLost = true;
}

} // namespace qv
