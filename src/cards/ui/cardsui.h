#pragma once
// Cards and icons on the main window Form1: the buttons 发贺卡
// (CmdSendCard, opens the workshop Form8W), 阅贺卡 (CmdReadCards, the viewer
// Form9), 发图标 (CmdSendIcon, the icon window Form7) and 看图标 / 隐去图标
// (CmdShowIcon), with the icon shown over the chat box: the picture
// IconPicture, the speech bubble IconBubble with the saying IconSaying,
// and the three frame strips IconStripTop, IconStripLeft, IconStripBottom.
// Arriving cards are stored in kdat1 and queued for the viewer.
#include <QObject>

class QLabel;
class QPushButton;
class QWidget;

namespace qv {
class ChatEngine;
}

namespace qv::ui {

class Forms;
class MainWindow;

class CardsOnMain : public QObject {
    Q_OBJECT
public:
    CardsOnMain(Forms &forms, ChatEngine &engine, MainWindow *form);

    QPushButton *CmdSendCard;
    QPushButton *CmdReadCards;
    QPushButton *CmdSendIcon;
    QPushButton *CmdShowIcon;
    QLabel *IconPicture;
    QLabel *IconBubble;
    QLabel *IconSaying;
    QWidget *IconStripTop;
    QWidget *IconStripLeft;
    QWidget *IconStripBottom;

    // 看图标 / 隐去图标.
    void toggleIcon();
    // A card has arrived: 阅贺卡 can be used.
    void enableReadCards();

private:
    bool busy() const;
    void hideIcon();

    Forms &m_forms;
    MainWindow *m_form;
    ChatEngine &m_engine;
};

// Registers the cards and icons with the main window and the chat engine.
void installCardsUi(Forms &forms);

} // namespace qv::ui
