#pragma once
// The FTP client of the transfer window and the information board, on
// libcurl driven from the event loop (curl/curlmulti.h).
//
// It keeps a login (host, port, user, password) and a current folder
// relative to the login folder, and runs one operation at a time: list, make
// folder, change folder, send, get, delete; close drops the current folder
// and stops an operation in hand. Every operation ends, from the event loop,
// with completed() or failed(); an operation started while another runs, or
// with an argument holding CR, LF or NUL, fails the same way and sends
// nothing. Each operation uses a connection of its own, closed when it ends.
//
// Listings come as text (protocol/ftplisting.h) read in pieces of 1024
// characters until an empty piece. A listing the server answers with 450 or
// 550 (a missing folder) is an empty listing, not an error. Listings use
// MLSD; a server that does not know it gets LIST from then on.
//
// Names go to the server in GBK, the system's code page (UTF-8 for a name
// GBK cannot hold); a name the last listing gave goes back in the bytes the
// server listed it in.
//
// A download is written unbuffered and synced before it takes its name, so
// completed() of a get means the whole file is on disk.
//
// Secrets: the password goes only to libcurl; error texts carry the
// operation and libcurl's description, never a command or a reply text.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QFile;

namespace qv {

class CurlMulti;

enum class FtpOp { None, List, MakeFolder, ChangeFolder, Send, Get, Delete };

struct FtpLogin {
    QString host;
    int port = 21;
    QString user;
    QString password;
};

class FtpClient : public QObject {
    Q_OBJECT
public:
    // Transfers run on the given libcurl driver.
    explicit FtpClient(CurlMulti &curl, QObject *parent = nullptr);
    ~FtpClient() override;

    void setLogin(const FtpLogin &login);
    const FtpLogin &login() const { return m_login; }
    // Bounds: a connection or a transfer that makes no progress for this
    // long fails; a download larger than maxGetBytes fails (0: no limit).
    void setLimits(double stallSeconds, qint64 maxGetBytes);

    bool stillExecuting() const { return m_easy != nullptr; }
    FtpOp operation() const { return m_op; }
    // Folders entered since the login (or the last close).
    QStringList currentFolder() const { return m_cwd; }

    void list(const QString &folder = QString());
    void makeFolder(const QString &name);
    void changeFolder(const QString &name);
    void send(const QString &localPath, const QString &remoteName);
    // The download goes to a file beside localPath and replaces localPath
    // only once it is complete.
    void get(const QString &remoteName, const QString &localPath);
    void remove(const QString &remoteName);
    // Stops an operation in hand (no event for it) and forgets the current
    // folder; disconnected() follows.
    void close();

    // The last listing, 1024 characters per call; empty once all was read.
    QString takePiece();
    QString listing() const { return m_listing; }
    // False when the last listing's folder was missing (450/550).
    bool listingFound() const { return m_listingFound; }

    // True when a name may go into an FTP command: no CR, LF or NUL.
    static bool safeArgument(const QString &text);

signals:
    void completed(qv::FtpOp op);
    void failed(qv::FtpOp op, const QString &text);
    void disconnected();

private:
    CurlMulti &m_curl;
    bool begin(FtpOp op, const QStringList &args);
    void refuse(FtpOp op, const QString &text);
    QByteArray wireName(const QString &name) const;
    QByteArray urlFor(const QStringList &path, bool folder) const;
    QByteArray pathBytes(const QStringList &segments) const;
    QString serverKey() const { return m_login.host + QLatin1Char(':') + QString::number(m_login.port); }
    void run(const QByteArray &url);
    void finish(int result);
    void endTransfer();

    FtpLogin m_login;
    double m_stallSeconds = 30;
    qint64 m_maxGetBytes = 0;
    QStringList m_cwd;
    FtpOp m_op = FtpOp::None;
    void *m_easy = nullptr;
    void *m_quote = nullptr;   // curl_slist of the operation
    quint64 m_generation = 0;
    QStringList m_pendingFolder;     // the folder a change goes to
    std::unique_ptr<QFile> m_file;   // upload source or download part file
    QString m_getTarget;
    qint64 m_got = 0;
    QByteArray m_raw;                // listing bytes
    QString m_listing;
    QHash<QString, QByteArray> m_listed;  // names of the last listing, as the server wrote them
    QByteArray m_listUrl;
    bool m_mlsd = false;                  // the listing in hand uses MLSD
    QString m_mlsdRefusedBy;              // the server that did not know MLSD
    int m_pieceAt = 0;
    bool m_listingFound = false;

    static size_t onWrite(char *data, size_t size, size_t count, void *self);
    static size_t onRead(char *data, size_t size, size_t count, void *self);
};

} // namespace qv
