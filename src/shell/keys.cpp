/*
 * Implements the keyboard rules of a window with two filters. One application-wide KeyGate sees
 * every Enter and Esc before the focused control. Each window's WindowKeys, found as a named
 * direct child of the window, filters the keys that reach the window itself and its Show event.
 * The gate drops repeats and any key while a key's press runs, and turns Enter on a push button
 * into that button's press. The window's filter maps Enter to a row action or button, and Esc to
 * an action, button or close. Every press goes through WindowKeys::press, whose flag both filters
 * read.
 */
#include "shell/keys.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>
#include <algorithm>

namespace qv::ui {

namespace {

// The object name that marks a window's WindowKeys, so keysOf finds it among the window's children
// without any other record.
const QString kKeysName = QStringLiteral("windowKeys");

bool isEnter(const QKeyEvent *k)
{
    // Keypad Enter carries KeypadModifier, which is masked out; Shift, Ctrl or Alt with Enter does
    // not count as Enter.
    return (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)
        && (k->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Esc with any modifier is left to the control.
bool isEscape(const QKeyEvent *k) { return k->key() == Qt::Key_Escape && k->modifiers() == Qt::NoModifier; }

// A box where a held Enter types one new line after another.
bool takesNewLines(const QWidget *w)
{
    // A read-only box takes no new line, so a held Enter there is dropped like anywhere else.
    if (auto *t = qobject_cast<const QPlainTextEdit *>(w))
        return !t->isReadOnly();
    if (auto *t = qobject_cast<const QTextEdit *>(w))
        return !t->isReadOnly();
    return false;
}

WindowKeys *keysOf(QWidget *window)
{
    // A null window gives null; only direct children are searched.
    return window ? window->findChild<WindowKeys *>(kKeysName, Qt::FindDirectChildrenOnly) : nullptr;
}

// Sees Enter and Esc before the control that has the focus: a held key, a
// key while a press runs, and Enter on a push button are settled here.
class KeyGate : public QObject {
public:
    using QObject::QObject;
    // Returning true drops the key before the focused control sees it. A window without WindowKeys
    // is untouched; while a press runs both keys are dropped. A repeat is dropped unless it is
    // Enter in an editable multi-line box. Enter on an enabled push button clicks it through
    // press.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        auto *k = static_cast<QKeyEvent *>(event);
        if (!isEnter(k) && !isEscape(k))
            return false;
        auto *w = static_cast<QWidget *>(watched);
        WindowKeys *keys = keysOf(w->window());
        if (!keys)
            return false;
        if (keys->pressing())
            return true;
        if (k->isAutoRepeat() && !(isEnter(k) && takesNewLines(w)))
            return true;
        if (auto *b = qobject_cast<QPushButton *>(w); b && isEnter(k) && b->isEnabled()) {
            QPointer<QPushButton> button(b);
            keys->press([button] {
                if (button)
                    button->click();
            });
            return true;
        }
        return false;
    }
};

void installGate()
{
    // One gate for the application, a child of qApp. The QPointer lets a new gate be made if an
    // earlier application object took the old one; with no qApp nothing is installed, and a later
    // WindowKeys tries again.
    static QPointer<KeyGate> gate;
    if (!gate && qApp) {
        gate = new KeyGate(qApp);
        qApp->installEventFilter(gate);
    }
}

// Widgets of other kinds never count as empty, so firstFocus passes over them.
bool isEmptyBox(const QWidget *w)
{
    if (auto *e = qobject_cast<const QLineEdit *>(w))
        return e->text().isEmpty();
    if (auto *c = qobject_cast<const QComboBox *>(w))
        return c->currentText().isEmpty();
    if (auto *t = qobject_cast<const QPlainTextEdit *>(w))
        return t->toPlainText().isEmpty();
    return false;
}

bool within(const QWidget *box, const QWidget *w)
{
    return box && w && (box == w || box->isAncestorOf(w));
}

} // namespace

// As a child of the window it is destroyed with it; it filters the window's own events and makes
// sure the gate exists.
WindowKeys::WindowKeys(QWidget *window) : QObject(window), m_window(window)
{
    setObjectName(kKeysName);
    window->installEventFilter(this);
    installGate();
}

// Repeated calls return the same object, so each setter call adds to one setup; lists grow and
// duplicates are kept.
WindowKeys &WindowKeys::of(QWidget *window)
{
    if (WindowKeys *keys = keysOf(window))
        return *keys;
    return *new WindowKeys(window);
}

WindowKeys &WindowKeys::enter(std::initializer_list<QAbstractButton *> buttons)
{
    for (QAbstractButton *b : buttons)
        m_enter << b;
    return *this;
}

WindowKeys &WindowKeys::enterIn(QWidget *box, QAbstractButton *button)
{
    // When boxes nest, the entry added last that contains the focus wins (see enterPressed).
    m_enterIn << BoxButton{box, button};
    return *this;
}

WindowKeys &WindowKeys::escape(std::initializer_list<QAbstractButton *> buttons)
{
    for (QAbstractButton *b : buttons)
        m_escape << b;
    return *this;
}

WindowKeys &WindowKeys::escapeCloses()
{
    m_escapeCloses = true;
    return *this;
}

WindowKeys &WindowKeys::escapeDoes(std::function<void()> action)
{
    // Checked first in escapePressed, so it overrides the Esc buttons and escapeCloses.
    m_escapeAction = std::move(action);
    return *this;
}

WindowKeys &WindowKeys::rowEnter(QAbstractItemView *view, std::function<void(int row)> action)
{
    m_rows << RowAction{view, std::move(action)};
    return *this;
}

WindowKeys &WindowKeys::firstFocus(std::initializer_list<QWidget *> boxes)
{
    for (QWidget *w : boxes)
        m_firstFocus << w;
    return *this;
}

void WindowKeys::press(const std::function<void()> &action)
{
    if (m_pressing)
        return;
    // The action may destroy the window and with it this child object; the guard keeps the flag
    // from being written after that.
    QPointer<WindowKeys> self(this);
    m_pressing = true;
    action();
    if (self)
        m_pressing = false;
}

QAbstractButton *WindowKeys::firstUsable(const QList<QPointer<QAbstractButton>> &buttons)
{
    for (const QPointer<QAbstractButton> &b : buttons)
        if (b && b->isEnabled() && b->isVisibleTo(b->window()))
            return b;
    return nullptr;
}

// Order: a row action whose view holds the focus comes first, then any other item view keeps its
// Enter, then the button of the box holding the focus, then the first usable enter button.
bool WindowKeys::enterPressed()
{
    QWidget *focus = m_window->focusWidget();
    for (const RowAction &r : m_rows) {
        if (!r.view || !within(r.view, focus))
            continue;
        const QModelIndex i = r.view->currentIndex();
        // With no current row Enter is still taken and does nothing.
        if (!i.isValid())
            return true;
        const int row = i.row();
        press([action = r.action, row] { action(row); });
        return true;
    }
    // Any other list or grid keeps its Enter.
    for (QWidget *w = focus; w && w != m_window; w = w->parentWidget())
        if (qobject_cast<QAbstractItemView *>(w))
            return false;
    QPointer<QAbstractButton> button;
    for (const BoxButton &b : m_enterIn)
        if (within(b.box, focus))
            button = b.button;
    if (!button)
        button = firstUsable(m_enter);
    // A disabled box button makes Enter unused instead of falling back to the window's buttons.
    if (!button || !button->isEnabled())
        return false;
    press([button] {
        if (button)
            button->click();
    });
    return true;
}

bool WindowKeys::escapePressed()
{
    if (m_escapeAction) {
        press(m_escapeAction);
        return true;
    }
    if (QPointer<QAbstractButton> button = firstUsable(m_escape)) {
        press([button] {
            if (button)
                button->click();
        });
        return true;
    }
    if (m_escapeCloses) {
        QPointer<QWidget> window(m_window);
        // close() goes through the window's closeEvent, as the close box does.
        press([window] {
            if (window)
                window->close();
        });
        return true;
    }
    return false;
}

void WindowKeys::shown()
{
    // Rebuilt on each show, so controls shown or moved since the last show take their new places.
    tabInVisualOrder(m_window);
    for (const QPointer<QWidget> &w : m_firstFocus) {
        if (w && w->isEnabled() && w->isVisibleTo(m_window) && isEmptyBox(w)) {
            w->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
}

bool WindowKeys::eventFilter(QObject *watched, QEvent *event)
{
    // Only the window's own events; a disabled window ignores the keys.
    if (watched != m_window)
        return false;
    if (event->type() == QEvent::Show) {
        shown();
        return false;
    }
    // A key the control with the focus did not use comes up to the window.
    if (event->type() != QEvent::KeyPress || !m_window->isEnabled())
        return false;
    auto *k = static_cast<QKeyEvent *>(event);
    if (k->isAutoRepeat())
        return false;
    const bool used = isEnter(k) ? enterPressed() : isEscape(k) ? escapePressed() : false;
    // Accepting and returning true stop the key from going further.
    if (used)
        k->accept();
    return used;
}

void tabInVisualOrder(QWidget *window)
{
    struct Placed {
        QWidget *w;
        QRect r;
    };
    QList<Placed> controls;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // Controls inside another top-level window, without tab focus, or with a focus proxy are
        // left out.
        if (w->window() != window || !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy())
            continue;
        // A part of a control that takes the focus itself (a grid's
        // viewport, a combo box's text) goes with its control.
        bool part = false;
        for (QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
            part = part || (p->focusPolicy() & Qt::TabFocus);
        if (!part)
            controls << Placed{w, QRect(w->mapTo(window, QPoint(0, 0)), w->size())};
    }
    // Example: tops 10 (height 20), 15 and 40 give a first row with middle 20, so 15 joins it and
    // 40 starts the next; each row is then sorted by left. The stable sorts keep findChildren
    // order on ties.
    std::stable_sort(controls.begin(), controls.end(), [](const Placed &a, const Placed &b) { return a.r.top() < b.r.top(); });
    // A row: the controls whose top lies above the middle of the row's first.
    for (qsizetype start = 0; start < controls.size();) {
        const int middle = controls[start].r.top() + controls[start].r.height() / 2;
        qsizetype end = start + 1;
        while (end < controls.size() && controls[end].r.top() < middle)
            ++end;
        std::stable_sort(controls.begin() + start, controls.begin() + end,
                         [](const Placed &a, const Placed &b) { return a.r.left() < b.r.left(); });
        start = end;
    }
    // With fewer than two controls nothing is set.
    for (qsizetype i = 1; i < controls.size(); ++i)
        QWidget::setTabOrder(controls[i - 1].w, controls[i].w);
}

} // namespace qv::ui
