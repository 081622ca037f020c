/*
 * Converts between user records and the compact text that carries them: a kind character, five
 * characters holding the packed IPv4 address, one time character, then the name. The scan record
 * adds "!", a five-character account, the relay text and a line feed. Both build functions pack
 * the address first and give an empty result when it cannot be packed. Both parsers share
 * readPackedFields for the first seven characters and differ only in how they split the rest.
 * Names longer than kRecordNameMax are cut on receipt and flagged.
 */
#include "protocol/presence_record.h"

#include "platform/text.h"

#include <QStringList>

namespace qv {

namespace {

constexpr quint64 kBase = 255;
constexpr int kCodeOffset = 28;
constexpr int kCodeMax = 127;  // records are ASCII

// Accepts codes 28 to 127 only, so the value returned is 0 to 99, one two-digit group.
bool readCode(QChar c, int *value)
{
    const int code = c.unicode();
    if (code < kCodeOffset || code > kCodeMax)
        return false;
    *value = code - kCodeOffset;
    return true;
}

QChar codeChar(int value) { return QChar(ushort(kCodeOffset + value)); }

} // namespace

QString packAddress(const QString &dotted)
{
    const QStringList parts = trimBlanks(dotted).split(QLatin1Char('.'));
    if (parts.size() != 4)
        return QString();
    quint64 n = 0;
    for (const QString &part : parts) {
        bool ok = false;
        const uint octet = part.toUInt(&ok);
        if (!ok || octet > 255 || part.isEmpty() || part.size() > 3)
            return QString();
        n = n * kBase + octet;
    }
    // Zero-padded to ten digits, so 165813751 becomes "0165813751", cut into groups 01, 65, 81,
    // 37, 51 and sent as codes 29, 93, 109, 65, 79.
    const QString digits = QStringLiteral("%1").arg(n, 10, 10, QLatin1Char('0'));
    QString packed;
    for (int i = 0; i < 10; i += 2)
        packed += codeChar(digits.mid(i, 2).toInt());
    return packed;
}

std::optional<QString> unpackAddress(const QString &five)
{
    if (five.size() != 5)
        return std::nullopt;
    quint64 n = 0;
    for (QChar c : five) {
        int group = 0;
        if (!readCode(c, &group) || group > 99)
            return std::nullopt;
        n = n * 100 + quint64(group);
    }
    // Undoes the base-255 packing digit by digit. A lower octet of 255 was carried into the next
    // one when packed, so it cannot come back.
    const quint64 d = n % kBase;
    n /= kBase;
    const quint64 c = n % kBase;
    n /= kBase;
    const quint64 b = n % kBase;
    const quint64 a = n / kBase;
    // Five groups can reach 9999999999, which divides to more than 255 in the top place.
    if (a > 255)
        return std::nullopt;
    return QStringLiteral("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d);
}

int presenceKindCode(int startNo, int playType)
{
    // Examples: start 1 and type 12 give 60; start 0 and type 5 give 33; start 1 and type 5 give
    // 43; start 0 and type 12 give 50. decodeKindCode maps each back.
    if (startNo == 1 && playType > 10)
        return playType + 48;
    if (startNo != 1 && playType < 11)
        return playType + 28;
    return playType + 38;
}

int scanKindCode(int startFlag, int playType)
{
    // Start flag 1 with type 12 gives 28+12+10+10 = 60, the same code as presenceKindCode, so one
    // decoder serves both.
    return kCodeOffset + playType + (startFlag != 0 ? 10 : 0) + (playType >= 10 ? 10 : 0);
}

KindFields decodeKindCode(int code)
{
    const int k = code - kCodeOffset;
    if (k < 0)
        return {};
    KindFields f;
    // Code 60 gives k 32, flag 1, type 12. Code 50 gives k 22, flag (2 % 2) = 0, type 12.
    f.startFlag = (k / 10) % 2;
    if (f.startFlag == 0)
        f.playType = k > 10 ? k - 10 : k;
    else
        f.playType = k > 20 ? k - 20 : k - 10;
    return f;
}

// --- Presence record ---------------------------------------------------------------

QString buildPresenceRecord(const PresenceRecord &record)
{
    const QString address = packAddress(record.address);
    if (address.isEmpty())
        return QString();
    // The whole record is trimmed, not only the name.
    return trimBlanks(QChar(ushort(presenceKindCode(record.startNo, record.playType))) + address
                      + codeChar(record.upTime) + record.name);
}

namespace {

// Positions 1 to 7, common to both records: kind, address, time on line.
struct PackedFields {
    KindFields kind;
    QString address;
    int upTime = 0;
};

std::optional<PackedFields> readPackedFields(const QString &text)
{
    int kind = 0;
    PackedFields p;
    // On a short text, mid yields fewer than five characters, which unpackAddress rejects, so
    // reading it before the size test is harmless.
    const std::optional<QString> address = unpackAddress(text.mid(1, 5));
    if (text.size() < 7 || !readCode(text.at(0), &kind) || !readCode(text.at(6), &p.upTime) || !address)
        return std::nullopt;
    // readCode removed the offset, but decodeKindCode expects the raw code, so it is added back.
    p.kind = decodeKindCode(kind + kCodeOffset);
    p.address = *address;
    return p;
}

// Cuts a name to the longest a record carries; true when it was longer.
bool cutName(QString &name)
{
    if (name.size() <= kRecordNameMax)
        return false;
    name.truncate(kRecordNameMax);
    return true;
}

} // namespace

std::optional<ReceivedPresence> parsePresenceRecord(const QString &text)
{
    const std::optional<PackedFields> p = readPackedFields(text);
    if (!p)
        return std::nullopt;
    ReceivedPresence r;
    r.record.address = p->address;
    r.record.startNo = p->kind.startFlag;
    r.record.playType = p->kind.playType;
    r.record.upTime = p->upTime;
    r.record.name = text.mid(7);
    r.nameCut = cutName(r.record.name);
    return r;
}

// --- Scan record ---------------------------------------------------------------------

QString buildScanRecord(const ScanRecord &record)
{
    const QString address = packAddress(record.address);
    if (address.isEmpty())
        return QString();
    return QChar(ushort(scanKindCode(record.startFlag, record.playType))) + address
        + codeChar(record.upTime) + trimBlanks(record.name) + QLatin1Char('!') + record.account
        + record.relay + QLatin1Char('\n');
}

std::optional<ReceivedScan> parseScanLine(const QString &line)
{
    // The search starts at index 7, past the packed fields, whose characters may include "!".
    const qsizetype bang = line.indexOf(QLatin1Char('!'), 7);
    const std::optional<PackedFields> p = readPackedFields(line);
    if (line.size() < 8 || bang < 0 || !p)
        return std::nullopt;
    ReceivedScan r;
    r.record.address = p->address;
    r.record.startFlag = p->kind.startFlag;
    r.record.playType = p->kind.playType;
    r.record.upTime = p->upTime;
    r.record.name = line.mid(7, bang - 7);
    r.nameCut = cutName(r.record.name);
    // The account is the five characters after "!", and the relay is everything after them.
    r.record.account = line.mid(bang + 1, 5);
    r.record.relay = line.mid(bang + 6);
    return r;
}

} // namespace qv
