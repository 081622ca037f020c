#pragma once
// The 24 chat slots of the main window and their 24 chat boxes, as a plain
// model. The main window mirrors it: each slot place (a label with a button
// over it) shows caption, colour, frame and visibility as held here; each
// chat box shows its text and is either shown in the centre or parked.
//
// Slots are numbered 1..24 (index 0 and 25 are spare); boxes 0..23.
// A slot is in use when its button caption is not empty.
//
// A client's table is part of its session (client/session.h): the
// system's gSlotBox, gSlotSocket, gSlotPeerIp, gSlotPeerAccount,
// gSlotPeerName, gSlotRelay, gShownSlot, gCurrentSlot and gOpeningSlot.
#include <QObject>
#include <QString>
#include <array>

#include "client/state.h"

namespace qv {

constexpr int kSlotCount = 24;
constexpr int kBoxCount = 24;
constexpr int kNoBox = -1;

// Colours of a slot place (0xRRGGBB).
constexpr quint32 kSlotGrey = 0xC0C0C0;
constexpr quint32 kSlotUnread = 0xFF80FF;

// Longest box text kept behind a new line.
constexpr int kBoxTextKeep = 1000;

struct SlotPlace {
    QString labelCaption;
    quint32 labelColour = kSlotGrey;
    bool labelEnabled = false;
    bool labelOpaque = false;
    bool labelFramed = false;
    QString buttonCaption;
    quint32 buttonColour = kSlotGrey;
    bool buttonEnabled = false;
    bool buttonVisible = false;
    bool operator==(const SlotPlace &) const = default;
};

struct ChatBox {
    QString text;
    QString tag;        // the last icon of the conversation
    bool shown = false; // in the centre; otherwise parked
};

// The data of one slot table.
struct SlotData {
    SlotData();
    SlotData(const SlotData &) = delete;
    SlotData &operator=(const SlotData &) = delete;

    std::array<int, 26> box;
    std::array<int, 26> socket;
    std::array<QString, 26> peerIp;
    std::array<QString, 26> peerAccount;
    std::array<QString, 26> peerName;
    std::array<QString, 26> relay;
    std::array<SlotPlace, 26> place;
    std::array<ChatBox, kBoxCount> boxes;
    int shown = 0;
    int current = 0;
    int opening = 0;
    bool starting = false;  // a start runs: the opening slot is taken
    bool receipted = false; // the partner's receipt for the running start came

    // Back to the state of a freshly loaded main window.
    void clear();
};

// Puts the line followed by CR LF in front of the text, after cutting a text
// longer than 1000 characters to its first (newest) 1000.
QString withLineAdded(const QString &boxText, const QString &line);

// Operations on a slot table; every change of a place or box is signalled.
class SlotTable : public QObject {
    Q_OBJECT
public:
    explicit SlotTable(SlotData &data, QObject *parent = nullptr);

    SlotData &data() { return d; }
    const SlotData &data() const { return d; }
    const SlotPlace &place(int slot) const { return d.place.at(slot); }
    const ChatBox &box(int index) const { return d.boxes.at(index); }

    static bool isSlot(int n) { return n >= 1 && n <= kSlotCount; }
    static bool isBox(int k) { return k >= 0 && k < kBoxCount; }
    bool inUse(int slot) const { return isSlot(slot) && !d.place[slot].buttonCaption.isEmpty(); }

    // Lowest slot whose button caption is empty (the opening slot of a
    // running start counts as taken); 0 when none.
    int freeSlot() const;
    // Lowest box index no slot 1..24 has; -1 when none.
    int freeBox() const;
    // Slot (1..24) whose partner address and account are these; 0 when none.
    int findSlot(const QString &ip, const QString &account) const;
    // Slot (1..24) whose partner account is this; 0 when none.
    int findAccount(const QString &account) const;
    // True when a slot 1..24 other than `except` has this connection.
    bool connectionShared(int connection, int except) const;
    // The chat socket `connection` closed or is taken for another peer: the
    // slots that used it lose their connection (-100), so that a line typed
    // into them never reaches whoever holds that socket next.
    void detachConnection(int connection);

    // Chat box text.
    void addLine(int box, const QString &line);
    void setBoxText(int box, const QString &text);
    void setBoxTag(int box, const QString &tag);
    // Shows the box in the centre and parks every other one.
    void showBox(int box);
    void parkBox(int box);

    void setUnread(int slot);
    // A click on the slot's label or button.
    void activate(int slot);

    // Arrival of a line for slot s (the partner's name is set in the slot):
    // steps before the content is added, and the step after it.
    void arrivalShow(int slot);
    void arrivalFinish();

    // A start that got its receipt opens slot s.
    void openStarted(int slot, const QString &greetingEcho);

    // Closes the chat of box k (the pop-up menu's 关闭窗口). Returns the
    // chat socket index to close (not shared with another slot), or -1.
    // The caller closes the socket.
    int closeBox(int box);

    // Writes the current slot's conversation to "savet\" + account + ".TXT".
    // Returns the text to show: "没有要存的内容" when there is nothing (or the
    // partner's account is not an account), else the saved-in text.
    QString saveConversation();

    void setPlace(int slot, const SlotPlace &p);

    // While a batch is open, changes of places, shown boxes and the shown
    // slot are made at once but told only when the outermost batch ends:
    // one signal for each place or box whose state then differs from the
    // start, none for one that went back and forth. A line's arrival shows
    // its slot in steps that undo each other; the windows follow only the
    // outcome.
    class Batch {
    public:
        explicit Batch(SlotTable &t);
        ~Batch();
        // Ends the batch before the guard goes (idempotent).
        void end();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;
    private:
        SlotTable *m_table;
    };

signals:
    void placeChanged(int slot);
    void boxTextChanged(int box);
    // A line was added to box `box`: `incoming` while a peer's line arrives
    // (between arrivalShow and arrivalFinish), otherwise the own side's.
    void lineAdded(int box, const QString &line, bool incoming);
    void boxShownChanged(int box, bool shown);
    void shownSlotChanged(int slot);

private:
    void unframeAll();
    void buttonsByCaption();
    void beginBatch();
    void endBatch();
    void shownSlotChangedNow();

    SlotData &d;
    int m_batchDepth = 0;
    decltype(SlotData::place) m_placeBefore;
    std::array<bool, kBoxCount> m_shownBefore{};
    bool m_shownSlotPending = false;
    bool m_arriving = false;
};

} // namespace qv
