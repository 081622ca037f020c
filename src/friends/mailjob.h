#pragma once
// Mailing the friend-data text through SMTP (libcurl on the event loop):
// "Subject: Qelvara-DATA_F" and the text as the body. The dialogue runs in
// the background; the job reports once, success or failure, and never
// blocks the window that started it.
#include <curl/curl.h>

#include <QByteArray>
#include <QObject>
#include <QString>

namespace qv {

class CurlMulti;

inline constexpr QLatin1String kFriendMailSubject("Qelvara-DATA_F");

struct MailRequest {
    QString host;            // SMTP server
    int port = 25;
    QString heloName;        // name given in EHLO/HELO
    QString sender;          // envelope sender
    QString recipient;       // envelope recipient (Text2)
    QByteArray message;      // the whole message: headers, blank line, body
    double timeoutSeconds = 60;
};

// Mode "0": the default server, port, greeting name and sender of the
// settings. Mode "1": the server and port of the window; the greeting name
// is the recipient's local part and the sender is the recipient itself.
MailRequest friendMailRequest(bool defaultServer, const QString &recipient, const QString &server, int port,
                              const QString &friendText);
// The message: Subject and the plain-text headers, a blank line, the
// friend-data text (GBK) and one more CR LF.
QByteArray friendMailMessage(const QString &friendText);

class MailJob : public QObject {
    Q_OBJECT
public:
    // Sends on the given libcurl driver.
    explicit MailJob(CurlMulti &curl, QObject *parent = nullptr);
    ~MailJob() override;

    // Starts sending; false when a mail is still on its way.
    bool start(const MailRequest &request);
    bool running() const;
    // Ends a running dialogue without a report.
    void abort();

signals:
    // ok: the server took the message. detail: curl's reason on failure.
    void finished(bool ok, const QString &detail);

private:
    CurlMulti &m_curl;
    static size_t readCallback(char *buffer, size_t size, size_t items, void *self);
    void cleanup();

    CURL *m_easy = nullptr;
    curl_slist *m_recipients = nullptr;
    QByteArray m_message;
    qsizetype m_sent = 0;
    char m_error[CURL_ERROR_SIZE] = {};
};

} // namespace qv
