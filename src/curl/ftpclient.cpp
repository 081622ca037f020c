/*
 * Carries out one FTP operation at a time as a libcurl easy handle driven by CurlMulti. Each
 * public operation first passes begin, which refuses a second operation or an argument with CR, LF
 * or NUL through a queued failed(). It then builds a URL from the current folder and calls run,
 * which sets the options for m_op and hands the handle over. The result reaches finish only while
 * m_generation is unchanged, so close, the destructor or a newer run silence an older transfer.
 * finish frees the handle, updates the listing, folder or downloaded file, and emits completed()
 * or failed().
 */
#include "curl/ftpclient.h"

#include "curl/curlmulti.h"
#include "protocol/ftplisting.h"
#include "platform/gbk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <unistd.h>

namespace qv {
namespace {

CURL *easyOf(void *p) { return static_cast<CURL *>(p); }

QString opName(FtpOp op)
{
    switch (op) {
    case FtpOp::List: return QStringLiteral("DIR");
    case FtpOp::MakeFolder: return QStringLiteral("MKDIR");
    case FtpOp::ChangeFolder: return QStringLiteral("CD");
    case FtpOp::Send: return QStringLiteral("SEND");
    case FtpOp::Get: return QStringLiteral("GET");
    case FtpOp::Delete: return QStringLiteral("DELETE");
    case FtpOp::None: break;
    }
    return QString();
}

// Splits a folder or file argument into path segments; "." and empty
// segments fall away, ".." goes up.
QStringList segmentsOf(const QStringList &base, const QString &name)
{
    QStringList out = base;
    // Example: base {"a","b"} with name "../c/./d" gives {"a","c","d"}; ".." at the top stays at
    // the top, so "../../x" from {"a"} gives {"x"}.
    for (const QString &seg : name.split(QLatin1Char('/'))) {
        if (seg.isEmpty() || seg == QLatin1String("."))
            continue;
        if (seg == QLatin1String("..")) {
            if (!out.isEmpty())
                out.removeLast();
            continue;
        }
        out.append(seg);
    }
    return out;
}

} // namespace

FtpClient::FtpClient(CurlMulti &curl, QObject *parent) : QObject(parent), m_curl(curl) {}

FtpClient::~FtpClient()
{
    // Raising the generation makes any queued refusal ignored; endTransfer removes the handle from
    // CurlMulti, so its done callback never comes.
    ++m_generation;
    endTransfer();
}

void FtpClient::setLogin(const FtpLogin &login) { m_login = login; }

void FtpClient::setLimits(double stallSeconds, qint64 maxGetBytes)
{
    m_stallSeconds = stallSeconds;
    m_maxGetBytes = maxGetBytes;
}

bool FtpClient::safeArgument(const QString &text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            return false;
    }
    return true;
}

void FtpClient::refuse(FtpOp op, const QString &text)
{
    // The generation is taken now, so a close or a new operation before the queued call runs
    // suppresses this failed().
    const quint64 gen = m_generation;
    QMetaObject::invokeMethod(
        this, [this, op, text, gen] { if (gen == m_generation) emit failed(op, text); },
        Qt::QueuedConnection);
}

bool FtpClient::begin(FtpOp op, const QStringList &args)
{
    // m_easy stays set for the whole transfer, including the LIST retry after a refused MLSD.
    if (m_easy) {
        refuse(op, QStringLiteral("FTP: ") + opName(op) + QStringLiteral(": 上一个命令还在执行"));
        return false;
    }
    QStringList all = args;
    all << m_login.host << m_login.user << m_login.password;
    for (const QString &a : all) {
        if (!safeArgument(a)) {
            refuse(op, QStringLiteral("FTP: ") + opName(op) + QStringLiteral(": 名字中有控制字符"));
            return false;
        }
    }
    if (m_login.host.isEmpty()) {
        refuse(op, QStringLiteral("FTP: ") + opName(op) + QStringLiteral(": 没有服务器"));
        return false;
    }
    // m_op is set only here; callers that fail after begin put it back to None themselves before
    // refusing.
    m_op = op;
    return true;
}

