/*
 * Turns a driver request into an Action: each preparing function checks the target object and the
 * request's fields at once and returns either an error text or a closure that gives the input
 * later. Closures hold QPointer or QPersistentModelIndex and check them again, since the widget or
 * row may be gone by the time the action runs. prepareAction picks the function by command name;
 * prepareMenu looks up a menu item by its plain text, first in an open pop-up menu, then among the
 * actions of one named window or of every visible window. Input reaches widgets through sendKey,
 * mouseClick and clickItem, or through click() and trigger().
 */
#include "testdriver/actions.h"

#include "testdriver/input.h"
#include "testdriver/lookup.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPersistentModelIndex>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextEdit>

namespace qv::driver {

namespace {

// An Action with an error has no run, and one with a run has an empty error.
Action fail(const QString &error) { return Action{error, {}}; }
Action act(std::function<void()> run) { return Action{QString(), std::move(run)}; }

// typed sends one key per character, as typing would; otherwise the whole content is replaced at
// once.
Action editText(QObject *o, const QJsonObject &req, bool typed)
{
    const QString text = req.value(QStringLiteral("text")).toString();
    auto *w = qobject_cast<QWidget *>(o);
    QWidget *target = w;
    if (auto *c = qobject_cast<QComboBox *>(w)) {
        if (!c->isEditable())
            return fail(QStringLiteral("combo box is not editable (use choose)"));
        // The text goes to the editable combo box's own line edit.
        target = c->lineEdit();
    } else if (auto *sb = qobject_cast<QAbstractSpinBox *>(w)) {
        // A spin box is edited through its inner line edit; without one target is null and the
        // request fails below.
        target = sb->findChild<QLineEdit *>();
    }
    auto *le = qobject_cast<QLineEdit *>(target);
    auto *te = qobject_cast<QTextEdit *>(target);
    auto *pe = qobject_cast<QPlainTextEdit *>(target);
    // Also reached when o is not a widget at all, since target stays null.
    if (!le && !te && !pe)
        return fail(QStringLiteral("no text to set on ") + QString::fromLatin1(o->metaObject()->className()));
    if ((le && le->isReadOnly()) || (te && te->isReadOnly()) || (pe && pe->isReadOnly()))
        return fail(QStringLiteral("read-only"));
    QPointer<QWidget> pt(target);
    if (typed) {
        // Stops as soon as the widget is gone, since a key (Return, say) may close its window in
        // the middle of the text.
        return act([pt, text] {
            for (const QChar c : text) {
                if (!pt)
                    return;
                sendKey(pt, keyForChar(c), Qt::NoModifier, QString(c));
            }
        });
    }
    // selectAll() then insert() replaces the whole line as one edit, the way the line edit itself
    // would handle pasting over a selection.
    return act([pt, text] {
        if (auto *le = qobject_cast<QLineEdit *>(pt.data())) {
            le->selectAll();
            le->insert(text);
        } else if (auto *te = qobject_cast<QTextEdit *>(pt.data())) {
            QTextCursor c = te->textCursor();
            c.select(QTextCursor::Document);
            c.insertText(text);
            // Handing the cursor back leaves it after the inserted text.
            te->setTextCursor(c);
        } else if (auto *pe = qobject_cast<QPlainTextEdit *>(pt.data())) {
            QTextCursor c = pe->textCursor();
            c.select(QTextCursor::Document);
            c.insertText(text);
            pe->setTextCursor(c);
        }
    });
}

Action choose(QObject *o, const QJsonObject &req, const QString &cmd)
{
    auto *w = qobject_cast<QWidget *>(o);
    // Double comes either from the dblclick command or from the request's "double" field.
    const bool dbl = cmd == QLatin1String("dblclick") || req.value(QStringLiteral("double")).toBool(false);
    const bool hasText = req.contains(QStringLiteral("text"));
    if (auto *c = qobject_cast<QComboBox *>(w)) {
        int index = req.value(QStringLiteral("index")).toInt(-1);
        // A "text" field overrides "index"; findText gives -1 when no item matches exactly, which
        // fails below.
        if (hasText)
            index = c->findText(req.value(QStringLiteral("text")).toString(), Qt::MatchExactly);
        if (index < 0 || index >= c->count())
            return fail(QStringLiteral("no such item"));
        QPointer<QComboBox> pc(c);
        return act([pc, index] {
            if (!pc)
                return;
            // setCurrentIndex() alone does not emit activated; both signals are emitted here by
            // name so that slots tied to a user's choice run too.
            pc->setCurrentIndex(index);
            const QString t = pc->itemText(index);
            QMetaObject::invokeMethod(pc, "activated", Qt::DirectConnection, Q_ARG(int, index));
            // Checked again because a slot on activated may have deleted the combo box.
            if (pc)
                QMetaObject::invokeMethod(pc, "textActivated", Qt::DirectConnection, Q_ARG(QString, t));
        });
    }
    if (auto *t = qobject_cast<QTabWidget *>(w)) {
        int index = req.value(QStringLiteral("index")).toInt(-1);
        // No break: the last tab with that text wins, so tabs "A" at 1 and 3 give 3.
        if (hasText)
            for (int i = 0; i < t->count(); ++i)
                if (t->tabText(i) == req.value(QStringLiteral("text")).toString())
                    index = i;
        if (index < 0 || index >= t->count())
            return fail(QStringLiteral("no such tab"));
        QPointer<QTabWidget> pt(t);
        return act([pt, index] {
            if (pt)
                pt->setCurrentIndex(index);
        });
    }
    auto *v = qobject_cast<QAbstractItemView *>(w);
    if (!v || !v->model())
        return fail(QStringLiteral("cannot choose in ") + QString::fromLatin1(o->metaObject()->className()));
    QAbstractItemModel *m = v->model();
    const QModelIndex root = v->rootIndex();
    int row = req.value(QStringLiteral("row")).toInt(-1);
    int col = req.value(QStringLiteral("col")).toInt(-1);
    if (hasText) {
        const QString want = req.value(QStringLiteral("text")).toString();
        // With "text", any given row is ignored; when nothing matches, row stays -1 and the
        // request fails as "no such row".
        row = -1;
        // Scans only the top-level rows under the view's root; the first matching row wins, and
        // "col" when given limits the search to that column.
        for (int r = 0; r < m->rowCount(root) && row < 0; ++r)
            for (int c = 0; c < m->columnCount(root); ++c)
                if ((col < 0 || c == col) && m->data(m->index(r, c, root)).toString() == want) {
                    row = r;
                    break;
                }
    }
    // Only click_cell insists on a column; choose and choose_row let clickColumn settle it from
    // -1.
    if (cmd == QLatin1String("click_cell") && col < 0)
        return fail(QStringLiteral("click_cell needs col"));
    col = clickColumn(v, col);
    const QModelIndex idx = m->index(row, col, root);
    if (row < 0 || !idx.isValid())
        return fail(QStringLiteral("no such row"));
    QPointer<QAbstractItemView> pv(v);
    // A persistent index follows the row when rows move and turns invalid if it is removed before
    // the action runs.
    const QPersistentModelIndex pidx(idx);
    return act([pv, pidx, dbl] {
        if (pv && pidx.isValid())
            clickItem(pv, pidx, dbl);
    });
}

Action click(QObject *o, const QJsonObject &req, bool dbl)
{
    // "button" defaults to left; any name but left or right is refused.
    const QString buttonName = req.value(QStringLiteral("button")).toString(QStringLiteral("left"));
    Qt::MouseButton button = Qt::LeftButton;
    if (buttonName == QLatin1String("right"))
        button = Qt::RightButton;
    else if (buttonName != QLatin1String("left"))
        return fail(QStringLiteral("button must be left or right"));
    // An action is triggered whatever button or double was asked for.
    if (auto *a = qobject_cast<QAction *>(o)) {
        QPointer<QAction> pa(a);
        return act([pa] {
            if (pa)
                pa->trigger();
        });
    }
    auto *w = qobject_cast<QWidget *>(o);
    // A click with a row on an item view is handled as choosing that cell (so with "text" or "col"
    // as choose reads them); click_cell there also needs "col".
    if (qobject_cast<QAbstractItemView *>(w) && req.contains(QStringLiteral("row")))
        return choose(o, req, dbl ? QStringLiteral("dblclick") : QStringLiteral("click_cell"));
    QPoint pos = w->rect().center();
    const bool at = req.contains(QStringLiteral("x")) && req.contains(QStringLiteral("y"));
    if (at)
        pos = QPoint(req.value(QStringLiteral("x")).toInt(), req.value(QStringLiteral("y")).toInt());
    QPointer<QWidget> pw(w);
    // A plain left click on a button with no coordinates uses click(), which emits the button's
    // signals without sending mouse events.
    if (qobject_cast<QAbstractButton *>(w) && !dbl && button == Qt::LeftButton && !at) {
        return act([pw] {
            if (auto *b = qobject_cast<QAbstractButton *>(pw.data()))
                b->click();
        });
    }
    // A scrolling control (grid, list, text box) is hit in its viewport.
    QWidget *target = w;
    // Given x and y are kept on the widget itself; only the default centre point moves to the
    // viewport.
    if (auto *area = qobject_cast<QAbstractScrollArea *>(w); area && !at) {
        target = area->viewport();
        pos = target->rect().center();
    }
    QPointer<QWidget> pt(target);
    return act([pt, pos, button, dbl] {
        if (pt)
            mouseClick(pt, pos, button, dbl);
    });
}

Action key(QObject *o, const QJsonObject &req)
{
    auto *w = qobject_cast<QWidget *>(o);
    if (!w)
        return fail(QStringLiteral("not a control"));
    const QString name = req.value(QStringLiteral("key")).toString();
    int key = 0;
    Qt::KeyboardModifiers mods;
    QString text;
    // Enter and Return both mean the main Return key; KeypadEnter is the keypad's Enter with the
    // keypad modifier.
    if (name == QLatin1String("Enter") || name == QLatin1String("Return")) {
        key = Qt::Key_Return;
    } else if (name == QLatin1String("KeypadEnter")) {
        key = Qt::Key_Enter;
        mods = Qt::KeypadModifier;
    } else if (name.size() == 1) {
        key = keyForChar(name.at(0));
        text = name;
    } else {
        // Other names are read as portable key text such as "Ctrl+S"; an empty sequence or one of
        // several chords is refused.
        const QKeySequence seq = QKeySequence::fromString(name, QKeySequence::PortableText);
        if (seq.count() != 1 || seq[0].key() == Qt::Key_unknown)
            return fail(QStringLiteral("unknown key: ") + name);
        key = seq[0].key();
        mods = seq[0].keyboardModifiers();
    }
    // Named keys get their text from keyText; a single character keeps itself as text.
    if (text.isEmpty())
        text = keyText(key, mods);
    // "repeat" is clamped to 0..100: 500 gives 100, -3 gives 0, missing gives 0.
    const int repeats = qBound(0, req.value(QStringLiteral("repeat")).toInt(), 100);
    QWidget *target = w;
    // Keys sent to a window go to the widget that has focus in it, as from the keyboard.
    if (w->isWindow() && w->focusWidget())
        target = w->focusWidget();
    QPointer<QWidget> pt(target);
    return act([pt, key, mods, text, repeats] {
        if (pt)
            sendKey(pt, key, mods, text, repeats);
    });
}

Action closeWindow(QObject *o)
{
    auto *w = qobject_cast<QWidget *>(o);
    // Only top-level windows can be closed this way.
    if (!w || !w->isWindow())
        return fail(QStringLiteral("not a window"));
    QPointer<QWidget> pw(w);
    return act([pw] {
        if (pw)
            pw->close();
    });
}

Action focus(QObject *o)
{
    auto *w = qobject_cast<QWidget *>(o);
    if (!w)
        return fail(QStringLiteral("not a control"));
    QPointer<QWidget> pw(w);
    return act([pw] {
        if (!pw)
            return;
        // The window is activated first so the focus set next lands in the active window.
        pw->window()->activateWindow();
        pw->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace

Action prepareAction(const QString &cmd, QObject *o, const QJsonObject &req)
{
    if (cmd == QLatin1String("set_text") || cmd == QLatin1String("type"))
        return editText(o, req, cmd == QLatin1String("type"));
    if (cmd == QLatin1String("click") || cmd == QLatin1String("dblclick"))
        return click(o, req, cmd == QLatin1String("dblclick"));
    if (cmd == QLatin1String("key"))
        return key(o, req);
    if (cmd == QLatin1String("choose") || cmd == QLatin1String("choose_row") || cmd == QLatin1String("click_cell"))
        return choose(o, req, cmd);
    if (cmd == QLatin1String("close"))
        return closeWindow(o);
    if (cmd == QLatin1String("focus"))
        return focus(o);
    return fail(QStringLiteral("unknown command: ") + cmd);
}

// force lets a disabled item be triggered.
Action prepareMenu(const QJsonObject &req, bool force)
{
    const QString text = req.value(QStringLiteral("text")).toString();
    // An open pop-up menu first (the newest), as the user sees it.
    QMenu *popup = nullptr;
    QAction *action = nullptr;
    // The active pop-up may be some other kind of widget, in which case the cast gives null and
    // visible menus are searched.
    if (QWidget *active = QApplication::activePopupWidget())
        popup = qobject_cast<QMenu *>(active);
    if (!popup) {
        // Without an active pop-up, the last visible menu in windowsSorted()'s order is taken,
        // since each match overwrites the one before.
        for (QWidget *w : windowsSorted())
            if (auto *m = qobject_cast<QMenu *>(w); m && m->isVisible())
                popup = m;
    }
    if (popup) {
        // Within the pop-up, the last visible item with that text wins.
        for (QAction *a : popup->actions())
            if (plainActionText(a) == text && a->isVisible())
                action = a;
    }
    if (!action) {
        // Cleared so that an item found outside the open menu is triggered directly rather than
        // through that menu.
        popup = nullptr;
        QList<QObject *> roots;
        if (req.contains(QStringLiteral("window"))) {
            QString err;
            QObject *win = resolvePath(req.value(QStringLiteral("window")).toString(), &err);
            if (!win)
                return fail(err);
            roots << win;
        } else {
            for (QWidget *w : windowsSorted())
                if (w->isVisible())
                    roots << w;
        }
        for (QObject *r : roots) {
            const QList<QAction *> acts = r->findChildren<QAction *>();
            // Across the roots, the first action with that text wins; visibility is not checked
            // here.
            for (QAction *a : acts)
                if (!action && plainActionText(a) == text)
                    action = a;
        }
    }
    if (!action)
        return fail(QStringLiteral("no menu item: ") + text);
    if (!force && !action->isEnabled())
        return fail(QStringLiteral("disabled: ") + text);
    QPointer<QMenu> pm(popup);
    QPointer<QAction> pa(action);
    return act([pm, pa] {
        if (!pa)
            return;
        // The menu is checked again because it may have closed before the action runs.
        if (pm && pm->isVisible()) {
            // Through the menu, so that exec() returns the item and the
            // menu closes as for the user.
            pm->setActiveAction(pa);
            sendKey(pm, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            return;
        }
        // Items outside an open menu, or whose menu has closed, are triggered directly.
        pa->trigger();
    });
}

} // namespace qv::driver
