/*
 * Builds the network check's targets from the client's identity, the process settings, the
 * account's home-site and FTP lookups and, when given, the scanner's last cycle. It then walks
 * this machine's interfaces that are up, to tell whether the own address is on one of them and to
 * list the other IPv4 addresses.
 */
#include "netcheck/targets.h"

#include "account/homesite.h"
#include "client/identity.h"
#include "platform/settings.h"
#include "presence/scanner.h"
#include "transfer/servicemode.h"

#include <QHostAddress>
#include <QNetworkInterface>

namespace qv::netcheck {

Targets targetsFor(const Identity &identity, const Scanner *scanner)
{
    const Settings &s = settings();
    Targets t;
    t.account = identity.myAccount.trimmed();
    t.name = identity.myUserName.trimmed();
    t.ownAddress = identity.myIp.trimmed();
    const HomeSiteLookup home = lookupHomeSite(t.account);
    t.homeHost = home.host;
    t.homePort = s.homePort;
    t.loginPath = home.path + QLatin1String(page::kUselog);
    t.gateway = identity.gatewayIp.trimmed();
    t.gatewayPort = s.gatewayPort;
    t.peerPort = s.peerPort;
    t.scanPort = s.scanPort;
    // Scanning counts as enabled only when the settings allow it and a scanner exists; without a
    // scanner the scan figures keep their Targets defaults.
    t.scanEnabled = s.scanEnabled && scanner;
    if (scanner) {
        const Scanner::CycleStats last = scanner->lastCycle();
        t.scanRunning = scanner->cycleRunning();
        t.scanProbed = last.probed;
        t.scanAnswered = last.answered;
        t.scanCycleMs = last.ms;
    }
    const FtpRecord ftp = ftpRecordOf(t.account);
    // The FTP login is filled only for a complete record; otherwise t.ftp keeps its default.
    if (ftp.complete())
        t.ftp = FtpLogin{ftp.host, s.ftpPort, ftp.user, ftp.password};
    t.smtpHost = s.smtpHost.trimmed();
    t.smtpPort = s.smtpPort;

    // The own address is on an interface of this machine (a loopback
    // address always is: the loopback interface holds the whole block).
    const QHostAddress own(t.ownAddress);
    // An empty or unparsable own address gives a null address, which is not loopback and equals no
    // interface address, so the flag stays false.
    t.ownAddressOnMachine = own.isLoopback();
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        if (!(i.flags() & QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry &e : i.addressEntries()) {
            const QHostAddress a = e.ip();
            if (a.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            // The own address is marked but not listed, and loopback addresses are left out, so
            // each listed entry reads as the interface name, a blank, then the address.
            if (a == own)
                t.ownAddressOnMachine = true;
            else if (!a.isLoopback())
                t.otherAddresses << i.humanReadableName() + QLatin1Char(' ') + a.toString();
        }
    }
    return t;
}

} // namespace qv::netcheck
