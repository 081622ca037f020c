/*
 * Tests the GBK helpers and the text splitters: byte lengths and round trips, a stream decoder
 * that holds a lead byte split across reads, trimming that strips only spaces, and line and item
 * reading.
 */
#include "platform/gbk.h"
#include "platform/text.h"

#include <gtest/gtest.h>

using namespace qv;

TEST(Gbk, ByteLengthsAndRoundTrip)
{
    struct Case { QString text; int bytes; };
    const Case cases[] = {
        {QStringLiteral("abc"), 3},
        {QStringLiteral("中"), 2},
        {QStringLiteral("中文abc"), 7},
        {QStringLiteral("　"), 2}, // full-width space
        {QString(), 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(gbkLength(c.text), c.bytes) << c.text.toStdString();
        EXPECT_EQ(fromGbk(toGbk(c.text)), c.text);
    }
    EXPECT_EQ(toGbk(QStringLiteral("中")), QByteArray("\xD6\xD0"));
}

TEST(Gbk, StreamDecoderKeepsSplitCharacter)
{
    GbkStreamDecoder d;
    // The chunk ends inside a two-byte character, so its lead byte has to wait for the next call.
    QString out = d.decode(QByteArray("a\xD6"));
    out += d.decode(QByteArray("\xD0" "b"));
    EXPECT_EQ(out, QStringLiteral("a中b"));
}

TEST(Text, TrimBlanksOnly)
{
    // Tabs and carriage returns are not blanks, so trimming stops at them.
    EXPECT_EQ(trimBlanks(QStringLiteral("  a b \r")), QStringLiteral("a b \r"));
    EXPECT_EQ(trimBlanks(QStringLiteral("\tx ")), QStringLiteral("\tx"));
}

TEST(Text, LinesAndItems)
{
    EXPECT_EQ(readLines(QStringLiteral("a\r\nb\nc")), (QStringList{"a", "b", "c"}));
    // A final line break ends the last line without adding an empty one.
    EXPECT_EQ(readLines(QStringLiteral("a\r\n\r\n")), (QStringList{"a", ""}));
    ItemReader r(QStringLiteral("  one, two\r\n\r\n\"x,y\"\nlast"));
    EXPECT_EQ(r.nextNonEmpty(), QStringLiteral("one"));
    EXPECT_EQ(r.nextNonEmpty(), QStringLiteral("two"));
    EXPECT_EQ(r.nextNonEmpty(), QStringLiteral("x,y"));
    EXPECT_EQ(r.nextNonEmpty(), QStringLiteral("last"));
    EXPECT_TRUE(r.nextNonEmpty().isEmpty());
}
