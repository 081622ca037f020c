// Names of transfers: offered names reduced to a base name, target paths,
// list patterns, the resume marker.
#include "transfer/names.h"

#include <gtest/gtest.h>

using namespace qv;

// `plainFileName` keeps only the part after the last slash, backslash or drive colon. It removes
// control characters and trims outer blanks. A name made only of dots becomes empty, while a
// leading dot in a real name stays.
TEST(TransferNames, OfferedNameKeepsOnlyAPlainBaseName)
{
    const struct {
        const char *offered;
        const char *plain;
    } cases[] = {
        {"report.doc", "report.doc"},
        {"照片 01.jpg", "照片 01.jpg"},
        {"C:\\windows\\system.ini", "system.ini"},
        {"..\\..\\useDL.DAT", "useDL.DAT"},
        {"../../etc/passwd", "passwd"},
        {"/abs/path/x.bin", "x.bin"},
        {"D:evil.exe", "evil.exe"},
        {"..", ""},
        {"...", ""},
        {"dir/..", ""},
        {"a\tb\x01.txt", "ab.txt"},
        {"  spaced.txt  ", "spaced.txt"},
        {".hidden", ".hidden"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(plainFileName(QString::fromUtf8(c.offered)), QString::fromUtf8(c.plain)) << c.offered;
}

// `pathInFolder` adds no second slash after the root. `listFilter` turns "*.*" or an empty filter
// into "*". `resumeMarkerPath` appends a fixed suffix to the target path.
TEST(TransferNames, PathsPatternsAndMarker)
{
    EXPECT_EQ(pathInFolder(QStringLiteral("/x/kdat1"), QStringLiteral("a.bin")), QStringLiteral("/x/kdat1/a.bin"));
    EXPECT_EQ(pathInFolder(QStringLiteral("/"), QStringLiteral("a.bin")), QStringLiteral("/a.bin"));
    EXPECT_EQ(listFilter(QStringLiteral("*.*")), QStringLiteral("*"));
    EXPECT_EQ(listFilter(QString()), QStringLiteral("*"));
    EXPECT_EQ(listFilter(QStringLiteral("*.ka")), QStringLiteral("*.ka"));
    EXPECT_EQ(resumeMarkerPath(QStringLiteral("/x/a.bin")), QStringLiteral("/x/a.bin.！F"));
}
