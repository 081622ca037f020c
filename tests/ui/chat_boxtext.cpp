// A chat box widget shown line by line: after every change it holds what
// setting the box's whole text (CR LF as line ends) gives, newest line
// first, the view at the top, whatever the lines hold and however the box's
// limit cuts the oldest.
#include "client/slots.h"
#include "shell/boxtext.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <functional>

using namespace qv;
using namespace qv::ui;

namespace {

// What a widget given the whole text holds.
QString asShown(QString text)
{
    QPlainTextEdit whole;
    whole.setPlainText(text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    return whole.toPlainText();
}

TEST(ChatBoxText, WidgetHoldsTheBoxTextAfterEveryChange)
{
    struct Step {
        const char *what;
        std::function<QString(const QString &box, int i)> next;  // the box's next text
        int times;
    };
    auto line = [](const QString &text) {
        return [text](const QString &box, int i) { return withLineAdded(box, text.arg(i)); };
    };
    const Step steps[] = {
        {"lines past the limit, cut anywhere", line(QStringLiteral("伴:(平静的说)第%1行 some text")), 300},
        {"long lines", line(QStringLiteral("甲:(说)%1 ") + QString(700, QLatin1Char('x'))), 6},
        {"lines with a line end inside", line(QStringLiteral("乙:一\r\n二%1\n三")), 40},
        {"lines with a lone CR and separators", line(QStringLiteral("丙:a\rb%1") + QChar(0x2029) + QStringLiteral("c")), 20},
        {"short lines again", line(QStringLiteral("丁:%1")), 200},
        {"the box closed", [](const QString &, int) { return QString(); }, 1},
        {"lines after the close", line(QStringLiteral("戊:%1")), 30},
        {"a whole new text", [](const QString &, int i) { return QStringLiteral("x%1\r\ny\r\n").arg(i); }, 3},
        {"the same text again", [](const QString &box, int) { return box; }, 2},
    };
    QPlainTextEdit w;
    w.resize(300, 200);
    w.show();
    BoxText shown;
    QString box;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        for (int i = 0; i < s.times; ++i) {
            box = s.next(box, i);
            shown.show(&w, box);
            ASSERT_EQ(w.toPlainText().toStdString(), asShown(box).toStdString()) << "after change " << i;
        }
        EXPECT_EQ(w.verticalScrollBar()->value(), 0);
        EXPECT_EQ(w.textCursor().position(), 0);
    }

    // Changed behind the helper's back, the widget is set whole again.
    w.setPlainText(QStringLiteral("other"));
    box = withLineAdded(box, QStringLiteral("己:新"));
    shown.show(&w, box);
    EXPECT_EQ(w.toPlainText(), asShown(box));
}

} // namespace