QByteArray FtpClient::wireName(const QString &name) const
{
    // A name from the last listing goes back in the server's own bytes, even when they are neither
    // GBK nor UTF-8.
    const auto listed = m_listed.constFind(name);
    if (listed != m_listed.constEnd())
        return *listed;
    const QByteArray gbk = toGbk(name);
    // GBK is used only when it converts back to the same name; a name with a character GBK lacks
    // goes as UTF-8.
    return fromGbk(gbk) == name ? gbk : name.toUtf8();
}

QByteArray FtpClient::urlFor(const QStringList &path, bool folder) const
{
    QByteArray url = "ftp://" + QUrl::toPercentEncoding(m_login.host, ":[]") + ':'
        + QByteArray::number(m_login.port) + '/';
    for (int i = 0; i < path.size(); ++i) {
        url += wireName(path[i]).toPercentEncoding();
        if (folder || i + 1 < path.size())
            url += '/';
    }
    return url;
}

QByteArray FtpClient::pathBytes(const QStringList &segments) const
{
    // Unlike urlFor, segments are joined raw and without a leading slash, because they go into an
    // MKD or DELE command sent after login to the URL of the login folder.
    QByteArray out;
    for (const QString &seg : segments) {
        if (!out.isEmpty())
            out += '/';
        out += wireName(seg);
    }
    return out;
}

void FtpClient::list(const QString &folder)
{
    if (!begin(FtpOp::List, {folder}))
        return;
    m_raw.clear();
    m_listing.clear();
    m_listed.clear();
    m_pieceAt = 0;
    m_listUrl = urlFor(segmentsOf(m_cwd, folder), true);
    // MLSD is tried unless this host and port refused it before; another port of the same host is
    // tried afresh.
    m_mlsd = m_mlsdRefusedBy != serverKey();
    run(m_listUrl);
}

void FtpClient::makeFolder(const QString &name)
{
    if (!begin(FtpOp::MakeFolder, {name}))
        return;
    const QStringList target = segmentsOf(m_cwd, name);
    // The new folder must lie below the current one: from {"a"}, "b" gives {"a","b"} and goes on,
    // while ".", ".." or "../c" give no deeper path and are refused.
    if (target.size() <= m_cwd.size()) {
        m_op = FtpOp::None;
        refuse(FtpOp::MakeFolder, QStringLiteral("FTP: MKDIR: 名字不对"));
        return;
    }
    m_quote = curl_slist_append(nullptr, ("MKD " + pathBytes(target)).constData());
    run(urlFor({}, true));
}

void FtpClient::changeFolder(const QString &name)
{
    if (!begin(FtpOp::ChangeFolder, {name}))
        return;
    // The folder becomes current only when finish sees the change succeed; a failed change leaves
    // m_cwd as it was.
    m_pendingFolder = segmentsOf(m_cwd, name);
    run(urlFor(m_pendingFolder, true));
}

void FtpClient::send(const QString &localPath, const QString &remoteName)
{
    if (!begin(FtpOp::Send, {localPath, remoteName}))
        return;
    m_file = std::make_unique<QFile>(localPath);
    if (remoteName.isEmpty() || !m_file->open(QIODevice::ReadOnly)) {
        m_file.reset();
        m_op = FtpOp::None;
        refuse(FtpOp::Send, QStringLiteral("FTP: SEND: 本地文件打不开"));
        return;
    }
    run(urlFor(segmentsOf(m_cwd, remoteName), false));
}

void FtpClient::get(const QString &remoteName, const QString &localPath)
{
    if (!begin(FtpOp::Get, {remoteName, localPath}))
        return;
    m_getTarget = localPath;
    // The target's folder is made first; data goes to localPath plus ".part", which finish
    // renames.
    QDir().mkpath(QFileInfo(localPath).absolutePath());
    m_file = std::make_unique<QFile>(localPath + QStringLiteral(".part"));
    m_got = 0;
    // Unbuffered: every write's result is known when libcurl hands the data
    // over, none is left for the close.
    if (remoteName.isEmpty() || !m_file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        m_file.reset();
        m_op = FtpOp::None;
        refuse(FtpOp::Get, QStringLiteral("FTP: GET: 本地文件写不了"));
        return;
    }
    run(urlFor(segmentsOf(m_cwd, remoteName), false));
}

