/*
 * Encodes and decodes the one-line presence and scan records exchanged between peers. An IPv4
 * address packs into five characters, the start and play fields into one kind character and the up
 * time into one more; each character's code is a value plus 28. Scan records also carry the
 * account after a '!', then the relay text and a line feed.
 */
#include "presence/record.h"

#include "platform/text.h"

#include <QStringList>

namespace qv {

namespace {

constexpr quint64 kBase = 255;
constexpr int kCodeOffset = 28;
constexpr int kCodeMax = 127;  // records are ASCII

// Accepts only codes 28..127, giving values 0..99: one packed digit pair or one up time.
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
        // An empty part, more than three digits or a value over 255 makes the address unpackable,
        // returned as an empty string.
        if (!ok || octet > 255 || part.isEmpty() || part.size() > 3)
            return QString();
        n = n * kBase + octet;
    }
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
    // Undoes the base-255 combination from the lowest octet up: 16712194 gives 4, 3, 2 and 1, so
    // 1.2.3.4.
    const quint64 d = n % kBase;
    n /= kBase;
    const quint64 c = n % kBase;
    n /= kBase;
    const quint64 b = n % kBase;
    const quint64 a = n / kBase;
    if (a > 255)
        return std::nullopt;
    return QStringLiteral("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d);
}

// Worked values: startNo 1 with playType 5 gives 43, startNo 0 with playType 5 gives 33; playType
// 12 gives 60 or 50.
int presenceKindCode(int startNo, int playType)
{
    if (startNo == 1 && playType > 10)
        return playType + 48;
    if (startNo != 1 && playType < 11)
        return playType + 28;
    return playType + 38;
}

int scanKindCode(int startFlag, int playType)
{
    return kCodeOffset + playType + (startFlag != 0 ? 10 : 0) + (playType >= 10 ? 10 : 0);
}

KindFields decodeKindCode(int code)
{
    // The tens digit carries the start flag (odd means set), and play types of 10 and up sit ten
    // higher: 43 gives k = 15, start 1, type 5; 60 gives k = 32, start 1, type 12.
    const int k = code - kCodeOffset;
    if (k < 0)
        return {};
    KindFields f;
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
    // The kind character, five address characters and the up time character come first, then the
    // name; blanks at either end of the whole are trimmed.
    return trimBlanks(QChar(ushort(presenceKindCode(record.startNo, record.playType))) + address
                      + codeChar(record.upTime) + record.name);
}

std::optional<ReceivedPresence> parsePresenceRecord(const QString &text)
{
    if (text.size() < 7)
        return std::nullopt;
    int kind = 0;
    int upTime = 0;
    const std::optional<QString> address = unpackAddress(text.mid(1, 5));
    // Character 0 is the kind, 1 to 5 the address and 6 the up time. Everything after is the name,
    // cut to kRecordNameMax with nameCut set.
    if (!readCode(text.at(0), &kind) || !readCode(text.at(6), &upTime) || !address)
        return std::nullopt;
    ReceivedPresence r;
    const KindFields f = decodeKindCode(kind + kCodeOffset);
    r.record.address = *address;
    r.record.startNo = f.startFlag;
    r.record.playType = f.playType;
    r.record.upTime = upTime;
    r.record.name = text.mid(7);
    if (r.record.name.size() > kRecordNameMax) {
        r.record.name.truncate(kRecordNameMax);
        r.nameCut = true;
    }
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
    if (line.size() < 8)
        return std::nullopt;
    // The name runs from character 7 to the first '!' after it. The five characters after the '!'
    // are the account and the rest is the relay text, so a line cut short yields a shorter
    // account.
    const qsizetype bang = line.indexOf(QLatin1Char('!'), 7);
    int kind = 0;
    int upTime = 0;
    const std::optional<QString> address = unpackAddress(line.mid(1, 5));
    if (bang < 0 || !readCode(line.at(0), &kind) || !readCode(line.at(6), &upTime) || !address)
        return std::nullopt;
    ReceivedScan r;
    const KindFields f = decodeKindCode(kind + kCodeOffset);
    r.record.address = *address;
    r.record.startFlag = f.startFlag;
    r.record.playType = f.playType;
    r.record.upTime = upTime;
    r.record.name = line.mid(7, bang - 7);
    if (r.record.name.size() > kRecordNameMax) {
        r.record.name.truncate(kRecordNameMax);
        r.nameCut = true;
    }
    r.record.account = line.mid(bang + 1, 5);
    r.record.relay = line.mid(bang + 6);
    return r;
}

} // namespace qv
