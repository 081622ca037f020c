#pragma once
// Form7 "发送图标窗": the icon window. Twelve icons of the icon catalogue
// (Image1(0..11)) with their sayings under them (Text1(0..11)), the category
// box Combo1 and the paging buttons 首页 后一页 前一页 尾页 (Command1..4),
// 退出 (Command5). A click on an icon opens the preview: the picture
// (Picture1, animated GIFs play), the saying editor Text2, the title Label1
// "图标预览和文字修改", 关闭预览 (Command6) and 发送图标 (Command7), which
// sends the icon to the current chat slot's partner.
#include "cards/ui/thumbnailpages.h"

#include <QWidget>
#include <array>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qv {
class ChatEngine;
}

namespace qv::ui {

class Forms;

class IconWindow : public QWidget {
    Q_OBJECT
public:
    // Sends and reads cards through the given engine.
    IconWindow(Forms &forms, ChatEngine &engine, QWidget *parent = nullptr);

    // 发图标: shows the window (the main window is disabled).
    void open();
    QString chosenPicture() const { return m_picture; }

    std::array<QLabel *, cards::kPageSlots> Image1{};
    std::array<QLineEdit *, cards::kPageSlots> Text1{};
    QComboBox *Combo1;
    QPushButton *Command1; // 首页
    QPushButton *Command2; // 后一页
    QPushButton *Command3; // 前一页
    QPushButton *Command4; // 尾页
    QPushButton *Command5; // 退出
    QLabel *Label1;        // "图标预览和文字修改"
    QLabel *Picture1;
    QLineEdit *Text2;      // the saying
    QPushButton *Command6; // 关闭预览
    QPushButton *Command7; // 发送图标

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    Forms &m_forms;
    ChatEngine &m_engine;
    void showSayings();  // under the thumbnails
    void preview(int slot);
    void closePreview();
    void showPreview(bool on);
    void quit();

    ThumbnailPages m_pages;
    QString m_picture;
};


} // namespace qv::ui
