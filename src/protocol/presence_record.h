#pragma once
// The records that describe one online user on the wire:
// - the presence record, sent bare on a chat socket in answer to "C_N";
// - the scan record, exchanged on the LAN presence port, ended by a line feed.
//
// Both pack the IPv4 address a.b.c.d as the number a*255^3 + b*255^2 + c*255
// + d, written as ten decimal digits and cut into five two-digit groups, each
// group g sent as the character with code 28 + g. The base is 255, not 256,
// so an address with an octet of 255 (other than the first) does not come
// back as it was sent: 192.168.255.1 arrives as 192.169.0.1.
#include <QString>
#include <optional>

namespace qv {

// Five characters for a dotted IPv4 address; empty when the text is not four
// decimal octets of 0 to 255.
QString packAddress(const QString &dotted);
// The dotted address of five packed characters; nullopt when a character
// lies outside codes 28 to 127 or the number is too large for an address.
std::optional<QString> unpackAddress(const QString &five);

// Kind character of a presence record: Play_Type + 38, but Play_Type + 48
// when Start_No is 1 and Play_Type is above 10, and Play_Type + 28 when
// Start_No is not 1 and Play_Type is below 11.
int presenceKindCode(int startNo, int playType);
// Kind character of a scan record: 28 + play type, plus 10 when the start
// flag is not 0, plus 10 when the play type is 10 or more.
int scanKindCode(int startFlag, int playType);

// Start flag and play type read back from a kind character: k = code - 28;
// the flag is the tens digit of k modulo 2; the type is k - 10 (flag 0, k
// above 10), k (flag 0), k - 20 (flag 1, k above 20) or k - 10 (flag 1).
struct KindFields {
    int startFlag = 0;
    int playType = 0;
};
KindFields decodeKindCode(int code);

// Longest name a record carries; a longer one is cut on receipt.
inline constexpr int kRecordNameMax = 10;

// --- Presence record (chat socket) -----------------------------------------------

// 1 kind, 2-6 address, 7 the character 28 + UP_Time, 8 on the name.
struct PresenceRecord {
    QString address;   // dotted
    int startNo = 0;
    int playType = 0;
    int upTime = 0;
    QString name;
};
// The record as sent: blanks at both ends removed. Empty when the address
// cannot be packed.
QString buildPresenceRecord(const PresenceRecord &record);

struct ReceivedPresence {
    PresenceRecord record;
    bool nameCut = false;  // the name was longer than ten characters ("出错！  ")
};
// nullopt for a text shorter than seven characters or one whose kind,
// address or time characters cannot be read.
std::optional<ReceivedPresence> parsePresenceRecord(const QString &text);

// --- Scan record (LAN presence port) ------------------------------------------------

inline constexpr char kScanHello[] = "KKKKKKK{++";   // probe, on connect
inline constexpr char kScanListEnd[] = "KKKKKKK{[";  // answerer, after its records
inline constexpr char kScanBusy[] = "{---";          // no answering socket free

// kind, address, 28 + time on line, name (blanks removed), "!", account,
// relay address, line feed.
struct ScanRecord {
    QString address;   // dotted
    int startFlag = 0;
    int playType = 0;
    int upTime = 0;
    QString name;
    QString account;
    QString relay;     // empty for a user reached directly
};
// With its line feed. Empty when the address cannot be packed.
QString buildScanRecord(const ScanRecord &record);

struct ReceivedScan {
    ScanRecord record;
    bool nameCut = false;  // the name was longer than ten characters ("出错！  ")
};
// One line (without its line feed). nullopt for a line shorter than eight
// characters, without "!" at or after position 8, or whose packed fields
// cannot be read.
std::optional<ReceivedScan> parseScanLine(const QString &line);

} // namespace qv
