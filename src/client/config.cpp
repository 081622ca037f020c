/*
 * Reads and writes the installation folder's small GBK text files. useDL.DAT gives the session's
 * probe host. VER1.TMP is written with the system's product name and read back to choose osKind.
 * LDSYS.DAT is built from the session's address and gateway arrays and parsed back into the same
 * arrays. Reads load the whole file through readFile, and writes go through writeWhole, which
 * replaces a file only after every byte was written.
 */
#include "client/config.h"

#include "client/session.h"
#include "platform/gbk.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "client/state.h"

#include <QFile>
#include <QSaveFile>
#include <QSysInfo>

namespace qv {

namespace {
bool readFile(const QString &path, QByteArray *bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    *bytes = f.readAll();
    return true;
}

// Returns true only when the full byte count was written and commit() put the new file in place;
// on a short write cancelWriting() leaves any old file untouched.
bool writeWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile f(path);
    // Unbuffered: with its own buffer QSaveFile's commit() misses a write
    // that failed on a full disk and puts an empty file in place.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

// The gap between a value and its tag in LDSYS.DAT lines; the parser reads only the first 15
// characters of a line, so the tag never reaches it.
const QString kBlanks20(20, QLatin1Char(' '));
} // namespace

// --- useDL.DAT ---------------------------------------------------------

UseDlStatus readUseDl(const QString &path, QString *probeHost)
{
    QByteArray bytes;
    // A missing file and one that exists but cannot be opened both give Missing.
    if (!QFile::exists(path) || !readFile(path, &bytes))
        return UseDlStatus::Missing;
    const QStringList lines = readLines(fromGbk(bytes));
    if (lines.size() < 3)
        return UseDlStatus::Short;
    const QString host = trimBlanks(lines.at(2));
    if (host.isEmpty())
        return UseDlStatus::Short;
    if (probeHost)
        *probeHost = host;
    return UseDlStatus::Ok;
}

QString useDlErrorText(UseDlStatus status)
{
    switch (status) {
    case UseDlStatus::Missing:
        return QStringLiteral("找不到配置文件 useDL.DAT，程序不能继续!");
    case UseDlStatus::Short:
        return QStringLiteral("配置文件 useDL.DAT 内容不完整(第三行应为网络测试主机)，程序不能继续!");
    case UseDlStatus::Ok:
        break;
    }
    return QString();
}

UseDlStatus loadProbeHost(ClientSession &session)
{
    QString host;
    const UseDlStatus st = readUseDl(installPath(QStringLiteral("useDL.DAT")), &host);
    if (st == UseDlStatus::Ok)
        session.probeHost = host;
    return st;
}

// --- version probe -------------------------------------------------------

QString osKindFromVersionText(const QString &fileText)
{
    const QStringList lines = readLines(fileText);
    const QString second = lines.size() > 1 ? lines.at(1) : QString();
    return second.contains(QLatin1String("Windows 98")) ? QStringLiteral("C:\\WINDOWS") : QStringLiteral("WINNT");
}

void probeVersion(ClientSession &session)
{
    const QString path = installPath(QStringLiteral("VER1.TMP"));
    // The old file goes first, so a failed write leaves nothing to read back: bytes stay empty,
    // there is no second line, and osKind becomes WINNT.
    QFile::remove(path);
    writeWhole(path, toGbk(QStringLiteral("\r\n") + QSysInfo::prettyProductName() + QStringLiteral("\r\n")));
    QByteArray bytes;
    readFile(path, &bytes);
    session.osKind = osKindFromVersionText(fromGbk(bytes));
}

// --- LDSYS.DAT -----------------------------------------------------------

const char *const kIdentityFileName = "LDSYS.DAT";

QByteArray identityFileText(const std::array<QString, 10> &ips, const std::array<QString, 10> &gateways,
                            int count, const QString &mainServerAddress)
{
    QStringList lines;
    lines << QStringLiteral("hip.htm") << QStringLiteral("*HTMEND");
    // Clamped to the arrays' size: a count of 12 writes ten entries, and a negative count writes
    // none.
    count = qBound(0, count, 10);
    for (int i = 0; i < count; ++i) {
        lines << ips[i] + kBlanks20 + QStringLiteral("MYIP") + QString::number(i);
        lines << gateways[i] + kBlanks20 + QStringLiteral("GAT") + QString::number(i);
    }
    lines << QStringLiteral("*IPEND");
    lines << mainServerAddress.leftJustified(24, QLatin1Char(' '), true) + QStringLiteral("z_srv");
    return toGbk(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

IdentityReadBack parseIdentityFile(const QByteArray &fileBytes)
{
    IdentityReadBack r;
    const QStringList lines = readLines(fromGbk(fileBytes));
    int pos = 0;
    while (pos < lines.size() && lines.at(pos) != QLatin1String("*HTMEND"))
        r.pageLines << lines.at(pos++);
    // With no "*HTMEND" every line went to pageLines and pos passes the end, so the loop below
    // reads no entries.
    ++pos;   // the "*HTMEND" line
    while (pos < lines.size()) {
        const QString line = lines.at(pos++);
        if (line == QLatin1String("*IPEND"))
            break;
        r.ips << trimBlanks(leftOf(line, 15));
        // An address line with nothing after it still gets an empty gateway, so ips and gateways
        // keep the same length, which readIdentityFile relies on when it indexes both.
        if (pos >= lines.size()) {
            r.gateways << QString();
            break;
        }
        r.gateways << trimBlanks(leftOf(lines.at(pos++), 15));
    }
    // The "z_srv" line that follows is read and discarded.
    return r;
}

bool writeIdentityFile(const ClientSession &session)
{
    return writeWhole(installPath(QString::fromLatin1(kIdentityFileName)),
                      identityFileText(session.localIps, session.gateways, session.ipCount, settings().mainServerAddress));
}

int readIdentityFile(ClientSession &session)
{
    QByteArray bytes;
    if (!readFile(installPath(QString::fromLatin1(kIdentityFileName)), &bytes))
        return -1;
    const IdentityReadBack r = parseIdentityFile(bytes);
    // Only as many entries as the arrays hold: a file with 12 address lines sets entries 0 to 9
    // and returns 10, and entries past n keep their old values.
    const int n = int(qMin<qsizetype>(r.ips.size(), kIdentityEntries));
    for (int i = 0; i < n; ++i) {
        session.localIps[i] = r.ips.at(i);
        session.gateways[i] = r.gateways.at(i);
    }
    return n;
}

IdentityLists identityLists(const ClientSession &session, int entriesReadBack)
{
    IdentityLists l;
    const int n = qBound(0, entriesReadBack, kIdentityEntries);
    // Stops at the first empty address, even below n.
    for (int i = 0; i < n && !session.localIps[i].isEmpty(); ++i) {
        l.ips << session.localIps[i];
        l.gateways << session.gateways[i];
    }
    l.shownIp = session.localIps[0];
    if (!session.gateways[0].isEmpty() && session.gateways[0] != session.localIps[0]) {
        l.shownGateway = session.gateways[0];
        l.gatewayChosen = true;
    }
    return l;
}

} // namespace qv
