#pragma once
// Installation folder: database files with their schema and shipped rows,
// zhfpp.lda, useDL.DAT, pictures, help texts, pages, the data folders and
// qelvara.ini. The folder is built in a temporary sibling folder and renamed
// into place, so a failure never leaves a half-written installation.
#include <QString>
#include <QStringList>

namespace qv {

struct InstallOptions {
    // Home site the shipped ZHFP rows point at ("htm": a host, optionally
    // followed by "/path"). Empty: the maker's host name.
    QString homeHost;
    int homePort = 0;          // >0: written as settings homePort
    QString ftpHost;           // ZHFP zhftp; empty: homeHost's host when loopback, else the maker's
    QString ftpUser;           // ZHFP uftp; empty: "QVFTP01"
    QString probeHost;         // useDL.DAT line 3; empty: homeHost's host
    // Loopback profile: own address (also the bind address); the board FTP
    // host and the mail server become the home host too, so that nothing
    // leaves the loopback network. Empty: normal.
    QString loopbackAddress;
    QStringList scanRanges;    // empty: default ("127.0.0.1-127.0.0.254" in loopback)
    int ftpPort = 0;           // >0: settings ftpPort
    int smtpPort = 0;          // >0: settings smtpPort
    // Extra ZHFP rows "zh htm [zhftp [uftp]]" put BEFORE the generated ones
    // (tests use this for shadowing rows).
    QStringList extraZhfpRows;
    // Prefix set of the generated ZHFP rows: every [0-9A-Z][0-9A-Z][0-9][0-9]
    // ("full") or only [0-9A-Z][0-9][0-9][0-9] ("small", the default).
    bool fullZhfp = false;
    QString siteCode;          // empty: settings().siteCode
};

// Creates the installation folder dir (which must not exist or be empty).
bool installTo(const QString &dir, const InstallOptions &opt, QString *error = nullptr);

// Creates the data folders kdat1, kdat2, savet, myfile, XINXIDAT and pic in
// the installation folder (installFolder() when empty) when missing.
bool ensureDataFolders(const QString &folder = QString());

// The per-user installation folder (QStandardPaths::AppLocalDataLocation).
// On first run it is created: copied from templateDir when given and
// present, otherwise installed with the default options. Returns the folder,
// or empty with *error on failure.
QString ensureUserInstallation(const QString &templateDir = QString(), QString *error = nullptr);

// Names of the shipped files the windows load (relative to the folder).
namespace shipped {
inline constexpr char kShouf1Picture[] = "pic\\shouf1.bmp";  // background window shape, 8-bit, key = first pixel
inline constexpr char kIndicator1[] = "pic\\shouf1a.bmp";    // Image1 of the floating indicator
inline constexpr char kIndicator2[] = "pic\\shouf1b.bmp";    // Image2
inline constexpr char kSplashPicture[] = "pic\\st.bmp";      // splash window ST
inline constexpr char kBubblePicture[] = "pic\\bubble.bmp";  // speech bubble of the icons
inline constexpr char kWindowIcon[] = "xgico.ico";
inline constexpr char kUseDl[] = "useDL.DAT";
inline constexpr char kHelp2Text[] = "help2.txt";            // HELP2 (GBK, CRLF)
inline constexpr char kHelp1Text[] = "help1.txt";            // HELP1
inline constexpr char kLawText[] = "law.txt";                // Form14
inline constexpr char kWelcomePage[] = "html/rurizi.htm";
inline constexpr char kWelcomePage98[] = "html/rurizi98.htm";
inline constexpr char kDownloadPage[] = "html/download.htm";
} // namespace shipped

// The maker's host name of the default ZHFP rows.
inline constexpr char kMakerHost[] = "www.qelvara.example";

} // namespace qv
