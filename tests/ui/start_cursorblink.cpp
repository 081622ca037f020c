// The text cursor stops blinking after a quiet spell and blinks again at the
// next key press or click.
#include "platform/wait.h"
#include "shell/cursorblink.h"

#include <QApplication>
#include <QLineEdit>
#include <QStyleHints>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(CursorBlink, StopsWhenQuietAndBlinksAgainOnInput)
{
    QStyleHints *hints = QGuiApplication::styleHints();
    hints->setCursorFlashTime(1000);
    QLineEdit edit;
    edit.show();
    qv::ui::installCursorBlinkTimeout(500);

    struct Step {
        const char *what;
        std::function<void()> input;
    };
    const Step steps[] = {
        {"key press", [&] { QTest::keyClick(&edit, Qt::Key_A); }},
        {"click", [&] { QTest::mouseClick(&edit, Qt::LeftButton); }},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_TRUE(qv::waitUntil([&] { return hints->cursorFlashTime() == 0; }, 5));
        s.input();
        EXPECT_EQ(hints->cursorFlashTime(), 1000);
    }
    // Input keeps it blinking: the spell counts from the last one.
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(&edit, Qt::Key_B);
        qv::waitSeconds(0.1);
        EXPECT_EQ(hints->cursorFlashTime(), 1000);
    }
    EXPECT_TRUE(qv::waitUntil([&] { return hints->cursorFlashTime() == 0; }, 5));
}

} // namespace
