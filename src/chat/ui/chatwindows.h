#pragma once
// The chat side of the main window Form1: the 24 slot places (L_t1..L_t24
// with CL_t1..CL_t24 over them) and the chat boxes T_t(0..23) mirror the
// chat engine's slot table; the chat box's pop-up menu popm1 (colours, font
// sizes, 关闭窗口); 保存谈话 (Command4); the expression box Combo2 and the
// input box T_Send, where Enter sends a line to the current slot.
//
// Text from peers is always shown as plain text.
#include "client/slots.h"

#include <QColor>
#include <QObject>

#include <array>

class QAction;
class QComboBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;

namespace qv {
class ChatEngine;
}

namespace qv::ui {

class MainWindow;

class ChatWindows : public QObject {
    Q_OBJECT
public:
    ChatWindows(MainWindow *form, ChatEngine &engine);

    MainWindow *form() const { return m_form; }
    ChatEngine &engine() const { return m_engine; }

    // The colours of the pop-up menu's colour items, in menu order.
    struct Colour {
        const char *caption;
        QColor colour;  // invalid: the system's window background / text colour
        bool systemText = false;
    };
    static QList<Colour> menuColours();
    static QList<int> menuFontSizes() { return {9, 11, 12, 14}; }

    // Opens popm1 for chat box k (a left press in the box).
    void openPopup(int box);
    int popupBox() const { return m_popupBox; }
    // The menu's actions on chat box k.
    void setBoxColour(int box, const QColor &c);
    void setBoxTextColour(int box, const QColor &c);
    void setBoxFontSize(int box, int points);
    void closeBox(int box);
    // Another area's item at the end of the pop-up menu (its objectName given).
    QAction *addPopupAction(const QString &caption, const char *name);

    // Enter in the input box.
    void sendTyped();
    // Mirrors every place and box from the slot table.
    void refreshAll();

    QComboBox *Combo2;     // expression box
    QLineEdit *T_Send;     // input box
    QMenu *popm1;
    QMenu *mnuBack;        // 聊天窗颜色
    QMenu *mnuFont;        // 聊天窗字体
    QMenu *mnuSize;        //   字体大小
    QMenu *mnuFore;        //   字体颜色
    QAction *mnuClose;     // 关闭窗口

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showPlace(int slot);
    void showBoxText(int box);
    void showBoxShown(int box, bool shown);

    MainWindow *m_form;
    ChatEngine &m_engine;
    int m_popupBox = -1;
};

// Attaches the chat side to the main window on the client's chat engine,
// and starts listening for direct chats. Called by the main window's load.
void attachChatWindows(ChatEngine &engine, MainWindow *form);

} // namespace qv::ui
