#pragma once
// Form9 "查看贺卡窗": the card viewer. Two faces in one window:
//  - chooser: the title Label1 "选贺卡文件", the name box Text1 ("*.ka"),
//    the file list File1, the folder list Dir1, the drive list Drive1, and
//    打开 (Command1), 取消 (Command2), 删除 (Command3);
//  - card: the picture Picture1 with the card text Label2, the title Label3
//    "收到的贺卡", 关闭 (Command4) and 下一张 (Command5).
// The window's tag is its mode: "queue" when it takes the cards that have
// arrived from the card queue (the first opens by itself), "file" when the
// user picks card files. A queued card's file is deleted once it has been
// viewed, unless the user keeps a copy through ToFile (tag "Form9").
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace qv {
class ChatEngine;
}

namespace qv::ui {

class Forms;

class FileLists;

class CardViewer : public QWidget {
    Q_OBJECT
public:
    // Sends and reads cards through the given engine.
    CardViewer(Forms &forms, ChatEngine &engine, QWidget *parent = nullptr);

    // 阅贺卡: disables the main window, clears the auto-open mark, sets the
    // mode by the card queue and shows the viewer.
    void openFromMain();
    QString mode() const;
    QString currentCard() const { return m_current; }
    bool cardShown() const { return m_cardShown; }

    QLabel *Label1;        // "选贺卡文件"
    QLineEdit *Text1;      // name box
    QListWidget *File1;
    QListWidget *Dir1;
    QComboBox *Drive1;
    QPushButton *Command1; // 打开
    QPushButton *Command2; // 取消
    QPushButton *Command3; // 删除
    QLabel *Picture1;
    QLabel *Label2;        // the card text
    QLabel *Label3;        // "收到的贺卡"
    QPushButton *Command4; // 关闭
    QPushButton *Command5; // 下一张

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    Forms &m_forms;
    ChatEngine &m_engine;
    void openCard();
    bool leaveCard(bool next);
    bool saveCopy();
    void closePressed();
    void nextPressed();
    void deletePressed();
    void chooserFace();
    void leaveViewer();

    FileLists *m_lists;
    QString m_current;
    bool m_autoOpened = false;
    bool m_cardShown = false;
};


} // namespace qv::ui
