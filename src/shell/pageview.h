#pragma once
// Pages shown in the windows' browsers (welcome page, download page). A page
// is shown as HTML without scripts: fetched with a plain GET when its address
// is an http(s) URL, read from the installation folder otherwise. An empty
// address shows an empty page. Fetches go through the client's network
// access (Services::network()).
#include <QString>

class QNetworkAccessManager;
class QTextBrowser;

namespace qv::ui {

void showPage(QNetworkAccessManager &network, QTextBrowser *browser, const QString &address);
// Decodes a page's bytes by its declared charset (GBK when none is declared).
QString decodePage(const QByteArray &bytes);

} // namespace qv::ui
