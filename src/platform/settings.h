#pragma once
// Every fixed address, port and built-in value of the system is a setting,
// kept in the installation folder's "qelvara.ini". Defaults are the system's
// own values; a loopback installation overrides the addresses.
#include <QList>
#include <QString>
#include <QStringList>

namespace qv {

struct Settings {
    // [net]
    QString ownAddress;          // empty: the interface probe decides
    QString ownGateway;          // used with ownAddress
    QString bindAddress;         // listeners' local address; empty: any
    // [ports]
    int homePort = 80;           // home sites and the probe host
    int peerPort = 8686;
    int gatewayPort = 8687;
    int scanPort = 5909;
    int ftpPort = 21;
    int smtpPort = 25;
    // [scan]
    bool scanEnabled = true;
    QStringList scanRanges{QStringLiteral("192.168.0.0/16")};
    int scanBatchSize = 10;
    double scanBatchWaitSeconds = 13;
    double scanCyclePauseSeconds = 9;
    double friendLookupSeconds = 300;
    // [web]
    QString welcomeUrl;          // "rurizi.htm" page
    QString welcomeUrl98;        // "rurizi98.htm" page
    QString downloadUrl;         // "/download.htm" page
    // [mail]
    QString smtpHost;
    QString heloName;
    QString mailSender;
    // [board]
    QString boardFtpHost;
    QString boardFtpUser;
    int boardFtpPort = 21;
    qint64 boardPageMaxBytes = 1024 * 1024; // a larger page on the board is not fetched
    // [site]
    QString kindMarker;          // 15 characters, URL-encoded, agreed with the servers
    QList<int> siteCodePositions;// six byte offsets into zhfpp.lda
    // The six-character site access code agreed with the servers. Only the
    // installer (which writes it into zhfpp.lda) and the servers use it; it
    // is not kept in qelvara.ini (the client reads zhfpp.lda).
    QString siteCode;
    QString cookieForm;          // Cookie line value of the form shapes
    QString cookieExit;          // Cookie line value of the exit shape
    QString mainServerAddress;   // last line of LDSYS.DAT, never contacted
    // [notify] desktop notice for a chat line the user cannot see (with a tray)
    bool desktopNotices = true;
    // [limits] wall-clock bounds of waits that had none or counted loop passes
    double probePollSeconds = 10;
    double networkWaitSeconds = 11;   // the connectivity wait at start before asking whether to wait on
    double answerWaitSeconds = 60;
    double stationConnectSeconds = 30;
    double gatewayWelcomeSeconds = 11; // the chosen station's welcome at log-in
    double chatReceiptSeconds = 11;    // a chat start's wait for the partner's receipt
    double boardFetchSeconds = 120;
    double boardSearchSeconds = 60;
    double shortFetchSeconds = 10;
    double ftpStallSeconds = 30;      // an FTP connection or transfer without progress fails
    // [transfer] waits of the peer-to-peer file transfer
    double transferOfferWaitSeconds = 120;     // the offer's wait for an answer
    double transferAckWaitSeconds = 121;       // a block's wait for its acknowledgement
    double transferReceiveIdleSeconds = 65;    // the receive timer
    double transferReceiveCheckSeconds = 101;  // waits of a receive time-out check
    double mailTimeoutSeconds = 60;      // one friend-data mail, connect to the last reply
    double stationStoreSeconds = 60;     // the station's close after a friend-data store
    double statusReportSeconds = 9;      // the status report's wait before each attempt
    // [window] pixels added to the place where every window centres itself,
    // so that two clients on one desktop open their windows apart
    int windowOffsetX = 0;
    int windowOffsetY = 0;

    static Settings defaults();
};

// Loads qelvara.ini from the folder. ok=false (and error text) when the file
// exists but cannot be read or parsed; a missing file gives the defaults.
Settings loadSettings(const QString &folder, bool *ok = nullptr, QString *error = nullptr);
bool saveSettings(const QString &folder, const Settings &s);

// The settings of this process (loaded at start-up).
Settings &settings();

} // namespace qv
