/*
 * Drives a tray view from the slot table. It counts in-use slots whose label shows the unread
 * colour and flashes the icon for lines the user cannot see. It can also post a desktop notice,
 * and it brings the main window up on the pending slot when the view is activated. ChatTray owns
 * its TrayView and watches both SlotTable signals and the main window's activation. attachChatTray
 * builds these only when the desktop offers a tray.
 */
#include "chat/ui/tray.h"

#include "client/slots.h"
#include "platform/settings.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

namespace qv::ui {

ChatTray::ChatTray(SlotTable &table, QWidget *mainWindow, TrayView *view, bool notices, QObject *parent)
    : QObject(parent), m_slots(table), m_main(mainWindow), m_view(view), m_notices(notices)
{
    m_view->setParent(this);
    // Each timeout toggles the highlight, so the picture alternates every half second while the
    // timer runs.
    m_flash.setInterval(500);
    connect(&m_flash, &QTimer::timeout, this, [this] {
        m_highlighted = !m_highlighted;
        m_view->setHighlighted(m_highlighted);
    });
    connect(&m_slots, &SlotTable::placeChanged, this, &ChatTray::placeChanged);
    connect(&m_slots, &SlotTable::boxTextChanged, this, &ChatTray::boxTextChanged);
    // Switching the shown slot ends the flash only while the main window is active.
    connect(&m_slots, &SlotTable::shownSlotChanged, this, [this](int) {
        if (mainActive())
            stopFlash();
    });
    connect(m_view, &TrayView::activated, this, &ChatTray::bringUp);
    if (m_main)
        m_main->installEventFilter(this);
    countUnread();
}

bool ChatTray::mainActive() const
{
    return m_main && m_main->isVisible() && m_main->isActiveWindow();
}

void ChatTray::placeChanged(int slot)
{
    // Only a rise in the count leads to an unseen line: with 2 unread, a slot turning to
    // kSlotUnread makes 3 and fires, while a change that drops it to 1 does not.
    const int before = m_unread;
    countUnread();
    // A slot turning to the unread colour is a line the user has not seen.
    if (m_unread > before && SlotTable::isSlot(slot) && m_slots.place(slot).labelColour == kSlotUnread)
        unseenLine(slot);
}

void ChatTray::boxTextChanged(int box)
{
    // A line in the shown slot while the main window is in the background:
    // the user typed nothing there, so it came from the partner.
    if (mainActive())
        return;
    const SlotData &d = m_slots.data();
    const int slot = d.shown;
    // The changed box must be the shown slot's box and that slot must be in use.
    if (SlotTable::isSlot(slot) && d.box[slot] == box && m_slots.inUse(slot))
        unseenLine(slot);
}

void ChatTray::unseenLine(int slot)
{
    // The newest slot replaces any earlier pending one; a flash already running keeps running.
    m_pendingSlot = slot;
    if (!m_flash.isActive())
        m_flash.start();
    if (!m_notices)
        return;
    const SlotData &d = m_slots.data();
    const int box = d.box[slot];
    QString line = SlotTable::isBox(box) ? m_slots.box(box).text : QString();
    line = line.section(QStringLiteral("\r\n"), 0, 0);  // the newest line stands first
    // A 55-character line, for example, becomes its first 40 characters followed by an ellipsis.
    if (line.size() > kNoticeChars)
        line = line.left(kNoticeChars) + QStringLiteral("…");
    // The partner's name heads the notice, and the account is used when no name is known.
    m_view->notify(d.peerName[slot].isEmpty() ? d.peerAccount[slot] : d.peerName[slot], line);
}

void ChatTray::countUnread()
{
    int n = 0;
    // Slots are numbered from 1 to kSlotCount; a free slot is not counted whatever its colour.
    for (int s = 1; s <= kSlotCount; ++s) {
        if (m_slots.inUse(s) && m_slots.place(s).labelColour == kSlotUnread)
            ++n;
    }
    m_unread = n;
    m_view->setUnreadCount(n);
    if (n == 0 && mainActive())
        stopFlash();
}

void ChatTray::stopFlash()
{
    m_flash.stop();
    if (m_highlighted) {
        m_highlighted = false;
        m_view->setHighlighted(false);
    }
}

void ChatTray::bringUp()
{
    if (m_main) {
        m_main->show();
        m_main->raise();
        m_main->activateWindow();
    }
    // The pending slot is activated only if it is still in use, then cleared to 0, so a later
    // click without new lines just raises the window.
    if (m_slots.inUse(m_pendingSlot))
        m_slots.activate(m_pendingSlot);
    m_pendingSlot = 0;
    stopFlash();
}

bool ChatTray::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_main && event->type() == QEvent::WindowActivate) {
        const SlotData &d = m_slots.data();
        // Coming back to the window shows the line that flashed, unless
        // another slot still waits to be read.
        if (m_unread == 0 || (SlotTable::isSlot(d.shown) && m_pendingSlot == d.shown))
            stopFlash();
    }
    // Events are only observed, never consumed, so the window handles its activation as usual.
    return QObject::eventFilter(watched, event);
}