void FtpClient::remove(const QString &remoteName)
{
    if (!begin(FtpOp::Delete, {remoteName}))
        return;
    const QStringList target = segmentsOf(m_cwd, remoteName);
    // An empty name, or one that climbs to the login folder itself, leaves nothing to delete.
    if (remoteName.isEmpty() || target.isEmpty()) {
        m_op = FtpOp::None;
        refuse(FtpOp::Delete, QStringLiteral("FTP: DELETE: 名字不对"));
        return;
    }
    m_quote = curl_slist_append(nullptr, ("DELE " + pathBytes(target)).constData());
    run(urlFor({}, true));
}

void FtpClient::close()
{
    ++m_generation;
    endTransfer();
    // A cut-off download leaves no part file behind; a send's source is only closed.
    if (m_file && m_op == FtpOp::Get) {
        m_file->close();
        m_file->remove();
    }
    m_file.reset();
    m_op = FtpOp::None;
    m_cwd.clear();
    emit disconnected();
}

QString FtpClient::takePiece()
{
    // Example: a 2500-character listing comes as 1024, 1024 and 452 characters, then empty pieces.
    const QString piece = m_listing.mid(m_pieceAt, 1024);
    m_pieceAt += piece.size();
    return piece;
}

size_t FtpClient::onWrite(char *data, size_t size, size_t count, void *selfp)
{
    auto *self = static_cast<FtpClient *>(selfp);
    const qint64 n = qint64(size * count);
    if (self->m_op == FtpOp::List) {
        self->m_raw.append(data, n);
        return size_t(n);
    }
    // Returning less than was given makes libcurl stop with a write error: with no file, past
    // maxGetBytes, or on a short write. With a limit of 100, chunks of 60 and 50 bring m_got to
    // 110 and the second is refused.
    if (!self->m_file)
        return 0;
    self->m_got += n;
    if (self->m_maxGetBytes > 0 && self->m_got > self->m_maxGetBytes)
        return 0;
    return self->m_file->write(data, n) == n ? size_t(n) : 0;
}

size_t FtpClient::onRead(char *data, size_t size, size_t count, void *selfp)
{
    auto *self = static_cast<FtpClient *>(selfp);
    if (!self->m_file)
        return CURL_READFUNC_ABORT;
    const qint64 n = self->m_file->read(data, qint64(size * count));
    // Returning 0 tells libcurl the upload is complete; a read error aborts it.
    return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
}

void FtpClient::run(const QByteArray &url)
{
    CURL *easy = curl_easy_init();
    m_easy = easy;
    // The stall bound is whole seconds and at least 1: 0.5 gives 1, 30.9 gives 30.
    const long stall = qMax(1L, long(m_stallSeconds));
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_USERNAME, m_login.user.toUtf8().constData());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, m_login.password.toUtf8().constData());
    // No reuse: each operation logs in on a new connection that closes when it ends. NOSIGNAL
    // keeps libcurl from using signals for its timeouts.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, stall);
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, stall);
    // A transfer that moves less than 1 byte per second for the stall time fails.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stall);
    curl_easy_setopt(easy, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &FtpClient::onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    switch (m_op) {
    case FtpOp::MakeFolder:
    case FtpOp::Delete:
        curl_easy_setopt(easy, CURLOPT_QUOTE, static_cast<curl_slist *>(m_quote));
        // With NOBODY only the login, the folder steps of the URL and any quote command run;
        // nothing is transferred.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        break;
    case FtpOp::ChangeFolder:
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        break;
    case FtpOp::Send:
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &FtpClient::onRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, this);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(m_file->size()));
        break;
    case FtpOp::Get:
        // libcurl can refuse a file whose announced size is over the limit before any data;
        // onWrite counts the bytes in any case.
        if (m_maxGetBytes > 0)
            curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_maxGetBytes));
        break;
    case FtpOp::List:
        if (m_mlsd)
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "MLSD");
        break;
    case FtpOp::None:
        break;
    }
    // The callback runs finish only while this object lives and no close, destruction or later run
    // has raised the generation.
    const quint64 gen = ++m_generation;
    QPointer<FtpClient> self(this);
    m_curl.add(easy, [self, gen](CURLcode r) {
        if (self && gen == self->m_generation)
            self->finish(int(r));
    });
}

