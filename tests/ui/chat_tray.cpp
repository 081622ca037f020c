// The tray beside the main window, with a fake tray: the unread count, the
// flash and the notice for lines the user cannot see, and the click that
// brings the window up on that slot. Then the system-tray view itself.
#include "client/slots.h"
#include "chat/ui/tray.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

struct FakeTray : qv::ui::TrayView {
    int count = -1;
    bool highlighted = false;
    QStringList notices;
    void setUnreadCount(int n) override { count = n; }
    void setHighlighted(bool on) override { highlighted = on; }
    void notify(const QString &title, const QString &text) override { notices << title + QLatin1Char('|') + text; }
    void click() { emit activated(); }
};

struct TrayTest : ::testing::Test {
    qv::SlotData data;
    qv::SlotTable table{data};
    QWidget main;
    FakeTray *fake = new FakeTray;

    void SetUp() override
    {
        main.resize(200, 100);
        main.show();
        // Two partners: slot 1 shown in the centre, slot 2 parked.
        for (int s : {1, 2}) {
            data.box[s] = s - 1;
            data.peerAccount[s] = QStringLiteral("B000%1").arg(s);
            data.peerName[s] = QStringLiteral("网友%1").arg(s);
            qv::SlotPlace p;
            p.buttonCaption = data.peerName[s];
            p.buttonVisible = true;
            table.setPlace(s, p);
        }
        table.activate(1);
    }
    void activateMain(bool on)
    {
        QApplication::setActiveWindow(on ? &main : nullptr);
        QCoreApplication::processEvents();
    }
};

TEST_F(TrayTest, UnreadSlotCountsFlashesAndNotifiesUntilClicked)
{
    activateMain(true);
    qv::ui::ChatTray tray(table, &main, fake, true);
    EXPECT_EQ(fake->count, 0);

    const QString longLine = QStringLiteral("网友2:") + QString(60, QChar(0x597D));
    table.addLine(1, longLine);
    table.setUnread(2);
    EXPECT_EQ(fake->count, 1);
    EXPECT_TRUE(tray.flashing());
    ASSERT_EQ(fake->notices.size(), 1);
    EXPECT_EQ(fake->notices[0], QStringLiteral("网友2|") + longLine.left(qv::ui::ChatTray::kNoticeChars) + QStringLiteral("…"));

    main.hide();
    fake->click();
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(data.shown, 2);          // brought up on the slot that flashed
    EXPECT_EQ(fake->count, 0);
    EXPECT_FALSE(tray.flashing());
    EXPECT_FALSE(fake->highlighted);
}

TEST_F(TrayTest, LineInShownSlotFlashesOnlyWhileWindowInBackground)
{
    qv::ui::ChatTray tray(table, &main, fake, true);
    activateMain(true);
    table.addLine(0, QStringLiteral("我:你好"));
    EXPECT_FALSE(tray.flashing());
    EXPECT_TRUE(fake->notices.isEmpty());

    activateMain(false);
    table.addLine(0, QStringLiteral("网友1:在吗"));
    EXPECT_TRUE(tray.flashing());
    EXPECT_EQ(fake->notices, QStringList{QStringLiteral("网友1|网友1:在吗")});
    EXPECT_EQ(fake->count, 0);         // shown table carry no unread mark
}

TEST_F(TrayTest, NoticesOffStillCountsAndFlashes)
{
    activateMain(false);
    qv::ui::ChatTray tray(table, &main, fake, false);
    table.addLine(1, QStringLiteral("网友2:hi"));
    table.setUnread(2);
    EXPECT_EQ(fake->count, 1);
    EXPECT_TRUE(tray.flashing());
    EXPECT_TRUE(fake->notices.isEmpty());
}

// The QSystemTrayIcon view. The offscreen platform has no tray to dock the
// icon in: the test reads the icon's picture and tool tip, and sends the
// activation the platform sends when the icon is clicked.
TEST_F(TrayTest, SystemTrayIconShowsTheCountAndItsClickRaisesTheWindow)
{
    delete fake;   // the real view instead
    fake = nullptr;
    activateMain(true);
    qv::ui::TrayView *view = qv::ui::makeTrayIconView();
    qv::ui::ChatTray tray(table, &main, view, false);
    auto *icon = view->findChild<QSystemTrayIcon *>();
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->isVisible());
    ASSERT_FALSE(icon->icon().isNull());
    EXPECT_EQ(icon->toolTip(), QStringLiteral("Qelvara"));
    // A point of the count's red badge, clear of its digit.
    const QPoint badgePoint(17, 23);
    auto badgeRed = [&] {
        const QColor c = icon->icon().pixmap(32, 32).toImage().pixelColor(badgePoint);
        return c.red() > 150 && c.green() < 100 && c.blue() < 100;
    };
    EXPECT_FALSE(badgeRed());

    // An unread slot: the count in the tool tip and the badge on the picture.
    table.addLine(1, QStringLiteral("网友2:hi"));
    table.setUnread(2);
    EXPECT_EQ(icon->toolTip(), QStringLiteral("Qelvara - 1个窗口有新消息"));
    EXPECT_TRUE(badgeRed());
    EXPECT_TRUE(tray.flashing());

    // A right click only opens the menu; a click brings the window up on
    // the slot that flashed, and the count goes.
    main.hide();
    emit icon->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(main.isVisible());
    emit icon->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(main.isVisible());   // raising and activating it the offscreen platform does not show
    EXPECT_EQ(data.shown, 2);
    EXPECT_EQ(icon->toolTip(), QStringLiteral("Qelvara"));
    EXPECT_FALSE(badgeRed());
    EXPECT_FALSE(tray.flashing());

    // The menu's one item does the same.
    main.hide();
    ASSERT_TRUE(icon->contextMenu());
    const QList<QAction *> actions = icon->contextMenu()->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("显示主窗口"));
    actions[0]->trigger();
    EXPECT_TRUE(main.isVisible());
}

} // namespace
