#pragma once
// ToFile "选择文件位置": the save-location window (no close box). Its tag
// names who asks, and carries the result:
//  - a receive: tag empty, the pattern ("*.*") in the name box Text1 and
//    the proposed name in Text1's tag;
//  - the card viewer: tag "Form9" and the pattern "*.ka"; the viewer is
//    disabled meanwhile, and 确  定 enables it again.
// 确  定 (Command1) makes the path from the folder list's folder and the
// name box's text, reduced to a plain file name, so that the path always
// lies in the folder shown, and leaves it in the tag.
//
// Each request has its own answer: one that comes while another is shown
// (a file offer while the viewer's save choice is open) takes the window
// over, is answered first, and then the window comes back for the one
// before it. ask() waits for the answer of its own request only.
#include <QHash>
#include <QList>
#include <QSet>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace qv::ui {

class FileLists;

class SaveLocationWindow : public QWidget {
    Q_OBJECT
public:
    explicit SaveLocationWindow(QWidget *parent = nullptr);

    // Opens the window for a receive (tag "") or for the card viewer (tag
    // "Form9"): pattern into the name box, the proposed name into its tag.
    // Returns the request's number.
    int open(const QString &tag, const QString &pattern, const QString &proposedName = QString());
    // Opens the window for a request and waits, letting events run, until
    // 确  定 answers that request. Returns its path; empty when the window
    // went away first.
    QString ask(const QString &tag, const QString &pattern, const QString &proposedName = QString());
    // The receive side's use: ask() with an empty tag.
    QString choosePath(const QString &pattern, const QString &proposedName);
    // Requests that wait for 确  定, the one shown last.
    int pendingRequests() const { return int(m_pending.size()); }

    // The folder the window starts in: the program folder's "kdat1".
    static QString startFolder();
    FileLists *lists() const { return m_lists; }

    QLineEdit *Text1;       // file-name box
    QListWidget *File1;     // file list
    QListWidget *Dir1;      // folder list
    QComboBox *Drive1;      // drive list
    QPushButton *Command1;  // "确  定"

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    struct Request {
        int id = 0;
        QString tag;
        QString pattern;
        QString proposedName;
    };
    void present(const Request &r);
    void activated();
    void confirm();

    FileLists *m_lists;
    QList<Request> m_pending;      // the shown request last
    QHash<int, QString> m_answers; // answered requests that ask() waits for
    QSet<int> m_waiting;
    int m_nextId = 1;
};


} // namespace qv::ui
