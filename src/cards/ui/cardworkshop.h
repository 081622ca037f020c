#pragma once
// Form8W "贺卡作坊": the card workshop. Two faces in one window:
//  - thumbnails: twelve pictures of the card catalogue (Image1(0..11)),
//    the category box Combo1 and the paging buttons 首页 后一页 前一页 尾页
//    (Command1..Command4), 退出 (Command5);
//  - compose: the picture Picture1 with the card text Label2 on it (dragged
//    with the left button, styled from its right-click menu mnuCard), the
//    text editor Text1, the font size Combo2, the text box's height Text2
//    and width Text3 with their scroll bars VScroll1 / VScroll2, 关闭预览
//    (Command6) and 发送图标 (Command7), which sends the card to the current
//    chat slot's partner; Label6 counts the card text's bytes against the
//    bound every receiver takes (red beyond it, and 发送图标 refuses).
#include "cards/card.h"
#include "cards/ui/thumbnailpages.h"

#include <QWidget>
#include <array>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;

namespace qv {
class ChatEngine;
}

namespace qv::ui {

class Forms;

class CardWorkshop : public QWidget {
    Q_OBJECT
public:
    // Sends and reads cards through the given engine.
    CardWorkshop(Forms &forms, ChatEngine &engine, QWidget *parent = nullptr);

    // 发贺卡: back to the thumbnail face with the text box at 1335 x 2295.
    void open();
    // The card as 发送图标 would send it now.
    cards::Card currentCard() const;
    bool composing() const { return m_composing; }

    // Starting texts of the card text box and of the editor.
    static QString cardBoxDefaultText();
    static QString editorDefaultText();
    // The colours of the menus, in menu order (caption, 0x00BBGGRR value).
    static QList<std::pair<QString, qint32>> menuColours();

    std::array<QLabel *, cards::kPageSlots> Image1{};
    QComboBox *Combo1;     // category
    QPushButton *Command1; // 首页
    QPushButton *Command2; // 后一页
    QPushButton *Command3; // 前一页
    QPushButton *Command4; // 尾页
    QPushButton *Command5; // 退出
    QLabel *Label1;        // "贺 卡 作 坊"
    QLabel *Picture1;
    QLabel *Label2;        // the card text
    QPlainTextEdit *Text1; // text editor
    QLabel *Label3;        // "字体大小"
    QComboBox *Combo2;     // font size
    QLabel *Label4;        // "文字框高"
    QLineEdit *Text2;
    QScrollBar *VScroll1;
    QLabel *Label5;        // "文字框宽"
    QLineEdit *Text3;
    QScrollBar *VScroll2;
    QLabel *Label6;        // "文字: n/60000字节"
    QPushButton *Command6; // 关闭预览
    QPushButton *Command7; // 发送图标
    QFrame *Line1;
    QFrame *Line2;
    QMenu *mnuCard;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    Forms &m_forms;
    ChatEngine &m_engine;
    void thumbnailClicked(int slot);
    void compose(const QString &picture);
    void closePreview();
    void quit();
    void send();
    void showThumbnails(bool on);
    void applyCard();
    void setBoxSize(QLineEdit *box, bool height);
    void buildMenu();

    ThumbnailPages m_pages;
    cards::Card m_card;     // the card text box's state
    QString m_picture;      // the chosen picture
    bool m_composing = false;
    bool m_editorTouched = false;
    bool m_filling = false;
};


} // namespace qv::ui
