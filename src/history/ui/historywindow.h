#pragma once
// The history window (聊天记录): the partners of the logged-in account on the
// left, newest talk first with its time; the chosen conversation on the
// right, a page of lines at a time; a search box that finds text across
// partners and marks the hits; export of one conversation in the 保存谈话
// format; deleting one conversation or all. Everything shown is decrypted
// in memory by the store.
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextBrowser;
class QTimer;

namespace qv {
class ChatEngine;
}

namespace qv::history {

class Client;
struct Line;

class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageLines = 100;
    static constexpr int kSearchHits = 50;

    explicit HistoryWindow(Client &client, QWidget *parent = nullptr);

    // Lists the partners anew (the window is shown or a line was written).
    void reload();
    void showPartner(const QString &account, int page = -1);   // -1: the last page
    void search(const QString &needle);

private:
    void showPage();
    void exportShown();
    void removeShown();
    void removeAll();

    Client &m_client;
    QString m_partner;
    int m_page = 0;
    int m_pages = 1;
    QString m_highlight;
    QListWidget *m_partners;
    QTextBrowser *m_text;
    QLineEdit *m_search;
    QLabel *m_pageLabel;
    QPushButton *m_prev, *m_next, *m_export, *m_remove, *m_removeAll;
    QTimer *m_reader;   // reads the rest of the history a piece at a time
};

// Shows the history window of the client of `engine`'s account (made on
// first use); a box says so when no history is open.
void openHistoryWindow(ChatEngine &engine, QWidget *parent = nullptr);

} // namespace qv::history
