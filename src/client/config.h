#pragma once
// The configuration and identity files of the installation folder:
// useDL.DAT (connectivity host), VER1.TMP (version probe) and LDSYS.DAT
// (identity file written after each probe and read back at once).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>

namespace qv {

struct ClientSession;

// --- useDL.DAT ---------------------------------------------------------
enum class UseDlStatus { Ok, Missing, Short };
// Reads useDL.DAT: lines 1 and 2 are skipped, line 3 trimmed is the host.
// A file with fewer than three lines or an empty third line is Short.
UseDlStatus readUseDl(const QString &path, QString *probeHost);
// The Chinese message for a failed read (the caller shows it and exits).
QString useDlErrorText(UseDlStatus status);
// Reads the installation's useDL.DAT into the session's probeHost.
UseDlStatus loadProbeHost(ClientSession &session);

// --- version probe -------------------------------------------------------
// Writes VER1.TMP (a blank line, then the system's product name), reads its
// first two lines back and sets the session's osKind: "C:\WINDOWS" when the second line
// names Windows 98, "WINNT" otherwise (also when the file cannot be written).
void probeVersion(ClientSession &session);
QString osKindFromVersionText(const QString &fileText);

// --- LDSYS.DAT -----------------------------------------------------------
extern const char *const kIdentityFileName;   // "LDSYS.DAT"

// The file text: "hip.htm", "*HTMEND", two lines per entry 0..count-1
// (address + 20 blanks + "MYIP"+i, gateway + 20 blanks + "GAT"+i), "*IPEND",
// then the main-server address padded to 24 characters + "z_srv". GBK, CR LF.
QByteArray identityFileText(const std::array<QString, 10> &ips,
                            const std::array<QString, 10> &gateways,
                            int count, const QString &mainServerAddress);

struct IdentityReadBack {
    QStringList pageLines;      // lines before "*HTMEND"
    QStringList ips;            // first 15 characters of each address line, trimmed
    QStringList gateways;
};
IdentityReadBack parseIdentityFile(const QByteArray &fileBytes);

// Writes LDSYS.DAT from the session's localIps, gateways and ipCount (whole or
// not at all).
bool writeIdentityFile(const ClientSession &session);
// Reads LDSYS.DAT back into the session's localIps and gateways (from entry 0 on).
// Returns the number of entries read back, -1 when the file cannot be read.
int readIdentityFile(ClientSession &session);

// What the login window's lists show after a read-back: for i = 0.. while the
// address is not empty, entries of the address and gateway lists; the address
// list shows entry 0; the gateway list shows entry 0's gateway only when it is
// not empty and differs from the address.
struct IdentityLists {
    QStringList ips;
    QStringList gateways;
    QString shownIp;
    QString shownGateway;
    bool gatewayChosen = false;
};
IdentityLists identityLists(const ClientSession &session, int entriesReadBack);

} // namespace qv
