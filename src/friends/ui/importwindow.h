#pragma once
// Form11 "读入好友信息：": reads a friend-data text into the own friends
// list, from a file (file view: drive, folder and file lists, name box) or
// pasted into the text box of the text view (the format's template).
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace qv {
struct ClientSession;
}

namespace qv::ui {

class Forms;

class ImportWindow : public QWidget {
    Q_OBJECT
public:
    // Works on the given session's identity.
    ImportWindow(Forms &forms, ClientSession &session, QWidget *parent = nullptr);

    // Shows the file view; `owner` (Form10) is enabled again when it closes.
    void openFrom(QWidget *owner);
    // The folder list's path.
    QString folder() const { return m_folder; }
    void setFolder(const QString &path);
    bool textView() const;

    // Largest file 加入 reads.
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

    QLabel *Label1;          // 读入好友信息：
    QComboBox *Drive1;
    QListWidget *Dir1;
    QListWidget *File1;
    QLineEdit *Text1;        // file name, initially "*.*"
    QCheckBox *Check1;       // 不从文件读入，手工添加信息
    QPushButton *Command1;   // 读入
    QPushButton *Command2;   // 取消 (file view)
    QPlainTextEdit *Text2;   // the text
    QLabel *Label2;
    QPushButton *Command3;   // 加入
    QPushButton *Command4;   // 取消 (text view)

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    Forms &m_forms;
    ClientSession &m_session;
    void showFileView();
    void showTextView();
    void fillFiles();
    void importPressed();
    void closeWindow();

    QString m_folder;
    QWidget *m_owner = nullptr;
};


} // namespace qv::ui