namespace {

QPixmap trayPicture(int count, bool highlighted)
{
    // When the icon theme has no picture, a plain rounded shape is drawn instead; the highlight
    // and badge are painted over either one.
    QPixmap pm(QIcon::fromTheme(QStringLiteral("qelvara")).pixmap(32, 32));
    if (pm.isNull()) {
        pm = QPixmap(32, 32);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2f, 0x8f, 0xd8));
        p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(5, 8, 22, 13), 4, 4);
    }
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (highlighted) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xff, 0xc8, 0x3d, 200));
        p.drawRoundedRect(QRectF(0, 0, 32, 32), 6, 6);
    }
    if (count > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xd0, 0x20, 0x20));
        p.drawEllipse(QRectF(15, 15, 17, 17));
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setPixelSize(11);
        f.setBold(true);
        p.setFont(f);
        // Counts above 9 show as 9+ to fit the 17-pixel badge.
        p.drawText(QRectF(15, 15, 17, 17), Qt::AlignCenter, count > 9 ? QStringLiteral("9+") : QString::number(count));
    }
    return pm;
}

class SystemTrayView : public TrayView {
public:
    explicit SystemTrayView(QObject *parent) : TrayView(parent), m_icon(this)
    {
        m_menu.addAction(QStringLiteral("显示主窗口"), this, [this] { emit activated(); });
        m_icon.setContextMenu(&m_menu);
        connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
                emit activated();
        });
        connect(&m_icon, &QSystemTrayIcon::messageClicked, this, &TrayView::activated);
        redraw();
        m_icon.show();
    }
    void setUnreadCount(int count) override
    {
        m_count = count;
        m_icon.setToolTip(count > 0 ? QStringLiteral("Qelvara - %1个窗口有新消息").arg(count) : QStringLiteral("Qelvara"));
        redraw();
    }
    void setHighlighted(bool on) override
    {
        m_highlighted = on;
        redraw();
    }
    void notify(const QString &title, const QString &text) override
    {
        m_icon.showMessage(title, text, QSystemTrayIcon::Information, 5000);
    }

private:
    void redraw() { m_icon.setIcon(QIcon(trayPicture(m_count, m_highlighted))); }

    QSystemTrayIcon m_icon;
    QMenu m_menu;
    int m_count = 0;
    bool m_highlighted = false;
};

} // namespace

TrayView *makeSystemTrayView(QObject *parent)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return nullptr;
    return makeTrayIconView(parent);
}

TrayView *makeTrayIconView(QObject *parent)
{
    return new SystemTrayView(parent);
}

void attachChatTray(QWidget *mainWindow, SlotTable &table)
{
    TrayView *view = makeSystemTrayView();
    if (!view)
        return;
    // The tray is parented to the main window, so it and its view go away with that window;
    // notices follow the desktopNotices setting.
    new ChatTray(table, mainWindow, view, settings().desktopNotices, mainWindow);
}

} // namespace qv::ui
