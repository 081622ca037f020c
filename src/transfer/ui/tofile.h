#pragma once
// ToFile "选择文件位置": the save-location window (no close box). Its tag
// carries the result:
//  - a receive sets the tag empty, puts the pattern ("*.*") into the name
//    box Text1 and the proposed name into Text1's tag, shows the window and
//    waits until the tag is not empty: then it holds the chosen path;
//  - the card viewer sets the tag to "Form9" and the pattern "*.ka",
//    disables itself, shows the window and waits until it is enabled
//    again; the tag then holds the chosen path.
// 确  定 (Command1) makes the path from the folder list's folder and the
// name box's text, reduced to a plain file name, so that the path always
// lies in the folder shown.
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
    void open(const QString &tag, const QString &pattern, const QString &proposedName = QString());
    // The receive side's use: opens with an empty tag and waits, letting
    // events run, until 确  定 gives the path.
    QString choosePath(const QString &pattern, const QString &proposedName);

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
    void activated();
    void confirm();

    FileLists *m_lists;
};


} // namespace qv::ui
