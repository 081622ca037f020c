/*
 * Shows a page in a QTextBrowser, fetched from an http(s) address or read from a local file, and
 * decodes the page's bytes. Each fetch is tied to its browser through a dynamic property that
 * holds the reply. So a newer showPage call drops the older fetch, and a late reply never writes
 * to a browser that has moved on or been destroyed. Pages larger than 2 MiB are not shown.
 */
#include "shell/pageview.h"

#include "platform/gbk.h"
#include "platform/paths.h"
#include "platform/settings.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

namespace qv::ui {

namespace {
constexpr qint64 kMaxPageBytes = 2 * 1024 * 1024;

const char *const kPendingProperty = "qvPendingPage";
} // namespace

QString decodePage(const QByteArray &bytes)
{
    QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
    // Without a declared charset the html decoder falls back to UTF-8;
    // the pages of this system are GBK then.
    const QByteArray head = bytes.left(1024).toLower();
    // With an invalid decoder, or with no "charset" in the first 1024 bytes and no UTF-8
    // byte-order mark, the page is decoded as GBK.
    if (!decoder.isValid() || (!head.contains("charset") && !bytes.startsWith("\xEF\xBB\xBF")))
        return fromGbk(bytes);
    return decoder.decode(bytes);
}

void showPage(QNetworkAccessManager &network, QTextBrowser *browser, const QString &address)
{
    browser->clear();
    // A fetch still under way for this browser is dropped.
    if (auto *old = browser->property(kPendingProperty).value<QNetworkReply *>()) {
        // The property is cleared before the abort. The aborted reply still finishes, and its
        // handler then finds that the property no longer names it, so it writes nothing.
        browser->setProperty(kPendingProperty, QVariant());
        old->abort();
    }
    if (address.isEmpty())
        return;
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        QNetworkRequest request(url);
        // Redirects are followed, except from https to http.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setTransferTimeout(int(settings().shortFetchSeconds * 1000));
        QNetworkReply *reply = network.get(request);
        browser->setProperty(kPendingProperty, QVariant::fromValue(reply));
        QPointer<QTextBrowser> target(browser);
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 got, qint64) {
            // The fetch stops once more than 2 MiB has arrived. The aborted reply finishes with an
            // error, so nothing is shown.
            if (got > kMaxPageBytes)
                reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, target] {
            // The reply is always scheduled for deletion, whatever follows. The QPointer is null
            // if the browser is gone.
            reply->deleteLater();
            if (!target || target->property(kPendingProperty).value<QNetworkReply *>() != reply)
                return;
            target->setProperty(kPendingProperty, QVariant());
            if (reply->error() == QNetworkReply::NoError)
                target->setHtml(decodePage(reply->readAll()));
        });
        return;
    }
    const QString path = url.isLocalFile() ? url.toLocalFile() : installPath(address);
    QFile f(path);
    // A file that is too large or cannot be opened leaves the page empty.
    if (f.size() > kMaxPageBytes || !f.open(QIODevice::ReadOnly))
        return;
    // Relative images and links resolve against the page's own folder.
    browser->setSearchPaths({QFileInfo(path).absolutePath()});
    browser->setHtml(decodePage(f.readAll()));
}

} // namespace qv::ui
