// The sending side: 开始传送 with 点对点方式传送.
#include "transfer/peer.h"

#include "chat/engine.h"
#include "protocol/wire.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "platform/wait.h"
#include "transfer/names.h"

#include <QFileInfo>

#include <cstring>

namespace qv {

namespace {

const QString kTofile = QStringLiteral("TOFILE");
const QString kPeerOffline = QStringLiteral("用户己断线!");
const QString kSelfOffline = QStringLiteral("你已断线了!");

bool socketDown(const QvSocket *s)
{
    const int st = s ? s->state() : QvSocket::Closed;
    return st == QvSocket::Error || st == QvSocket::Closing || st == QvSocket::Closed;
}

} // namespace

QString PeerTransfer::sourcePath(const QString &folder, const QString &fileNameBox)
{
    return pathInFolder(folder, trimBlanks(fileNameBox));
}

QString PeerTransfer::checkSend(bool optionChosen, const QString &folder, const QString &fileNameBox) const
{
    if (!optionChosen)
        return QStringLiteral("请选择一种传送方式！");
    const SlotData &d = m_engine.slotData();
    if (!SlotTable::isSlot(d.current) || trimBlanks(d.peerAccount[d.current]).isEmpty())
        return QStringLiteral("文件传送没有目的用户");
    // A name that names no readable file is no file to send either.
    const QString path = sourcePath(folder, fileNameBox);
    if (trimBlanks(fileNameBox).isEmpty() || !QFileInfo(path).isFile())
        return QStringLiteral("没有要传送的文件");
    if (path.contains(QLatin1Char(' ')))
        return QStringLiteral("传送的文件路径中不能有空格！");
    return QString();
}

QString PeerTransfer::lostText() const { return m_conn == kGatewayConnection ? kSelfOffline : kPeerOffline; }

// Sends a message of the running transfer on its connection with the
// connection checks of a block: a direct socket that is down, or one that
// was reset since the transfer began, says "用户己断线!"; a gateway that is
// not connected says "你已断线了!". False when the message did not go: the
// transfer cannot go on without it (the receiver would wait for it in vain).
bool PeerTransfer::sendChecked(const QByteArray &bytes)
{
    QvSocket *s = m_engine.connectionSocket(m_conn);
    const bool down = m_conn == kGatewayConnection ? !s || !s->isConnected() : !s || socketDown(s);
    if (down || m_connLost) {
        msgOk(lostText());
        return false;
    }
    if (!s->sendBytes(bytes)) {
        msgOk(lostText());
        return false;
    }
    return true;
}

PeerTransfer::SendResult PeerTransfer::sendFile(const QString &path)
{
    const SlotData &d = m_engine.slotData();
    const int slot = d.current;
    const QString to = SlotTable::isSlot(slot) ? trimBlanks(d.peerAccount[slot]) : QString();
    if (to.isEmpty()) {
        msgOk(QStringLiteral("文件传送没有目的用户"));
        return SendResult::NoAddressee;
    }
    if (busy()) {
        msgOk(QStringLiteral("系统正忙........."));
        return SendResult::NotAccepted;
    }
    call(m_hooks.setWindowEnabled, false);

    // The offer goes on the slot's connection.
    const int conn = d.socket[slot];
    QvSocket *s = m_engine.connectionSocket(conn);
    if (conn == kGatewayConnection) {
        if (!s || !s->isConnected()) {
            // Nothing was sent: no answer can come, so there is no wait.
            msgOk(kSelfOffline);
            call(m_hooks.setWindowEnabled, true);
            return SendResult::SelfOffline;
        }
    } else if (!s || socketDown(s)) {
        msgOk(kPeerOffline);
        call(m_hooks.setWindowEnabled, true);
        return SendResult::PeerOffline;
    }
    m_conn = conn;
    m_peer = to;
    m_connLost = false;
    m_reply = kTofile;
    setState(State::Offering);
    // An offer that did not go gets no answer: no wait.
    if (!s->sendBytes(wire::buildFileOffer(m_engine.identity().myAccount, QFileInfo(path).fileName(), to))) {
        setState(State::Idle);
        msgOk(lostText());
        call(m_hooks.setWindowEnabled, true);
        return conn == kGatewayConnection ? SendResult::SelfOffline : SendResult::PeerOffline;
    }

    m_engine.ui().showConnecting();
    waitUntil([this] { return m_reply != kTofile || m_connLost; }, m_opt.offerWaitSeconds);
    m_engine.ui().hideConnecting();
    if (m_reply == kTofile || m_reply.isEmpty()) {
        setState(State::Idle);
        // The connection broke or was reset (the chat closed) meanwhile.
        msgOk(m_connLost && m_reply == kTofile ? lostText() : QStringLiteral("对方没有应答,或不同意接收文件!"));
        call(m_hooks.setWindowEnabled, true);
        return SendResult::NotAccepted;
    }

    // Accepted.
    setState(State::Sending);
    if (m_hooks.hideWindow)
        m_hooks.hideWindow();
    call(m_hooks.setCheckEnabled, false);
    m_engine.mainStatus().setEnabled(true);
    setStatus(QStringLiteral(">开始传送文件............"));

    QFile source(path);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return failSending();
    // The count is the number of bytes the receiver has; sending resumes
    // with the byte after them.
    qint64 position = qMax<qint64>(0, m_replyCount);
    const qint64 size = source.size();
    if (position > 0 && (position >= size || !source.seek(position)))
        position = size;

    // Data read ahead of the block being sent stays in `data`; one message
    // buffer is filled for every block. The next block's data is read while
    // the acknowledgement of the one sent is on its way.
    const QByteArray suffix = '(' + to.toLatin1();
    QByteArray data(wire::kFileBlockData, Qt::Uninitialized);
    qsizetype held = 0;
    // False when the file ends before its size (nothing is left to send).
    auto readAhead = [&] {
        if (held == data.size() || position + held >= size)
            return true;
        const qint64 n = source.read(data.data() + held, data.size() - held);
        held += qMax<qint64>(0, n);
        return n > 0 || held > 0;
    };
    QByteArray message;
    message.reserve(wire::kFileMessageMax);
    if (!readAhead())
        return failSending();
    while (position < size) {
        const qsizetype length = wire::fileBlockLength(data.constData(), held);
        message.resize(0);
        message.append("FILE3", 5).append(data.constData(), length).append(suffix);
        m_acked = false;
        m_awaitingAck = true;
        if (!sendChecked(message)) {
            m_awaitingAck = false;
            return failSending();
        }
        held -= length;
        if (held > 0)
            std::memmove(data.data(), data.constData() + length, size_t(held));
        position += length;
        setStatus(QStringLiteral(">>文件已发送　 ") + QString::number(position) + QStringLiteral("B........"));
        const bool more = readAhead();
        waitUntil([this] { return m_acked || m_connLost; }, m_opt.ackWaitSeconds);
        m_awaitingAck = false;
        if (!m_acked) {
            msgOk(m_connLost ? lostText() : QStringLiteral("等待对方回应超时，传送文件中断。"));
            return failSending();
        }
        if (!more)
            return failSending();
    }
    source.close();

    // Only an end that went makes the file complete; otherwise the next
    // offer of it resumes.
    if (!sendChecked(wire::buildFileEnd(to)))
        return failSending();
    setStatus(QStringLiteral("发送文件完成"));
    setState(State::Idle);
    return SendResult::Done;
}

PeerTransfer::SendResult PeerTransfer::failSending()
{
    setStatus(QString());
    setState(State::Idle);
    call(m_hooks.setOpenEnabled, true);
    if (m_hooks.closeFtp)
        m_hooks.closeFtp();
    msgOk(QStringLiteral("传送文件出错"));
    return SendResult::Failed;
}

// FILE2 / FILE0: the answer to the offer, from the offer's connection only.
void PeerTransfer::onOfferAnswer(int connection, const FramedMessage &m)
{
    if (m_state != State::Offering || !ownConnection(connection) || m_reply != kTofile)
        return;
    if (m.fileNo == 0) {
        m_reply.clear();
        return;
    }
    const auto count = wire::parseFileAccept(m.raw);
    if (!count)
        return;
    m_replyCount = *count;
    m_reply = QString::number(*count);
}

// FILE4: ends the wait for the block in flight.
void PeerTransfer::onAck(int connection)
{
    if (m_state != State::Sending || !ownConnection(connection) || !m_awaitingAck || m_acked)
        return;
    m_acked = true;
    const QString s = status();
    if (!s.isEmpty())
        setStatus(s.mid(1));
}

} // namespace qv
