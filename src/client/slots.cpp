/*
 * Keeps the chat slots' bookkeeping and emits what the main window must redraw. SlotData holds
 * per-slot arrays indexed from 1, where 0 means none: each slot has a box, a connection number,
 * peer fields and a SlotPlace, next to the box texts and the shown, current and opening indices.
 * SlotTable works on a referenced SlotData. Every change to a place or a box's shown flag passes
 * through setPlace, showBox or parkBox. These emit at once, or inside a Batch emit only the net
 * differences when the outermost batch ends.
 */
#include "client/slots.h"

#include "platform/gbk.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QDir>
#include <utility>
#include <QFile>
#include <QFileInfo>

namespace qv {

SlotData::SlotData() { clear(); }

void SlotData::clear()
{
    box.fill(kNoBox);
    socket.fill(kNoSocket);
    for (int i = 0; i < 26; ++i) {
        peerIp[i].clear();
        peerAccount[i].clear();
        peerName[i].clear();
        relay[i].clear();
        place[i] = SlotPlace();
    }
    for (ChatBox &b : boxes)
        b = ChatBox();
    shown = current = opening = 0;
    starting = false;
    receipted = false;
}


QString withLineAdded(const QString &boxText, const QString &line)
{
    // The newest line goes on top: the old text is cut to its first kBoxTextKeep characters, so a
    // box holds at most that many characters plus the new line and CR LF.
    const QString kept = boxText.size() > kBoxTextKeep ? boxText.left(kBoxTextKeep) : boxText;
    return line + QStringLiteral("\r\n") + kept;
}

SlotTable::SlotTable(SlotData &data, QObject *parent) : QObject(parent), d(data) {}

int SlotTable::freeSlot() const
{
    for (int n = 1; n <= kSlotCount; ++n) {
        // The slot an opening in progress has claimed is skipped even while its caption is still
        // empty.
        if (d.starting && n == d.opening)
            continue;
        if (d.place[n].buttonCaption.isEmpty())
            return n;
    }
    return 0;
}

int SlotTable::freeBox() const
{
    // Returns the lowest box no slot points at, or -1 when all kBoxCount are used; for example,
    // slots on boxes 0 and 2 give 1.
    for (int k = 0; k < kBoxCount; ++k) {
        bool used = false;
        for (int n = 1; n <= kSlotCount && !used; ++n)
            used = d.box[n] == k;
        if (!used)
            return k;
    }
    return -1;
}

int SlotTable::findSlot(const QString &ip, const QString &account) const
{
    for (int n = 1; n <= kSlotCount; ++n) {
        if (d.peerIp[n] == ip && d.peerAccount[n] == account)
            return n;
    }
    return 0;
}

int SlotTable::findAccount(const QString &account) const
{
    for (int n = 1; n <= kSlotCount; ++n) {
        if (d.peerAccount[n] == account)
            return n;
    }
    return 0;
}

bool SlotTable::connectionShared(int connection, int except) const
{
    for (int n = 1; n <= kSlotCount; ++n) {
        // closeBox uses this so that a connection is handed back for closing only when its last
        // slot goes.
        if (n != except && d.socket[n] == connection)
            return true;
    }
    return false;
}

void SlotTable::detachConnection(int connection)
{
    for (int n = 1; n <= kSlotCount; ++n) {
        if (d.socket[n] == connection)
            d.socket[n] = kNoSocket;
    }
}

void SlotTable::addLine(int box, const QString &line)
{
    if (!isBox(box))
        return;
    d.boxes[box].text = withLineAdded(d.boxes[box].text, line);
    emit boxTextChanged(box);
    // m_arriving marks lines that come between arrivalShow and arrivalFinish.
    emit lineAdded(box, line, m_arriving);
}

void SlotTable::setBoxText(int box, const QString &text)
{
    if (!isBox(box))
        return;
    d.boxes[box].text = text;
    emit boxTextChanged(box);
}

void SlotTable::setBoxTag(int box, const QString &tag)
{
    if (isBox(box))
        d.boxes[box].tag = tag;
}

void SlotTable::showBox(int box)
{
    // Only one box is shown at a time, so every other shown box is parked first.
    for (int k = 0; k < kBoxCount; ++k) {
        if (k != box && d.boxes[k].shown)
            parkBox(k);
    }
    if (isBox(box) && !d.boxes[box].shown) {
        d.boxes[box].shown = true;
        // Inside a batch the flag change is only recorded; endBatch compares it with the snapshot
        // and emits then.
        if (m_batchDepth == 0)
            emit boxShownChanged(box, true);
    }
}

void SlotTable::parkBox(int box)
{
    if (isBox(box) && d.boxes[box].shown) {
        d.boxes[box].shown = false;
        if (m_batchDepth == 0)
            emit boxShownChanged(box, false);
    }
}

void SlotTable::shownSlotChangedNow()
{
    if (m_batchDepth > 0)
        m_shownSlotPending = true;
    else
        emit shownSlotChanged(d.shown);
}

void SlotTable::beginBatch()
{
    // In nested batches only the outermost takes the snapshot.
    if (m_batchDepth++ > 0)
        return;
    m_placeBefore = d.place;
    for (int k = 0; k < kBoxCount; ++k)
        m_shownBefore[k] = d.boxes[k].shown;
    m_shownSlotPending = false;
}

void SlotTable::endBatch()
{
    // Returns unless the outermost batch is ending; an end at depth 0 does nothing.
    if (m_batchDepth == 0 || --m_batchDepth > 0)
        return;
    // Only places that differ from the snapshot are emitted, so a place changed and changed back
    // emits nothing.
    for (int n = 1; n <= kSlotCount; ++n)
        if (!(d.place[n] == m_placeBefore[n]))
            emit placeChanged(n);
    // Boxes leave the centre before another takes it.
    for (int k = 0; k < kBoxCount; ++k)
        if (m_shownBefore[k] && !d.boxes[k].shown)
            emit boxShownChanged(k, false);
    for (int k = 0; k < kBoxCount; ++k)
        if (!m_shownBefore[k] && d.boxes[k].shown)
            emit boxShownChanged(k, true);
    if (m_shownSlotPending) {
        m_shownSlotPending = false;
        emit shownSlotChanged(d.shown);
    }
}

SlotTable::Batch::Batch(SlotTable &t) : m_table(&t) { t.beginBatch(); }

SlotTable::Batch::~Batch() { end(); }

void SlotTable::Batch::end()
{
    // exchange clears the pointer first, so an explicit end() followed by the destructor ends the
    // batch once.
    if (m_table)
        std::exchange(m_table, nullptr)->endBatch();
}

void SlotTable::setPlace(int slot, const SlotPlace &p)
{
    d.place[slot] = p;
    if (m_batchDepth == 0)
        emit placeChanged(slot);
}

void SlotTable::setUnread(int slot)
{
    if (!isSlot(slot))
        return;
    SlotPlace p = d.place[slot];
    p.labelColour = kSlotUnread;
    p.buttonColour = kSlotUnread;
    setPlace(slot, p);
}

void SlotTable::unframeAll()
{
    for (int n = 1; n <= kSlotCount; ++n) {
        if (d.place[n].labelFramed) {
            SlotPlace p = d.place[n];
            p.labelFramed = false;
            setPlace(n, p);
        }
    }
}

void SlotTable::buttonsByCaption()
{
    for (int n = 1; n <= kSlotCount; ++n) {
        const bool visible = !d.place[n].buttonCaption.isEmpty();
        if (d.place[n].buttonVisible != visible) {
            SlotPlace p = d.place[n];
            p.buttonVisible = visible;
            setPlace(n, p);
        }
    }
}

void SlotTable::activate(int n)
{
    if (!isSlot(n))
        return;
    SlotPlace p = d.place[n];
    p.labelColour = kSlotGrey;
    p.buttonColour = kSlotGrey;
    setPlace(n, p);
    d.current = n;
    // Every label is unframed and every button shown by its caption; then slot n alone is framed
    // and its button hidden.
    unframeAll();
    buttonsByCaption();
    p = d.place[n];
    p.labelFramed = true;
    p.buttonVisible = false;
    setPlace(n, p);
    // With no slot shown yet, shown takes the current slot so the park below works on a real
    // slot's box.
    if (d.shown < 1) {
        d.shown = d.current;
        if (d.shown == 0)
            d.shown = d.current = 1;
    }
    parkBox(d.box[d.shown]);
    showBox(d.box[d.current]);
    d.shown = d.current;
    shownSlotChangedNow();
}

void SlotTable::arrivalShow(int s)
{
    if (!isSlot(s))
        return;
    m_arriving = true;
    unframeAll();
    SlotPlace p = d.place[s];
    p.labelFramed = true;
    p.labelOpaque = true;
    p.labelEnabled = true;
    p.labelCaption = d.peerName[s];
    p.buttonVisible = true;
    p.buttonCaption = d.peerName[s];
    setPlace(s, p);
    if (d.shown < 1)
        d.shown = s;
    // The arriving slot's box comes forward only while place 2 has no button caption; otherwise
    // the shown conversation stays in front and only the new button appears.
    if (d.place[2].buttonCaption.isEmpty()) {
        parkBox(d.box[d.shown]);
        showBox(d.box[s]);
        d.shown = s;
    }
    shownSlotChangedNow();
}

void SlotTable::arrivalFinish()
{
    m_arriving = false;
    // The arrival ends with the focus on whichever slot is shown, which is not always the arriving
    // one.
    d.current = d.shown;
    if (!isSlot(d.shown))
        return;
    SlotPlace p = d.place[d.shown];
    p.labelFramed = true;
    p.labelOpaque = true;
    p.buttonVisible = false;
    setPlace(d.shown, p);
}

void SlotTable::openStarted(int s, const QString &greetingEcho)
{
    if (!isSlot(s))
        return;
    unframeAll();
    buttonsByCaption();
    SlotPlace p = d.place[s];
    p.labelOpaque = true;
    p.labelEnabled = true;
    p.labelFramed = true;
    p.labelCaption = d.peerName[s];
    p.buttonCaption = d.peerName[s];
    p.buttonEnabled = true;
    p.buttonVisible = false;
    setPlace(s, p);
    d.current = s;
    if (d.shown < 1)
        d.shown = s;
    parkBox(d.box[d.shown]);
    showBox(d.box[s]);
    d.shown = s;
    // The box text is replaced by the greeting echo rather than added to, and lineAdded is emitted
    // here with arriving false.
    setBoxText(d.box[s], greetingEcho);
    emit lineAdded(d.box[s], greetingEcho, false);
    shownSlotChangedNow();
}

int SlotTable::closeBox(int k)
{
    int j = 0;
    for (int n = 1; n <= kSlotCount; ++n) {
        if (d.box[n] == k && isBox(k)) {
            j = n;
            break;
        }
    }
    if (j == 0)
        return -1;

    const int conn = d.socket[j];
    // A connection is returned for closing only when no other slot shares it; for example, with
    // slots 1 and 3 on connection 4, closing slot 1's box returns -1.
    const int toClose = conn >= 0 && !connectionShared(conn, j) ? conn : -1;
    d.socket[j] = kNoSocket;

    // Later places move up one place.
    for (int i = j; i < kSlotCount; ++i) {
        SlotPlace p = d.place[i];
        const SlotPlace &next = d.place[i + 1];
        p.labelCaption = next.labelCaption;
        p.labelColour = next.labelColour;
        p.labelEnabled = next.labelEnabled;
        p.labelOpaque = next.labelOpaque;
        p.labelFramed = next.labelFramed;
        p.buttonEnabled = next.buttonEnabled;
        p.buttonColour = next.buttonColour;
        p.buttonCaption = next.buttonCaption;
        p.buttonVisible = next.buttonVisible;
        setPlace(i, p);
    }

    // The box is parked and emptied; its last icon goes with the conversation.
    parkBox(k);
    d.boxes[k].tag.clear();
    setBoxText(k, QString());

    // The slot fields move up with the places; the relay fields stay.
    for (int i = j; i < kSlotCount; ++i) {
        // Each later slot's data moves one index down, so closing slot 2 moves slot 3 into 2, slot
        // 4 into 3 and so on; the last index is cleared below.
        d.box[i] = d.box[i + 1];
        d.peerAccount[i] = d.peerAccount[i + 1];
        d.peerName[i] = d.peerName[i + 1];
        d.socket[i] = d.socket[i + 1];
        d.peerIp[i] = d.peerIp[i + 1];
    }
    SlotPlace last;
    setPlace(kSlotCount, last);
    d.peerAccount[kSlotCount].clear();
    d.peerName[kSlotCount].clear();
    d.peerIp[kSlotCount].clear();
    d.socket[kSlotCount] = kNoSocket;
    d.box[kSlotCount] = kNoBox;

    // After the shift, a caption in place 1 means a conversation remains: it becomes shown and
    // current, greyed and framed. Otherwise shown and current become 0.
    if (!trimBlanks(d.place[1].labelCaption).isEmpty()) {
        d.shown = d.current = 1;
        SlotPlace p = d.place[1];
        p.labelColour = kSlotGrey;
        p.labelEnabled = true;
        p.labelOpaque = true;
        p.labelFramed = true;
        p.buttonColour = kSlotGrey;
        p.buttonVisible = false;
        setPlace(1, p);
        showBox(d.box[1]);
    } else {
        d.shown = d.current = 0;
    }
    shownSlotChangedNow();
    return toClose;
}

QString SlotTable::saveConversation()
{
    const QString nothing = QStringLiteral("没有要存的内容");
    const int c = d.current;
    if (!isSlot(c) || !isBox(d.box[c]))
        return nothing;
    const QString account = QString(d.peerAccount[c]).remove(QLatin1Char(' '));
    // The account comes from a peer's message: only a real account names a file.
    if (!isAccountText(account, 1, 5))
        return nothing;
    QDir().mkpath(installPath(QStringLiteral("savet")));
    const QString name = QStringLiteral("savet\\") + account + QStringLiteral(".TXT");
    QFile f(installPath(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return nothing;
    f.write(toGbk(d.boxes[d.box[c]].text + QStringLiteral("\r\n")));
    f.close();
    // The message names the file as it was written.
    return QStringLiteral("以上谈话内容已存入") + QFileInfo(f.fileName()).absoluteFilePath() + QStringLiteral(" 文件.");
}

} // namespace qv
