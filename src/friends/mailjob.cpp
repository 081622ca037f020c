/*
 * Builds an SMTP request for the friend-data text and sends it with libcurl without blocking.
 * friendMailRequest picks the server, greeting name and sender, and friendMailMessage makes the
 * headers and the GBK body. MailJob::start hands an easy handle to the CurlMulti driver, and
 * libcurl pulls the message through readCallback. The driver's completion lambda frees everything
 * through cleanup before emitting finished, so each started job reports at most once; abort and
 * the destructor free the handle without a report.
 */
#include "friends/mailjob.h"

#include "curl/curlmulti.h"
#include "platform/gbk.h"
#include "platform/settings.h"

#include <QUrl>
#include <cstring>

namespace qv {

MailRequest friendMailRequest(bool defaultServer, const QString &recipient, const QString &server, int port,
                              const QString &friendText)
{
    const Settings &s = settings();
    MailRequest r;
    r.recipient = recipient;
    if (defaultServer) {
        r.host = s.smtpHost;
        r.port = s.smtpPort;
        r.heloName = s.heloName;
        r.sender = s.mailSender;
    } else {
        r.host = server.trimmed();
        r.port = port;
        // Mode 1 greets with the recipient's local part: "bob@host" gives "bob"; with no "@",
        // indexOf is -1 and left returns the whole address.
        r.heloName = recipient.left(recipient.indexOf(QLatin1Char('@')));
        r.sender = recipient;
    }
    r.message = friendMailMessage(friendText);
    r.timeoutSeconds = s.mailTimeoutSeconds;
    return r;
}

QByteArray friendMailMessage(const QString &friendText)
{
    QByteArray m = "Subject: " + QByteArray(kFriendMailSubject.data(), kFriendMailSubject.size()) + "\r\n";
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=GBK\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    m += toGbk(friendText) + "\r\n";
    return m;
}

MailJob::MailJob(CurlMulti &curl, QObject *parent) : QObject(parent), m_curl(curl) {}

MailJob::~MailJob() { abort(); }

bool MailJob::running() const { return m_easy != nullptr; }

void MailJob::abort()
{
    if (m_easy)
        m_curl.remove(m_easy);
    cleanup();
}

void MailJob::cleanup()
{
    if (m_easy)
        curl_easy_cleanup(m_easy);
    m_easy = nullptr;
    if (m_recipients)
        curl_slist_free_all(m_recipients);
    m_recipients = nullptr;
    m_message.clear();
    m_sent = 0;
}

size_t MailJob::readCallback(char *buffer, size_t size, size_t items, void *self)
{
    auto *job = static_cast<MailJob *>(self);
    const qsizetype room = qsizetype(size * items);
    // Copies the next unsent slice of at most size*items bytes: a 100-byte message with 64 bytes
    // of room goes as 64, then 36, then 0, which tells libcurl the upload is over.
    const qsizetype n = qMin(room, job->m_message.size() - job->m_sent);
    if (n <= 0)
        return 0;
    std::memcpy(buffer, job->m_message.constData() + job->m_sent, size_t(n));
    job->m_sent += n;
    return size_t(n);
}

bool MailJob::start(const MailRequest &r)
{
    if (m_easy)
        return false;
    m_easy = curl_easy_init();
    if (!m_easy)
        return false;
    m_message = r.message;
    m_sent = 0;
    // Cleared so a failure report never shows an earlier job's error text.
    m_error[0] = 0;
    // The URL's path is the name given in EHLO/HELO.
    const QByteArray url = "smtp://" + QUrl::toPercentEncoding(r.host, ".:[]-") + ':' + QByteArray::number(r.port)
        + '/' + QUrl::toPercentEncoding(r.heloName.isEmpty() ? QStringLiteral("localhost") : r.heloName);
    curl_easy_setopt(m_easy, CURLOPT_URL, url.constData());
    const QByteArray from = '<' + r.sender.toUtf8() + '>';
    curl_easy_setopt(m_easy, CURLOPT_MAIL_FROM, from.constData());
    const QByteArray to = '<' + r.recipient.toUtf8() + '>';
    // libcurl copies the string options but not the recipient list, so the list lives in
    // m_recipients until cleanup.
    m_recipients = curl_slist_append(nullptr, to.constData());
    curl_easy_setopt(m_easy, CURLOPT_MAIL_RCPT, m_recipients);
    curl_easy_setopt(m_easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(m_easy, CURLOPT_READFUNCTION, &MailJob::readCallback);
    curl_easy_setopt(m_easy, CURLOPT_READDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_INFILESIZE, long(m_message.size()));
    curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_error);
    curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "smtp");
    // One mail per session: libcurl ends it with QUIT and closes the
    // connection instead of keeping it in the driver's cache.
    curl_easy_setopt(m_easy, CURLOPT_FORBID_REUSE, 1L);
    // At least one second, used both for connecting and for the whole dialogue: 60 seconds gives
    // 60000 ms, and 0.2 seconds gives 1000 ms.
    const long ms = long(qMax(1.0, r.timeoutSeconds) * 1000);
    curl_easy_setopt(m_easy, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS, ms);
    m_curl.add(m_easy, [this](CURLcode result) {
        const QString detail = result == CURLE_OK
            ? QString()
            : (m_error[0] ? QString::fromUtf8(m_error) : QString::fromUtf8(curl_easy_strerror(result)));
        // cleanup runs before the signal so that a slot can start the next mail at once; start
        // refuses while m_easy is set.
        cleanup();
        emit finished(result == CURLE_OK, detail);
    });
    return true;
}

} // namespace qv