void FtpClient::endTransfer()
{
    if (m_easy) {
        m_curl.remove(easyOf(m_easy));
        curl_easy_cleanup(easyOf(m_easy));
        m_easy = nullptr;
    }
    if (m_quote) {
        curl_slist_free_all(static_cast<curl_slist *>(m_quote));
        m_quote = nullptr;
    }
}

void FtpClient::finish(int resultCode)
{
    const auto result = CURLcode(resultCode);
    // m_op is read first; endTransfer leaves it as it is, and the retry below relies on it still
    // being List.
    const FtpOp op = m_op;
    endTransfer();

    bool ok = result == CURLE_OK;
    // A server that refuses MLSD in a folder it entered (it does not know
    // the command) gets LIST, now and from then on.
    if (op == FtpOp::List && m_mlsd && result == CURLE_FTP_COULDNT_RETR_FILE) {
        // The retry keeps m_op at List and the same URL; run raises the generation again, so only
        // the LIST result counts.
        m_mlsdRefusedBy = serverKey();
        m_mlsd = false;
        m_raw.clear();
        run(m_listUrl);
        return;
    }
    m_op = FtpOp::None;
    QString fileError;
    if (op == FtpOp::List) {
        // listingFound is false for a missing folder even though the listing then counts as a
        // successful empty one.
        m_listingFound = ok;
        // A missing folder is an empty listing: libcurl reports the 550 of
        // its CWD, or a 450/550 to the listing command, with these codes.
        if (!ok && (result == CURLE_REMOTE_ACCESS_DENIED || result == CURLE_REMOTE_FILE_NOT_FOUND
                    || result == CURLE_FTP_COULDNT_RETR_FILE)) {
            m_raw.clear();
            ok = true;
        }
        if (ok) {
            QList<FtpEntry> entries = parseFtpList(m_raw);
            // MLSD gives its entries in no order: in the order of the names,
            // as LIST does on the usual servers.
            if (m_mlsd)
                std::sort(entries.begin(), entries.end(),
                          [](const FtpEntry &x, const FtpEntry &y) { return x.bytes < y.bytes; });
            // These names let wireName send back the server's own bytes in the next operation.
            for (const FtpEntry &e : entries)
                m_listed.insert(e.name, e.bytes);
            m_listing = ftpListingText(entries);
        }
        m_raw.clear();
        m_pieceAt = 0;
    } else if (op == FtpOp::ChangeFolder && ok) {
        m_cwd = m_pendingFolder;
    } else if (op == FtpOp::Get) {
        // The file is on disk, whole, before it takes its name: the caller
        // deletes the server's copy on completion.
        if (ok && ::fsync(m_file->handle()) != 0) {
            ok = false;
            fileError = QString::fromLocal8Bit(strerror(errno));
        }
        m_file->close();
        if (ok && m_file->error() != QFileDevice::NoError) {
            ok = false;
            fileError = m_file->errorString();
        }
        if (ok) {
            // QFile::rename does not overwrite an existing file, so the old target is removed
            // first.
            QFile::remove(m_getTarget);
            ok = m_file->rename(m_getTarget);
            if (!ok)
                fileError = m_file->errorString();
        }
        // On any failure the part file is deleted.
        if (!ok)
            m_file->remove();
    }
    m_file.reset();
    if (ok) {
        emit completed(op);
        return;
    }
    // The text names the operation and either the local file error or libcurl's description of the
    // result.
    QString text = QStringLiteral("FTP: ") + opName(op) + QStringLiteral(": ")
        + (fileError.isEmpty() ? QString::fromUtf8(curl_easy_strerror(result)) : fileError);
    emit failed(op, text);
}

} // namespace qv
