/*
 * Builds the history window over a Client's store: a partner list fed by Store::partners(), a text
 * browser filled either with one page of a conversation or with search hits, and buttons for
 * paging, export and deletion. The chosen partner, page, page count and search mark are the shared
 * state: reload() rebuilds the list, showPartner() recomputes the page count, and showPage()
 * renders from m_page after clamping it. A zero-interval timer pulls the rest of the history into
 * memory in pieces of 2000 rows while the store is unlocked and not fully read. openHistoryWindow
 * keeps one window per Client and deletes it when that Client is destroyed.
 */
#include "history/ui/historywindow.h"

#include "history/client.h"
#include "history/export.h"
#include "platform/msgbox.h"

#include <QDateTime>
#include <QSignalBlocker>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace qv::history {

namespace {

QString timeText(qint64 ms)
{
    // Shown in the machine's local time; the stored value is UTC milliseconds.
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// One line as HTML, the hits of `mark` highlighted.
QString lineHtml(const Line &l, const QString &mark, bool withPartner)
{
    // The text is escaped first and searched with the escaped needle, so a needle holding < or &
    // still matches what the browser shows.
    QString text = l.text.toHtmlEscaped();
    if (!mark.isEmpty()) {
        const QString m = mark.toHtmlEscaped();
        // The next search starts past the hit and both inserted tags, which are 40 characters
        // together (33 for the opening span, 7 for the closing one), so a highlighted hit is never
        // found again.
        for (qsizetype at = text.indexOf(m, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(m, at + m.size() + 40, Qt::CaseInsensitive)) {
            // The closing tag goes in first so that `at` still marks the hit's start for the
            // opening tag.
            text.insert(at + m.size(), QStringLiteral("</span>"));
            text.insert(at, QStringLiteral("<span style=\"background:#ffff00\">"));
        }
    }
    // Search hits name the partner on each line; a conversation page does not, since its partner
    // is the one chosen.
    const QString who = withPartner ? QStringLiteral("[%1 %2] ").arg(l.partnerName.toHtmlEscaped(), l.partnerAccount) : QString();
    const QString colour = l.direction == Direction::In ? QStringLiteral("#000080") : QStringLiteral("#006000");
    return QStringLiteral("<div><span style=\"color:gray\">%1</span> %2<span style=\"color:%3\">%4</span></div>")
        .arg(timeText(l.atMs), who, colour, text.replace(QLatin1Char('\n'), QStringLiteral("<br>")));
}

QPushButton *button(const QString &text, const char *name, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

} // namespace

HistoryWindow::HistoryWindow(Client &client, QWidget *parent)
    : QWidget(parent, Qt::Window), m_client(client)
{
    setObjectName(QStringLiteral("history"));
    setWindowTitle(QStringLiteral("聊天记录"));
    resize(760, 520);
    m_partners = new QListWidget(this);
    m_partners->setObjectName(QStringLiteral("partners"));
    m_partners->setMaximumWidth(240);
    m_text = new QTextBrowser(this);
    m_text->setObjectName(QStringLiteral("lines"));
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(QStringLiteral("查找谈话内容"));
    auto *find = button(QStringLiteral("查找"), "find", this);
    m_prev = button(QStringLiteral("上一页"), "previous", this);
    m_next = button(QStringLiteral("下一页"), "next", this);
    m_pageLabel = new QLabel(this);
    m_pageLabel->setObjectName(QStringLiteral("page"));
    m_export = button(QStringLiteral("导出谈话"), "export", this);
    m_remove = button(QStringLiteral("删除此谈话"), "remove", this);
    m_removeAll = button(QStringLiteral("全部删除"), "removeAll", this);

    auto *top = new QHBoxLayout;
    top->addWidget(m_search, 1);
    top->addWidget(find);
    auto *pager = new QHBoxLayout;
    pager->addWidget(m_prev);
    pager->addWidget(m_pageLabel);
    pager->addWidget(m_next);
    pager->addStretch(1);
    pager->addWidget(m_export);
    pager->addWidget(m_remove);
    pager->addWidget(m_removeAll);
    auto *right = new QVBoxLayout;
    right->addLayout(top);
    right->addWidget(m_text, 1);
    right->addLayout(pager);
    auto *all = new QHBoxLayout(this);
    all->addWidget(m_partners);
    all->addLayout(right, 1);

    // Choosing a partner shows that conversation's last page.
    connect(m_partners, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            showPartner(m_partners->item(row)->data(Qt::UserRole).toString());
    });
    connect(find, &QPushButton::clicked, this, [this] { search(m_search->text()); });
    connect(m_search, &QLineEdit::returnPressed, this, [this] { search(m_search->text()); });
    // Paging only moves m_page; showPage() brings it back into range.
    connect(m_prev, &QPushButton::clicked, this, [this] { --m_page; showPage(); });
    connect(m_next, &QPushButton::clicked, this, [this] { ++m_page; showPage(); });
    connect(m_export, &QPushButton::clicked, this, &HistoryWindow::exportShown);
    connect(m_remove, &QPushButton::clicked, this, &HistoryWindow::removeShown);
    connect(m_removeAll, &QPushButton::clicked, this, &HistoryWindow::removeAll);
    // The first look opens only what it shows; the rest is read a piece at
    // a time from the event loop, so that a search soon finds it in memory.
    m_reader = new QTimer(this);
    // A zero interval fires on each pass of the event loop, so reading goes on between user
    // events; it stops once readMore reports all lines in or the store is locked.
    m_reader->setInterval(0);
    connect(m_reader, &QTimer::timeout, this, [this] {
        if (!m_client.store().unlocked() || m_client.store().readMore(2000))
            m_reader->stop();
    });
    // Refreshes only while shown; a hidden window is refreshed when openHistoryWindow shows it
    // again.
    connect(&client, &Client::lineWritten, this, [this](const Line &) {
        if (isVisible())
            reload();
    });
    reload();
}

void HistoryWindow::reload()
{
    // Starts the background reading again after an unlock or a removal while lines() is still not
    // read.
    if (m_client.store().unlocked() && !m_client.store().linesRead())
        m_reader->start();
    const QString keep = m_partner;
    // Keeps currentRowChanged silent while the list is cleared and refilled, so rebuilding does
    // not jump to a partner's last page.
    QSignalBlocker block(m_partners);
    m_partners->clear();
    for (const Partner &p : m_client.store().partners()) {
        auto *item = new QListWidgetItem(QStringLiteral("%1 (%2)\n%3").arg(p.name, p.account, timeText(p.lastMs)), m_partners);
        item->setData(Qt::UserRole, p.account);
        // Name and account, then the time of the last talk: two lines high.
        item->setSizeHint(QSize(m_partners->maximumWidth() - 8, 2 * m_partners->fontMetrics().lineSpacing() + 6));
        if (p.account == keep)
            m_partners->setCurrentItem(item);
    }
    // With search hits on screen (m_highlight set) they stay; otherwise the same partner is
    // redrawn at the same page, or, with none chosen, an empty view with export and remove
    // disabled.
    if (!keep.isEmpty() && m_highlight.isEmpty())
        showPartner(keep, m_page);
    else if (keep.isEmpty())
        showPage();
}

void HistoryWindow::showPartner(const QString &account, int page)
{
    m_partner = account;
    m_highlight.clear();
    // Only the page shown is opened: the whole history is read at the
    // first search or export.
    const int n = m_client.store().conversationSize(account);
    // Rounds up and keeps at least one page: 250 lines give (250 + 99) / 100 = 3 pages, 0 lines
    // give 1.
    m_pages = std::max(1, (n + kPageLines - 1) / kPageLines);
    // Page -1, the default, opens the last page (2 in that example), which holds the newest lines.
    m_page = page < 0 ? m_pages - 1 : page;
    showPage();
}

void HistoryWindow::showPage()
{
    // Callers may leave m_page out of range (the pager buttons, a shorter conversation after
    // reload); this is where it is brought back.
    m_page = std::clamp(m_page, 0, m_pages - 1);
    QString html;
    if (!m_partner.isEmpty()) {
        // Page 2 asks for at most 100 lines from offset 200.
        for (const Line &l : m_client.store().conversationPage(m_partner, m_page * kPageLines, kPageLines))
            html += lineHtml(l, m_highlight, false);
    }
    m_text->setHtml(html);
    m_pageLabel->setText(QStringLiteral("第%1/%2页").arg(m_page + 1).arg(m_pages));
    m_prev->setEnabled(m_page > 0);
    m_next->setEnabled(m_page < m_pages - 1);
    m_export->setEnabled(!m_partner.isEmpty());
    m_remove->setEnabled(!m_partner.isEmpty());
}

void HistoryWindow::search(const QString &needle)
{
    // An empty needle leaves the search view and returns to the chosen partner's last page.
    if (needle.isEmpty()) {
        if (!m_partner.isEmpty())
            showPartner(m_partner);
        return;
    }
    m_highlight = needle;
    const QList<Line> hits = m_client.store().search(needle, kSearchHits);
    QString html = QStringLiteral("<div><b>找到 %1 条</b></div>").arg(hits.size());
    for (const Line &l : hits)
        html += lineHtml(l, needle, true);
    m_text->setHtml(html);
    m_pageLabel->setText(QString());
    // Paging does not apply to search hits; export and remove keep their state and act on the
    // chosen partner.
    m_prev->setEnabled(false);
    m_next->setEnabled(false);
}

void HistoryWindow::exportShown()
{
    if (!m_partner.isEmpty())
        msgOk(exportConversation(m_partner, m_client.store().conversation(m_partner)));
}

void HistoryWindow::removeShown()
{
    // Nothing happens unless a partner is chosen and the answer is Yes; No is the default.
    if (m_partner.isEmpty()
        || msgYesNo(QStringLiteral("删除与 %1 的全部谈话记录吗?").arg(m_partner), Answer::No) != Answer::Yes)
        return;
    m_client.store().removeConversation(m_partner);
    // Cleared before reload() so the removed partner is not selected again.
    m_partner.clear();
    reload();
}

void HistoryWindow::removeAll()
{
    if (msgYesNo(QStringLiteral("删除全部谈话记录吗?"), Answer::No) != Answer::Yes)
        return;
    m_client.store().removeAll();
    m_partner.clear();
    reload();
}

void openHistoryWindow(ChatEngine &engine, QWidget *parent)
{
    Client *client = Client::of(engine);
    if (!client || !client->store().unlocked()) {
        msgOk(QStringLiteral("没有打开的聊天记录。"));
        return;
    }
    // One window per client's history, made on first use and kept.
    static QList<QPointer<HistoryWindow>> windows;
    HistoryWindow *win = nullptr;
    for (const QPointer<HistoryWindow> &p : windows)
        if (p && p->property("qvClient").value<QObject *>() == client)
            win = p;
    if (!win) {
        win = new HistoryWindow(*client, parent);
        win->setProperty("qvClient", QVariant::fromValue<QObject *>(client));
        // The window goes with the history it shows.
        QObject::connect(client, &QObject::destroyed, win, &QObject::deleteLater);
        windows.append(win);
    }
    // An existing window is refreshed before it is raised, since lineWritten refreshes it only
    // while visible.
    win->reload();
    win->show();
    win->raise();
    win->activateWindow();
}

} // namespace qv::history
