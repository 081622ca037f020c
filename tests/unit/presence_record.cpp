// Presence and scan records: base-255 address packing, kind characters, and
// reading records back, malformed ones included.
#include "protocol/presence_record.h"

#include <QList>

#include <gtest/gtest.h>

using namespace qv;

namespace {

// Lists the UTF-16 code units of s as ints, so packed characters can be compared as numbers.
QList<int> codes(const QString &s)
{
    QList<int> out;
    for (QChar c : s)
        out << c.unicode();
    return out;
}

// Builds a string from raw code units, used to make records whose codes fall outside the ranges
// the parsers accept.
QString fromCodes(std::initializer_list<int> list)
{
    QString s;
    for (int c : list)
        s += QChar(ushort(c));
    return s;
}

} // namespace

TEST(PresenceRecord, AddressPackingVectors)
{
    struct Case { QString address; QList<int> packed; QString back; };
    const Case cases[] = {
        {QStringLiteral("10.0.0.1"), {29, 93, 109, 65, 79}, QStringLiteral("10.0.0.1")},
        {QStringLiteral("192.168.1.5"), {59, 122, 82, 112, 88}, QStringLiteral("192.168.1.5")},
        {QStringLiteral("0.0.0.0"), {28, 28, 28, 28, 28}, QStringLiteral("0.0.0.0")},
        {QStringLiteral("127.0.0.2"), {}, QStringLiteral("127.0.0.2")},
        {QStringLiteral(" 192.168.0.1 "), {}, QStringLiteral("192.168.0.1")},
        // An octet of 255 carries into the octet before it.
        {QStringLiteral("192.168.255.1"), {}, QStringLiteral("192.169.0.1")},
        {QStringLiteral("10.0.0.255"), {}, QStringLiteral("10.0.1.0")},
        {QStringLiteral("255.255.255.255"), {}, QStringLiteral("256.1.1.0")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        const QString packed = packAddress(c.address);
        // An empty expected list means only the round trip is checked for that address.
        if (!c.packed.isEmpty()) {
            EXPECT_EQ(codes(packed), c.packed);
        }
        // The 256 case is the all-255 address, whose carry runs past the first octet, so unpacking
        // must refuse it.
        if (c.back.startsWith(QLatin1String("256"))) {
            EXPECT_FALSE(unpackAddress(packed));  // no address has a first octet of 256
            continue;
        }
        EXPECT_EQ(unpackAddress(packed), c.back);
    }

    // Anything but four dotted decimal octets from 0 to 255, surrounding blanks aside, packs to an
    // empty string.
    for (const QString &bad : {QStringLiteral("1.2.3"), QStringLiteral("1.2.3.4.5"),
                               QStringLiteral("256.1.1.1"), QStringLiteral("a.b.c.d"),
                               QStringLiteral("1..2.3"), QStringLiteral("-1.2.3.4"), QString()})
        EXPECT_TRUE(packAddress(bad).isEmpty()) << bad.toStdString();

    // Unpacking needs exactly five characters, each from 28 to 127, so that every group is 0 to
    // 99; wide characters fail the same test.
    EXPECT_FALSE(unpackAddress(QStringLiteral("\x1d\x5d\x6d\x41")));     // four characters
    EXPECT_FALSE(unpackAddress(fromCodes({29, 93, 109, 65, 27})));       // code below 28
    EXPECT_FALSE(unpackAddress(fromCodes({29, 93, 109, 65, 128})));      // group above 99
    EXPECT_FALSE(unpackAddress(QStringLiteral("中中中中中")));
}

TEST(PresenceRecord, KindCharacters)
{
    struct Case { int startNo, playType, presence, scan; };
    // In these cases the scan code equals the presence code except for type 10, which is 10
    // higher. Presence gives (0,10) and (1,0) the same 38, while scan gives them 48 and 38.
    const Case cases[] = {
        {0, 0, 28, 28}, {0, 9, 37, 37}, {0, 10, 38, 48}, {0, 11, 49, 49}, {0, 19, 57, 57},
        {1, 0, 38, 38}, {1, 9, 47, 47}, {1, 10, 48, 58}, {1, 11, 59, 59}, {1, 19, 67, 67},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(presenceKindCode(c.startNo, c.playType), c.presence) << c.startNo << "/" << c.playType;
        EXPECT_EQ(scanKindCode(c.startNo, c.playType), c.scan) << c.startNo << "/" << c.playType;
    }
    // The reader gives back every flag and type the scan record can carry.
    for (int flag = 0; flag <= 1; ++flag) {
        for (int type = 0; type <= 19; ++type) {
            // Every flag and type pair must come back from its scan code, which needs the scan
            // codes to be distinct.
            const KindFields f = decodeKindCode(scanKindCode(flag, type));
            EXPECT_EQ(f.startFlag, flag) << type;
            EXPECT_EQ(f.playType, type) << flag;
        }
    }
}

TEST(PresenceRecord, BuildAndRead)
{
    const PresenceRecord rec{QStringLiteral("10.0.0.1"), 0, 0, 0, QStringLiteral("小明")};
    const QString wire = buildPresenceRecord(rec);
    EXPECT_EQ(codes(wire.left(7)), (QList<int>{28, 29, 93, 109, 65, 79, 28}));
    EXPECT_EQ(wire.mid(7), QStringLiteral("小明"));

    struct Case { PresenceRecord rec; };
    // The ten-character name is at the limit and must come back uncut; the empty name must parse
    // too.
    const Case cases[] = {
        {rec},
        {{QStringLiteral("192.168.1.5"), 1, 3, 7, QStringLiteral("Tom")}},
        {{QStringLiteral("127.0.0.2"), 0, 15, 40, QStringLiteral("一二三四五六七八九十")}},
        {{QStringLiteral("127.0.0.2"), 1, 12, 0, QString()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rec.name.toStdString());
        const std::optional<ReceivedPresence> r = parsePresenceRecord(buildPresenceRecord(c.rec));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->record.address, c.rec.address);
        EXPECT_EQ(r->record.startNo, c.rec.startNo);
        EXPECT_EQ(r->record.playType, c.rec.playType);
        EXPECT_EQ(r->record.upTime, c.rec.upTime);
        EXPECT_EQ(r->record.name, c.rec.name);
        EXPECT_FALSE(r->nameCut);
    }

    // The finished record loses the blanks at its ends.
    EXPECT_EQ(buildPresenceRecord({QStringLiteral("10.0.0.1"), 0, 0, 0, QStringLiteral("Tom  ")}).mid(7),
              QStringLiteral("Tom"));
    // An address that does not pack empties the whole record.
    EXPECT_TRUE(buildPresenceRecord({QStringLiteral("10.0.0"), 0, 0, 0, QStringLiteral("x")}).isEmpty());

    // A name longer than ten characters is cut and marked.
    const std::optional<ReceivedPresence> longName =
        parsePresenceRecord(buildPresenceRecord({QStringLiteral("10.0.0.1"), 0, 0, 0,
                                                 QStringLiteral("ABCDEFGHIJKLM")}));
    ASSERT_TRUE(longName);
    // The first ten characters are kept and nameCut is set.
    EXPECT_EQ(longName->record.name, QStringLiteral("ABCDEFGHIJ"));
    EXPECT_TRUE(longName->nameCut);

    // A record needs seven characters before the name, an address that unpacks, and kind and time
    // codes of at least 28.
    const QString bad[] = {
        QStringLiteral("123456"),        // shorter than seven
        QStringLiteral("hello world"),   // the packed number is no address
        fromCodes({20, 29, 93, 109, 65, 79, 28}) + QStringLiteral("x"),  // kind below 28
        fromCodes({28, 29, 93, 109, 65, 79, 20}) + QStringLiteral("x"),  // time below 28
        QStringLiteral("中文中文中文中文"),
    };
    for (const QString &b : bad)
        EXPECT_FALSE(parsePresenceRecord(b)) << b.toStdString();
}

TEST(PresenceRecord, ScanRecords)
{
    // The record of a user with flag 0, type 0 and time 0: codes 28 at positions 1 and 7.
    const QString line = fromCodes({28}) + packAddress(QStringLiteral("10.0.0.1")) + fromCodes({28})
        + QStringLiteral("Tom!AB12C10.1.2.3");
    // A scan line adds to the presence layout a '!' after the name, then the account and a relay
    // address, here AB12C and then 10.1.2.3.
    const std::optional<ReceivedScan> r = parseScanLine(line);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->record.address, QStringLiteral("10.0.0.1"));
    EXPECT_EQ(r->record.startFlag, 0);
    EXPECT_EQ(r->record.playType, 0);
    EXPECT_EQ(r->record.upTime, 0);
    EXPECT_EQ(r->record.name, QStringLiteral("Tom"));
    EXPECT_EQ(r->record.account, QStringLiteral("AB12C"));
    EXPECT_EQ(r->record.relay, QStringLiteral("10.1.2.3"));
    EXPECT_FALSE(r->nameCut);

    const ScanRecord own{QStringLiteral("10.0.0.1"), 0, 0, 0, QStringLiteral(" Tom "),
                         QStringLiteral("AB12C"), QStringLiteral("10.1.2.3")};
    // Building trims the name's blanks and ends the line with a line feed, which parseScanLine
    // expects to be already removed.
    EXPECT_EQ(buildScanRecord(own), line + QLatin1Char('\n'));

    const ScanRecord cases[] = {
        {QStringLiteral("192.168.1.5"), 1, 12, 3, QStringLiteral("小明"), QStringLiteral("XY34Z"), QString()},
        {QStringLiteral("127.0.0.2"), 0, 19, 0, QString(), QStringLiteral("K9K9K"), QStringLiteral("127.0.0.9")},
    };
    // These round trips, one with no relay and one with no name, check that empty fields survive.
    for (const ScanRecord &c : cases) {
        const QString built = buildScanRecord(c);
        ASSERT_TRUE(built.endsWith(QLatin1Char('\n')));
        const std::optional<ReceivedScan> back = parseScanLine(built.chopped(1));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->record.address, c.address);
        EXPECT_EQ(back->record.startFlag, c.startFlag);
        EXPECT_EQ(back->record.playType, c.playType);
        EXPECT_EQ(back->record.upTime, c.upTime);
        EXPECT_EQ(back->record.name, c.name);
        EXPECT_EQ(back->record.account, c.account);
        EXPECT_EQ(back->record.relay, c.relay);
    }

    // Even with the name cut to ten, the account is still read from after the '!'.
    const std::optional<ReceivedScan> longName =
        parseScanLine(line.left(7) + QStringLiteral("ABCDEFGHIJKL!AB12C"));
    ASSERT_TRUE(longName);
    EXPECT_EQ(longName->record.name, QStringLiteral("ABCDEFGHIJ"));
    EXPECT_TRUE(longName->nameCut);
    EXPECT_EQ(longName->record.account, QStringLiteral("AB12C"));

    const QString bad[] = {
        line.left(7),                                 // shorter than eight
        line.left(7) + QStringLiteral("Tom AB12C"),    // no "!"
        QStringLiteral("!!!!!!!x"),                   // "!" only before position 8, bad codes
        QStringLiteral("KKKKKKK{["),                  // the list end is no record
        QStringLiteral("KKKKKKK{++"),
    };
    // Neither marker holds a '!', so both are refused the way a record without one is.
    for (const QString &b : bad)
        EXPECT_FALSE(parseScanLine(b)) << b.toStdString();
}
