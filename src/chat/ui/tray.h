#pragma once
// The tray icon of the main window: how many chat slots hold unread lines,
// a flash when a line arrives that the user cannot see (its slot is not
// shown, or the main window is not active), a desktop notice with the
// partner's name and the start of the line, and a click that brings the main
// window up on that slot. With no tray on the desktop nothing of this exists
// and the client behaves as without it.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QWidget;

namespace qv {

class SlotTable;

namespace ui {

// What the tray shows; a fake stands in for it in tests.
class TrayView : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void setUnreadCount(int count) = 0;
    virtual void setHighlighted(bool on) = 0;  // the flashing picture
    virtual void notify(const QString &title, const QString &text) = 0;
signals:
    void activated();
};

class ChatTray : public QObject {
    Q_OBJECT
public:
    // `view` is owned by the tray. `notices`: desktop notices on or off.
    ChatTray(SlotTable &table, QWidget *mainWindow, TrayView *view, bool notices, QObject *parent = nullptr);

    int unreadCount() const { return m_unread; }
    bool flashing() const { return m_flash.isActive(); }
    // The slot a click brings up: the newest slot that got an unseen line.
    int pendingSlot() const { return m_pendingSlot; }

    // Longest start of a line put in a notice.
    static constexpr int kNoticeChars = 40;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeChanged(int slot);
    void boxTextChanged(int box);
    void unseenLine(int slot);
    void countUnread();
    void stopFlash();
    void bringUp();
    bool mainActive() const;

    SlotTable &m_slots;
    QPointer<QWidget> m_main;
    TrayView *m_view;
    bool m_notices;
    int m_unread = 0;
    int m_pendingSlot = 0;
    bool m_highlighted = false;
    QTimer m_flash;
};

// The QSystemTrayIcon view, or nullptr when the desktop has no tray.
TrayView *makeSystemTrayView(QObject *parent = nullptr);
// The same view without asking for a tray: where the desktop has none, its
// icon is kept (with picture, tool tip and menu) but not on screen.
TrayView *makeTrayIconView(QObject *parent = nullptr);

// Puts the tray beside a loaded main window when the desktop has one.
void attachChatTray(QWidget *mainWindow, SlotTable &table);

} // namespace ui
} // namespace qv
