/*
 * Builds the chat side of the main window and keeps it in step with the engine's slot table. The
 * constructor creates the expression box, the input box and the pop-up menu, and connects the
 * form's signals to the engine. It subscribes to SlotTable's place, text and shown signals, then
 * mirrors everything once through refreshAll. Menu actions act on m_popupBox, which openPopup sets
 * just before showing the menu. attachChatWindows runs through a main-window part registration and
 * also starts the tray and the direct-chat listener.
 */
#include "chat/ui/chatwindows.h"
#include "chat/ui/tray.h"

#include "chat/engine.h"
#include "chat/start.h"
#include "shell/common.h"
#include "shell/mainwindow.h"
#include "client/services.h"
#include "shell/forms.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

namespace qv::ui {

// White and black carry no fixed colour: an invalid QColor means the choice is taken from the
// application palette when the item fires, and systemText picks Text over Base.
QList<ChatWindows::Colour> ChatWindows::menuColours()
{
    return {
        {"红", QColor(255, 0, 0)},
        {"梅红", QColor(255, 0, 255)},
        {"蓝", QColor(0, 0, 255)},
        {"紫蓝", QColor(192, 192, 255)},
        {"黄", QColor(255, 255, 0)},
        {"亮黄", QColor(255, 255, 192)},
        {"绿", QColor(0, 255, 0)},
        {"蓝绿", QColor(0, 255, 255)},
        {"白", QColor(), false},
        {"黑", QColor(), true},
    };
}

ChatWindows::ChatWindows(MainWindow *form, ChatEngine &engine)
    : QObject(form), m_form(form), m_engine(engine)
{
    setObjectName(QStringLiteral("chatWindows"));

    // Expression box and input box.
    Combo2 = new QComboBox(form);
    Combo2->setObjectName(QStringLiteral("Combo2"));
    Combo2->setEditable(true);
    // The edit text is what gets sent, so a typed expression is used as it is without being added
    // to the list.
    Combo2->setInsertPolicy(QComboBox::NoInsert);
    Combo2->addItems(expressionList());
    Combo2->setEditText(defaultExpression());
    Combo2->setGeometry(MainWindow::expressionPlace());

    T_Send = new QLineEdit(form);
    T_Send->setObjectName(QStringLiteral("T_Send"));
    T_Send->setGeometry(MainWindow::inputPlace());
    // The filter catches Return and Enter before the line edit handles them.
    T_Send->installEventFilter(this);

    // A press on a slot place activates the slot; one in a chat box opens
    // the pop-up menu for it.
    connect(form, &MainWindow::slotPressed, this, [this](int n) { m_engine.slotTable().activate(n); });
    connect(form, &MainWindow::chatBoxPressed, this, &ChatWindows::openPopup);

    // The pop-up menu.
    popm1 = new QMenu(form);
    popm1->setObjectName(QStringLiteral("popm1"));
    mnuBack = popm1->addMenu(QStringLiteral("聊天窗颜色"));
    mnuBack->setObjectName(QStringLiteral("mnuBack"));
    mnuFont = popm1->addMenu(QStringLiteral("聊天窗字体"));
    mnuFont->setObjectName(QStringLiteral("mnuFont"));
    mnuSize = mnuFont->addMenu(QStringLiteral("字体大小"));
    mnuSize->setObjectName(QStringLiteral("mnuSize"));
    mnuFore = mnuFont->addMenu(QStringLiteral("字体颜色"));
    mnuFore->setObjectName(QStringLiteral("mnuFore"));
    mnuClose = popm1->addAction(QStringLiteral("关闭窗口"));
    mnuClose->setObjectName(QStringLiteral("mnuClose"));
    for (const Colour &c : menuColours()) {
        const QString caption = QString::fromUtf8(c.caption);
        const bool isWhite = !c.colour.isValid() && !c.systemText;
        // Resolving at trigger time picks up palette changes made after the menu was built.
        auto resolve = [c, isWhite] {
            if (c.colour.isValid())
                return c.colour;
            const QPalette pal = QApplication::palette();
            return isWhite ? pal.color(QPalette::Base) : pal.color(QPalette::Text);
        };
        QAction *back = mnuBack->addAction(caption);
        // m_popupBox is read when the action fires, so the item affects whichever box last opened
        // the menu.
        connect(back, &QAction::triggered, this, [this, resolve] { setBoxColour(m_popupBox, resolve()); });
        QAction *fore = mnuFore->addAction(caption);
        connect(fore, &QAction::triggered, this, [this, resolve] { setBoxTextColour(m_popupBox, resolve()); });
    }
    for (int size : menuFontSizes()) {
        QAction *a = mnuSize->addAction(QString::number(size));
        connect(a, &QAction::triggered, this, [this, size] { setBoxFontSize(m_popupBox, size); });
    }
    connect(mnuClose, &QAction::triggered, this, [this] { closeBox(m_popupBox); });

    // 保存谈话.
    connect(form, &MainWindow::saveConversationPressed, this, [this] { m_engine.saveConversation(); });

    // The windows mirror the slot table.
    SlotTable &t = m_engine.slotTable();
    connect(&t, &SlotTable::placeChanged, this, &ChatWindows::showPlace);
    connect(&t, &SlotTable::boxTextChanged, this, &ChatWindows::showBoxText);
    connect(&t, &SlotTable::boxShownChanged, this, &ChatWindows::showBoxShown);
    // The table may already hold open chats when the windows are created, so each place and box is
    // copied once here instead of waiting for a signal.
    refreshAll();
}

void ChatWindows::refreshAll()
{
    for (int n = 1; n <= MainWindow::kSlots; ++n)
        showPlace(n);
    for (int k = 0; k < MainWindow::kChatBoxes; ++k) {
        showBoxText(k);
        showBoxShown(k, m_engine.slotTable().box(k).shown);
    }
}

void ChatWindows::showPlace(int n)
{
    if (SlotTable::isSlot(n))
        m_form->showSlotPlace(n, m_engine.slotTable().place(n));
}

void ChatWindows::showBoxText(int box)
{
    if (SlotTable::isBox(box))
        m_form->showChatBoxText(box, m_engine.slotTable().box(box).text);
}

void ChatWindows::showBoxShown(int box, bool shown)
{
    if (!SlotTable::isBox(box))
        return;
    m_form->setChatBoxShown(box, shown);
    // The input line is where the user types into the shown chat.
    if (shown)
        T_Send->setFocus(Qt::OtherFocusReason);
}

void ChatWindows::openPopup(int box)
{
    if (!SlotTable::isBox(box))
        return;
    m_popupBox = box;
    // The menu appears at a fixed point of the form mapped to screen coordinates, not at the press
    // position.
    popm1->popup(m_form->mapToGlobal(QPoint(px(2100), px(900))));
}

void ChatWindows::setBoxColour(int box, const QColor &c) { m_form->setChatBoxColour(box, c); }

void ChatWindows::setBoxTextColour(int box, const QColor &c) { m_form->setChatBoxTextColour(box, c); }

void ChatWindows::setBoxFontSize(int box, int points) { m_form->setChatBoxFontSize(box, points); }

void ChatWindows::closeBox(int box)
{
    if (!SlotTable::isBox(box))
        return;
    m_engine.closeChat(box);
}

QAction *ChatWindows::addPopupAction(const QString &caption, const char *name)
{
    QAction *a = popm1->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

void ChatWindows::sendTyped()
{
    // When the send fails because the partner or the user is offline, the typed text and
    // expression are kept so the user can try again after the message box.
    if (m_engine.sendLine(Combo2->currentText(), T_Send->text()) != SendResult::Sent)
        return;
    T_Send->clear();
    Combo2->setEditText(defaultExpression());
}

bool ChatWindows::eventFilter(QObject *watched, QEvent *event)
{
    // Only Return and Enter on T_Send are consumed; every other key and every other watched object
    // goes on to normal handling.
    if (event->type() == QEvent::KeyPress && watched == T_Send) {
        auto *k = static_cast<QKeyEvent *>(event);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            sendTyped();
            return true;
        }
        return false;
    }
    return false;
}

void attachChatWindows(ChatEngine &engine, MainWindow *form)
{
    ChatHooks &h = engine.hooks();
    // The hook can outlive the form; the QPointer makes the refresh do nothing once the window is
    // destroyed.
    QPointer<MainWindow> f(form);
    if (!h.refreshGrid) {
        h.refreshGrid = [f] {
            if (f)
                f->refreshGrid();
        };
    }
    // The form is its QObject parent, so it is destroyed with the form and found again through
    // findChild.
    new ChatWindows(form, engine);
    attachChatTray(form, engine.slotTable());
    // Direct chats are taken from the moment the main window is loaded, and
    // no longer once it is gone.
    engine.startListening();
    // The listener closes when the form is destroyed; the engine is the connection's context
    // object, so the lambda does not run after the engine is gone.
    QObject::connect(form, &QObject::destroyed, &engine, [&engine] { engine.listener()->close(); });
}

ChatWindows *Forms::chatWindows() const
{
    // Null when no main window is loaded or no ChatWindows was attached to it.
    return m_mainWindow.window ? m_mainWindow.window->findChild<ChatWindows *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

namespace {
// The chat slots come first on the main window: the user lists use them.
const RegisterMainWindowPart chatWindowsPart(10, [](Forms &forms, MainWindow *form) {
    attachChatWindows(forms.services().chatEngine(), form);
});
} // namespace

} // namespace qv::ui
