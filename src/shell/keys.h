#pragma once
// Keyboard use of a window, set up by the window for its own controls:
// Enter presses the window's main button, Esc its cancel or close button,
// Enter on a chosen row of a grid or list does what a double click does,
// and the first box still to fill has the focus when the window shows.
// Tab goes through the controls in the order they are seen: row by row from
// the top, left to right within a row.
//
// Enter or Esc acts only when the control that has the focus does not use
// the key itself (a multi-line box keeps its new line, a list its own
// Enter); on a push button Enter presses that button. A held key acts once
// (its automatic repeats do nothing), and while a press made by a key runs
// (a request that waits, a message box) the window's Enter and Esc do
// nothing.
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <initializer_list>

class QAbstractButton;
class QAbstractItemView;
class QKeyEvent;
class QWidget;

namespace qv::ui {

class WindowKeys : public QObject {
    Q_OBJECT
public:
    // The keys of a window, made on first use (a child of the window).
    static WindowKeys &of(QWidget *window);

    // Enter anywhere in the window presses the first of the buttons that is
    // shown and enabled.
    WindowKeys &enter(std::initializer_list<QAbstractButton *> buttons);
    // Enter in that box (or a control inside it) presses the button.
    WindowKeys &enterIn(QWidget *box, QAbstractButton *button);
    // Esc presses the first of the buttons that is shown and enabled.
    WindowKeys &escape(std::initializer_list<QAbstractButton *> buttons);
    // Esc does what the window's own close box does.
    WindowKeys &escapeCloses();
    // Esc runs the action.
    WindowKeys &escapeDoes(std::function<void()> action);
    // Enter on the view's current row runs the action with that row.
    WindowKeys &rowEnter(QAbstractItemView *view, std::function<void(int row)> action);
    // When the window shows, the first of these boxes that is empty (and
    // usable) gets the focus.
    WindowKeys &firstFocus(std::initializer_list<QWidget *> boxes);

    // Runs a press made by a key, unless one is running.
    void press(const std::function<void()> &action);
    bool pressing() const { return m_pressing; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WindowKeys(QWidget *window);
    bool enterPressed();
    bool escapePressed();
    void shown();
    static QAbstractButton *firstUsable(const QList<QPointer<QAbstractButton>> &buttons);

    struct BoxButton {
        QPointer<QWidget> box;
        QPointer<QAbstractButton> button;
    };
    struct RowAction {
        QPointer<QAbstractItemView> view;
        std::function<void(int)> action;
    };
    QWidget *m_window;
    QList<QPointer<QAbstractButton>> m_enter;
    QList<BoxButton> m_enterIn;
    QList<QPointer<QAbstractButton>> m_escape;
    std::function<void()> m_escapeAction;
    bool m_escapeCloses = false;
    QList<RowAction> m_rows;
    QList<QPointer<QWidget>> m_firstFocus;
    bool m_pressing = false;
};

// Puts the window's tab order in the order the controls are seen.
void tabInVisualOrder(QWidget *window);

} // namespace qv::ui
