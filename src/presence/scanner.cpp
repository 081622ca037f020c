/*
 * Finds peers by probing address ranges on the scan port and keeps the users they report in
 * DATA_ALL. Each Timer1 firing runs one cycle: DATA_ALL is emptied and addresses are probed batch
 * by batch over the Winsock1 sockets. Each probe that connects sends the hello, reads scan-record
 * lines, stores new addresses and notes known ones in DATA_ALL1, and at the list end sends back
 * rows that peer was not noted for. The Wsklin listener serves the other side on Winsock2 sockets,
 * and extra connections are turned away through WckBusy.
 */
#include "presence/scanner.h"

#include "client/clientui.h"

#include "platform/settings.h"
#include "platform/wait.h"
#include "client/eventlog.h"
#include "store/db.h"
#include "store/keyed.h"

#include <QDateTime>
#include <QHostAddress>

namespace qv {

namespace {

const QString kDataAll = QStringLiteral("DATA_ALL");
const QString kDataAll1 = QStringLiteral("DATA_ALL1");
// A peer that never sends a line feed cannot make a socket keep more than this.
constexpr int kCarryMax = 8192;

std::optional<quint32> parseV4(const QString &text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    quint32 v = 0;
    for (const QString &p : parts) {
        bool ok = false;
        const int o = p.toInt(&ok);
        if (!ok || o < 0 || o > 255 || p.isEmpty())
            return std::nullopt;
        v = (v << 8) | quint32(o);
    }
    return v;
}

QString dotted(quint32 v)
{
    return QStringLiteral("%1.%2.%3.%4").arg(v >> 24).arg((v >> 16) & 255).arg((v >> 8) & 255).arg(v & 255);
}

} // namespace


bool isLoopbackAddress(const QString &address)
{
    const auto v = parseV4(address);
    return v && (*v >> 24) == 127;
}

QList<QStringList> scanBatches(const QStringList &ranges, int batchSize, bool *ok, QString *bad)
{
    if (ok)
        *ok = true;
    if (batchSize < 1)
        batchSize = 1;
    QList<QStringList> batches;
    QStringList batch;
    quint32 block = 0xffffffffu;
    auto flush = [&] {
        if (!batch.isEmpty())
            batches << batch;
        batch.clear();
    };
    for (const QString &raw : ranges) {
        const QString range = raw.trimmed();
        quint32 first = 0, last = 0;
        bool good = false;
        if (const int slash = int(range.indexOf(QLatin1Char('/'))); slash > 0) {
            const auto base = parseV4(range.left(slash));
            bool nOk = false;
            const int n = range.mid(slash + 1).toInt(&nOk);
            if (base && nOk && n >= 0 && n <= 32) {
                // A /0 is handled apart because shifting a 32-bit value by 32 is undefined.
                const quint32 mask = n == 0 ? 0 : (0xffffffffu << (32 - n));
                first = *base & mask;
                last = first | ~mask;
                good = true;
            }
        } else if (const int dash = int(range.indexOf(QLatin1Char('-'))); dash > 0) {
            const auto a = parseV4(range.left(dash));
            const auto b = parseV4(range.mid(dash + 1));
            if (a && b && *a <= *b) {
                first = *a;
                last = *b;
                good = true;
            }
        } else if (const auto a = parseV4(range)) {
            first = last = *a;
            good = true;
        }
        if (!good) {
            if (ok)
                *ok = false;
            if (bad)
                *bad = range;
            continue;
        }
        for (quint64 v = first; v <= last; ++v) {
            const quint32 a = quint32(v);
            const quint32 low = a & 255;
            if (low == 0 || low == 255)
                continue;
            if ((a >> 8) != block || batch.size() >= batchSize) {
                flush();
                block = a >> 8;
            }
            batch << dotted(a);
        }
        flush();
        block = 0xffffffffu;
    }
    flush();
    return batches;
}

Scanner::Scanner(Identity &identity, QObject *parent)
    : QObject(parent), m_id(identity)
{
    m_probes = new QvSocketArray(kSockets, QStringLiteral("Winsock1"), this);
    m_answers = new QvSocketArray(kSockets, QStringLiteral("Winsock2"), this);
    m_listener = new QvSocket(this);
    m_listener->setObjectName(QStringLiteral("Wsklin"));
    m_busy = new QvSocket(this);
    m_busy->setObjectName(QStringLiteral("WckBusy"));
    m_timer1 = new QvTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    // Interval 0 leaves it stopped until started. It is non-reentrant, so a firing during a
    // cycle's nested waits is skipped rather than starting a cycle inside the first.
    m_timer1->setInterval(0);
    m_timer1->setReentrant(false);

    connect(m_timer1, &QvTimer::timeout, this, &Scanner::onTimer1);
    connect(m_listener, &QvSocket::connectionRequest, this, &Scanner::onConnectionRequest);
    connect(m_probes, &QvSocketArray::connected, this, &Scanner::onProbeConnected);
    connect(m_probes, &QvSocketArray::dataArrival, this, [this](int i, qint64) { onProbeData(i); });
    connect(m_answers, &QvSocketArray::dataArrival, this, [this](int i, qint64) { onAnswerData(i); });
    connect(m_answers, &QvSocketArray::closed, this, &Scanner::onAnswerClosed);
    connect(m_answers, &QvSocketArray::error, this, [this](int i, int, const QString &) { onAnswerClosed(i); });
    // The busy socket closes itself on the peer's close or on an error, so it is ready for the
    // next connection turned away.
    connect(m_busy, &QvSocket::closed, m_busy, &QvSocket::close);
    connect(m_busy, &QvSocket::error, m_busy, [this](int, const QString &) { m_busy->close(); });
}

Scanner::~Scanner()
{
    m_abort = true;
}

bool Scanner::load(const QString &connectionName, const QString &path)
{
    m_connection = connectionName;
    QSqlDatabase d = path.isEmpty() ? openDb(DbFile::Data, m_connection) : openDbPath(path, m_connection);
    if (!d.isOpen())
        return false;
    // DATA_ALL1 is emptied on load; DATA_ALL is emptied at the start of each cycle instead.
    deleteAll(d, kDataAll1);
    return true;
}

QSqlDatabase Scanner::db() const
{
    return m_connection.isEmpty() ? dataDb() : QSqlDatabase::database(m_connection, false);
}

int Scanner::onlineCount() const
{
    return int(rowCount(db(), kDataAll));
}

QString Scanner::tooltip() const
{
    return m_text1 + QStringLiteral("\r\n在线:") + QString::number(onlineCount()) + QStringLiteral("人");
}

bool Scanner::ensureListening()
{
    // A listener already listening is kept. Otherwise it is rebound to the configured scan port;
    // on failure it is logged and left closed, and runCycle goes on without it.
    if (m_listener->state() == QvSocket::Listening)
        return true;
    m_listener->close();
    m_listener->setLocalPort(settings().scanPort);
    if (m_listener->listen())
        return true;
    appendEventLog(QStringLiteral("Wsklin: ") + m_listener->lastErrorText());
    m_listener->close();
    return false;
}

void Scanner::onTimer1()
{
    // Stopped before the cycle and restarted only after it, so the pause counts from a cycle's
    // end; an abort leaves it stopped.
    m_timer1->setInterval(0);
    runCycle();
    if (!m_abort)
        m_timer1->start(int(settings().scanCyclePauseSeconds * 1000));
}

void Scanner::runCycle()
{
    // Guards against a second cycle while one is still inside its waits. Clearing m_abort here
    // means an abort set between cycles does not stop the next one.
    if (m_cycleRunning)
        return;
    m_cycleRunning = true;
    m_abort = false;
    m_cycle = CycleStats();
    m_cycleStartMs = QDateTime::currentMSecsSinceEpoch();
    deleteAll(db(), kDataAll);
    if (m_hooks.statusChanged)
        m_hooks.statusChanged();
    // shouldProbe and storeRecord compare against the own address, so the cycle waits for it in
    // one-second steps until it is known or the scan is aborted.
    while (m_id.myIp.trimmed().isEmpty() && !m_abort)
        waitUntil([this] { return !m_id.myIp.trimmed().isEmpty() || m_abort; }, 1.0);
    ensureListening();
    if (!m_abort && m_hooks.fetchWebList)
        m_hooks.fetchWebList();

    for (int i = 0; i < kSockets; ++i)
        m_probes->at(i)->setRemotePort(settings().scanPort);
    const QList<QStringList> batches = scanBatches(settings().scanRanges, settings().scanBatchSize);
    for (const QStringList &batch : batches) {
        if (m_abort)
            break;
        m_batch.clear();
        bool any = false;
        for (const QString &address : batch) {
            if (m_abort)
                break;
            if (!shouldProbe(address))
                continue;
            any = probe(address) || any;
        }
        // A batch whose addresses were all skipped has nothing to wait for;
        // one whose probes have all ended (refused, unreachable, or the
        // exchange done) waits no longer, so that a range with nobody on it
        // takes seconds rather than the batch wait times the batches.
        if (any && !m_abort)
            waitUntil([this] { return m_abort || batchEnded(); }, settings().scanBatchWaitSeconds);
        // Probe sockets still connecting when the batch wait ends are closed here; connected ones
        // stay open into the next batch.
        sweep();
    }
    if (!m_abort)
        ClientUi::of(m_ui).notifyOrLog(QStringLiteral("本段IP已查完了！"));
    // The duration covers the whole cycle, including the waits for the own address.
    m_cycle.ms = QDateTime::currentMSecsSinceEpoch() - m_cycleStartMs;
    m_lastCycle = m_cycle;
    m_cycleRunning = false;
}

bool Scanner::hasAddress(const QString &address) const
{
    return findFirst(db(), kDataAll, {{QStringLiteral("IP_ID"), address}}).has_value();
}

bool Scanner::shouldProbe(const QString &address) const
{
    // Skips the own address, addresses ending in .0 or .255, anything unparsable, and any address
    // already in DATA_ALL, including ones another peer reported this cycle.
    if (address.trimmed() == m_id.myIp.trimmed())
        return false;
    const auto v = parseV4(address);
    if (!v || (*v & 255) == 0 || (*v & 255) == 255)
        return false;
    return !hasAddress(address);
}

bool Scanner::probe(const QString &address)
{
    if (m_loopbackOnly && !isLoopbackAddress(address))
        return false;
    int i = m_probes->firstClosed();
    // With every probe socket busy it waits in one-second steps for one to close; an abort gives
    // up and returns false.
    while (i < 0 && !m_abort) {
        waitUntil([this] { return m_probes->firstClosed() >= 0 || m_abort; }, 1.0);
        i = m_probes->firstClosed();
    }
    if (i < 0)
        return false;
    QvSocket *s = m_probes->at(i);
    s->setRemoteHost(address);
    s->close();
    // The previous peer's leftover partial line is dropped so it cannot prefix the new exchange.
    m_probeCarry.remove(i);
    s->connectTo(address, settings().scanPort);
    m_batch << i;
    ++m_cycle.probed;
    m_text1 = QStringLiteral("正搜索的IP:") + address;
    if (m_hooks.statusChanged)
        m_hooks.statusChanged();
    return true;
}

bool Scanner::batchEnded() const
{
    // True when each socket probed in this batch is closed, closing or in error; an empty batch
    // counts as ended.
    for (const int i : m_batch) {
        switch (m_probes->at(i)->state()) {
        case QvSocket::Closed:
        case QvSocket::Closing:
        case QvSocket::Error:
            break;
        default:
            return false;
        }
    }
    return true;
}

void Scanner::sweep()
{
    for (int i = 0; i < kSockets; ++i) {
        QvSocket *s = m_probes->at(i);
        if (s->state() != QvSocket::Connected && s->state() != QvSocket::Open && s->state() != QvSocket::Closed) {
            s->close();
            m_probeCarry.remove(i);
        }
    }
}

QString Scanner::ownRecord() const
{
    ScanRecord r;
    r.address = m_id.myIp.trimmed();
    r.name = m_id.myUserName;
    r.account = m_id.myAccount;
    r.relay = m_id.gatewayMark;
    return buildScanRecord(r);
}

QString Scanner::rowRecord(const QVariantMap &row)
{
    ScanRecord r;
    r.address = fieldText(row, QStringLiteral("IP_ID")).trimmed();
    r.name = fieldText(row, QStringLiteral("Name"));
    r.account = fieldText(row, QStringLiteral("user_ID"));
    r.relay = fieldText(row, QStringLiteral("BZ"));
    r.startFlag = field(row, QStringLiteral("Start_No")).toInt();
    // Clamped so the kind character stays in the record's code range and the up time fits one
    // character: 28 + 99 = 127.
    r.playType = qBound(0, field(row, QStringLiteral("Play_Type")).toInt(), 19);
    r.upTime = qBound(0, field(row, QStringLiteral("UP_Time")).toInt(), 99);
    return buildScanRecord(r);
}

std::optional<ScanRecord> Scanner::readLine(const QString &line)
{
    const auto got = parseScanLine(line);
    // A line cut short before the end of its account is not a record.
    if (!got || got->record.account.size() != 5)
        return std::nullopt;
    // A name over kRecordNameMax is kept cut and reported, rather than the line being dropped.
    if (got->nameCut)
        ClientUi::of(m_ui).notifyOrStatus(QStringLiteral("出错！  "));
    return got->record;
}

bool Scanner::storeRecord(const ScanRecord &r)
{
    // The own record (peers send it back) and the own machine reached
    // directly are not users found.
    const bool ownAddress = r.address == m_id.myIp.trimmed();
    // An own-address record is still stored when it came with relay text and names another
    // account.
    if (ownAddress && (r.relay.isEmpty() || r.account == m_id.myAccount))
        return false;
    if (hasAddress(r.address))
        return false;
    QVariantMap v;
    v.insert(QStringLiteral("IP_ID"), r.address);
    v.insert(QStringLiteral("Name"), r.name);
    v.insert(QStringLiteral("user_ID"), r.account);
    v.insert(QStringLiteral("Start_No"), r.startFlag);
    v.insert(QStringLiteral("Play_Type"), r.playType);
    v.insert(QStringLiteral("UP_Time"), r.upTime);
    v.insert(QStringLiteral("up_send"), 1);
    v.insert(QStringLiteral("BZ"), r.relay);
    if (!addRow(db(), kDataAll, v))
        return false;
    if (m_hooks.rowAdded)
        m_hooks.rowAdded();
    return true;
}

void Scanner::onConnectionRequest(int requestId)
{
    // Each incoming connection takes the first free answer socket, its carry cleared. With none
    // free, the busy socket is closed first, then accepts the connection only to send the busy
    // text.
    const int i = m_answers->firstClosed();
    if (i >= 0) {
        m_answerCarry.remove(i);
        m_answers->at(i)->accept(requestId);
        return;
    }
    m_busy->close();
    if (m_busy->accept(requestId))
        m_busy->sendText(QString::fromLatin1(kScanBusy));
}

void Scanner::onProbeConnected(int index)
{
    m_probeCarry.remove(index);
    ++m_cycle.answered;
    m_probes->at(index)->sendText(QString::fromLatin1(kScanHello));
}

void Scanner::onProbeData(int index)
{
    QvSocket *s = m_probes->at(index);
    // Text left from earlier reads goes in front, so a record split across reads is read once its
    // line feed arrives.
    QString text = m_probeCarry.take(index) + s->getText();
    const QString peer = s->remoteHost().trimmed();
    qsizetype lf;
    while ((lf = text.indexOf(QLatin1Char('\n'))) >= 0) {
        const QString line = text.left(lf);
        text.remove(0, lf + 1);
        const auto r = readLine(line);
        if (!r)
            continue;
        // The account in use elsewhere: only the answering peer's own record
        // can say so (any peer may pass on a record naming this account).
        if (r->account == m_id.myAccount && r->address != m_id.myIp.trimmed() && r->address == peer) {
            // On a match the hook fires and the rest of this read, carry included, is dropped
            // without reaching listEnd.
            if (m_hooks.secondLogin)
                m_hooks.secondLogin();
            return;
        }
        if (!hasAddress(r->address)) {
            storeRecord(*r);
        } else if (!findFirst(db(), kDataAll1, {{QStringLiteral("IP"), r->address}})) {
            QVariantMap v;
            v.insert(QStringLiteral("IP"), r->address);
            v.insert(QStringLiteral("S_IP"), peer);
            addRow(db(), kDataAll1, v);
        }
        if (s->state() == QvSocket::Closed)
            return; // closed meanwhile (a handler's wait)
    }
    // A leftover ending in "{[" marks the end of the peer's list.
    if (text.endsWith(QLatin1String("{["))) {
        listEnd(index);
        return;
    }
    // A leftover over kCarryMax with no line feed is thrown away rather than kept growing.
    if (text.size() > kCarryMax)
        text.clear();
    m_probeCarry.insert(index, text);
}

void Scanner::listEnd(int index)
{
    QvSocket *s = m_probes->at(index);
    const QString peer = s->remoteHost().trimmed();
    // Every row the peer did not report goes back, each record in a send of
    // its own; the peer's own record too (its answering side ignores it).
    for (const QVariantMap &row : rows(db(), kDataAll)) {
        const QString ip = fieldText(row, QStringLiteral("IP_ID")).trimmed();
        if (findFirst(db(), kDataAll1, {{QStringLiteral("IP"), ip}, {QStringLiteral("S_IP"), peer}}))
            continue;
        const QString record = rowRecord(row);
        if (!record.isEmpty())
            s->sendText(record);
    }
    s->close();
    m_probeCarry.remove(index);
    const QSqlDatabase d = db();
    // DATA_ALL1 rows whose IP is this peer's address are removed, deleteFound being called until
    // it reports none left.
    while (deleteFound(d, kDataAll1, {{QStringLiteral("IP"), peer}})) {
    }
}

void Scanner::onAnswerData(int index)
{
    QvSocket *s = m_answers->at(index);
    QString text = m_answerCarry.take(index) + s->getText();
    const QString hello = QString::fromLatin1(kScanHello);
    // Characters 7 to 9 being "{++" make this a list request. The own record and then every
    // DATA_ALL row go out, followed by the list end; the rest of the text is not kept.
    if (text.mid(7, 3) == QLatin1String("{++")) {
        auto sendRecord = [s](const QString &record) {
            // Each record goes out without its trailing line feed, and the line feed is sent on
            // its own.
            s->sendText(record.left(record.size() - 1));
            s->sendText(QStringLiteral("\n"));
        };
        sendRecord(ownRecord());
        for (const QVariantMap &row : rows(db(), kDataAll)) {
            const QString r = rowRecord(row);
            if (!r.isEmpty())
                sendRecord(r);
        }
        s->sendText(QString::fromLatin1(kScanListEnd));
        return;
    }
    // A start of the hello with no line feed yet is kept whole, so the request test above can see
    // it complete on a later read.
    if (!text.contains(QLatin1Char('\n')) && hello.startsWith(text)) {
        m_answerCarry.insert(index, text); // the hello cut short
        return;
    }
    qsizetype lf;
    while ((lf = text.indexOf(QLatin1Char('\n'))) >= 0) {
        const QString line = text.left(lf);
        text.remove(0, lf + 1);
        if (const auto r = readLine(line))
            storeRecord(*r);
        if (s->state() == QvSocket::Closed)
            return;
    }
    if (text.size() > kCarryMax)
        text.clear();
    m_answerCarry.insert(index, text);
}

void Scanner::onAnswerClosed(int index)
{
    // Also reached on a socket error, so the socket is closed and free for the next connection
    // request.
    m_answers->at(index)->close();
    m_answerCarry.remove(index);
}

} // namespace qv
