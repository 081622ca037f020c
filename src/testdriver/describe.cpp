/*
 * Builds the JSON replies a test reads about one object ("get") and about the top-level windows
 * ("windows"). describe records class and name, then action or widget state, then the fields of
 * the first matching widget kind in a fixed chain, with item views handed to addItemViewInfo.
 * Dynamic properties come last. The request object matters only for item views, where "row" and
 * "col" pick one cell to read. windowsJson walks windowsSorted from lookup.h and gives a short
 * record per window.
 */
#include "testdriver/describe.h"

#include "testdriver/lookup.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMovie>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>

#include <algorithm>

namespace qv::driver {

namespace {

// Caps the rows copied into "cells" and "heights" (and, for list views, "items"). A model with
// 1200 rows yields 500 cell rows plus "truncated": true.
constexpr int kMaxCellRows = 500;

// HexRgb drops the alpha channel, so colours read as "#rrggbb".
QString colorName(const QColor &c) { return c.name(QColor::HexRgb); }

QJsonArray stringArray(const QStringList &l)
{
    QJsonArray a;
    for (const QString &s : l)
        a.append(s);
    return a;
}

// Writes the view's model data into r. With no model only "rows", "columns" and "row" are set, and
// "column", "headers", "selected" and "cells" are left out.
void addItemViewInfo(QAbstractItemView *v, QJsonObject &r, const QJsonObject &req)
{
    QAbstractItemModel *m = v->model();
    if (!m) {
        r[QStringLiteral("rows")] = 0;
        r[QStringLiteral("columns")] = 0;
        r[QStringLiteral("row")] = -1;
        return;
    }
    // Counts and indexes are taken under the view's root index, so a view rooted below the top
    // level reports that level's children.
    const QModelIndex root = v->rootIndex();
    const int rows = m->rowCount(root);
    const int cols = m->columnCount(root);
    r[QStringLiteral("rows")] = rows;
    r[QStringLiteral("columns")] = cols;
    const QModelIndex cur = v->currentIndex();
    r[QStringLiteral("row")] = cur.isValid() ? cur.row() : -1;
    r[QStringLiteral("column")] = cur.isValid() ? cur.column() : -1;
    QStringList headers;
    for (int c = 0; c < cols; ++c)
        headers << m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    r[QStringLiteral("headers")] = stringArray(headers);
    QJsonArray selected;
    // selectedIndexes gives one index per selected cell, so rows are made unique and sorted.
    // Selected cells (2,0), (2,1) and (0,3) yield [0, 2].
    if (v->selectionModel()) {
        QList<int> sel;
        const QModelIndexList idx = v->selectionModel()->selectedIndexes();
        for (const QModelIndex &i : idx)
            if (!sel.contains(i.row()))
                sel << i.row();
        std::sort(sel.begin(), sel.end());
        for (int s : sel)
            selected.append(s);
    }
    r[QStringLiteral("selected")] = selected;
    QJsonArray cells;
    QStringList items;
    const int shown = qMin(rows, kMaxCellRows);
    for (int row = 0; row < shown; ++row) {
        QStringList line;
        for (int c = 0; c < cols; ++c)
            line << m->data(m->index(row, c, root), Qt::DisplayRole).toString();
        // One entry per shown row even when the model has no columns (then an empty string), so
        // "items" stays row-aligned with "cells".
        items << (line.isEmpty() ? QString() : line.first());
        cells.append(stringArray(line));
    }
    r[QStringLiteral("cells")] = cells;
    if (rows > shown)
        r[QStringLiteral("truncated")] = true;
    // Only list views get "items", "index" and "text". The text comes from column 0 of the current
    // row, whatever the current column is.
    if (qobject_cast<QListView *>(v)) {
        r[QStringLiteral("items")] = stringArray(items);
        r[QStringLiteral("index")] = cur.isValid() ? cur.row() : -1;
        r[QStringLiteral("text")] = cur.isValid() ? m->data(m->index(cur.row(), 0, root)).toString() : QString();
    }
    // A hidden column reports width 0, so a test can tell it from a shown one. Heights cover only
    // the shown (capped) rows.
    if (auto *t = qobject_cast<QTableView *>(v)) {
        QJsonArray widths;
        for (int c = 0; c < cols; ++c)
            widths.append(t->isColumnHidden(c) ? 0 : t->columnWidth(c));
        r[QStringLiteral("widths")] = widths;
        QJsonArray heights;
        for (int row = 0; row < shown; ++row)
            heights.append(t->rowHeight(row));
        r[QStringLiteral("heights")] = heights;
    }
    // Both keys are needed. The cell is read straight from the model, so rows past the cap work.
    // An out-of-range row or column gives an invalid index and "cell": null.
    if (req.contains(QStringLiteral("row")) && req.contains(QStringLiteral("col"))) {
        const QModelIndex i = m->index(req.value(QStringLiteral("row")).toInt(), req.value(QStringLiteral("col")).toInt(), root);
        r[QStringLiteral("cell")] = i.isValid() ? QJsonValue(m->data(i, Qt::DisplayRole).toString()) : QJsonValue();
    }
}

} // namespace

// A QAction is not a QWidget, so at most one of the two state blocks below runs. Within the widget
// block, later keys overwrite earlier ones: a window's title is replaced by a label's or button's
// text when the window is one.
QJsonObject describe(QObject *o, const QJsonObject &req)
{
    QJsonObject r;
    r[QStringLiteral("class")] = QString::fromLatin1(o->metaObject()->className());
    r[QStringLiteral("name")] = o->objectName();
    if (auto *a = qobject_cast<QAction *>(o)) {
        r[QStringLiteral("text")] = plainActionText(a);
        // Mnemonic ampersands and the shortcut after a tab are stripped, so "&Open\tCtrl+O" reads
        // as "Open".
        r[QStringLiteral("caption")] = plainActionText(a);
        r[QStringLiteral("enabled")] = a->isEnabled();
        r[QStringLiteral("visible")] = a->isVisible();
        r[QStringLiteral("checkable")] = a->isCheckable();
        r[QStringLiteral("checked")] = a->isChecked();
    }
    if (auto *w = qobject_cast<QWidget *>(o)) {
        // Applies the style and style sheet before palette and font are read, so a widget that has
        // never been shown still reports the values it will be drawn with.
        w->ensurePolished();
        r[QStringLiteral("visible")] = w->isVisible();
        r[QStringLiteral("enabled")] = w->isEnabled();
        r[QStringLiteral("focus")] = w->hasFocus();
        // Colours as drawn: a scrolling box (multi-line text, list, grid)
        // paints its contents in its viewport.
        QWidget *painted = w;
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
            painted = area->viewport();
        const QPalette pal = painted->palette();
        r[QStringLiteral("fg")] = colorName(pal.color(painted->foregroundRole()));
        r[QStringLiteral("bg")] = colorName(pal.color(painted->backgroundRole()));
        // QFont::pointSizeF is -1 when the font size was set in pixels.
        r[QStringLiteral("fontSize")] = w->font().pointSizeF();
        r[QStringLiteral("fontFamily")] = w->font().family();
        // Relative to the parent widget; for a window, its position on screen without the frame.
        const QRect g = w->geometry();
        r[QStringLiteral("geometry")] = QJsonArray{g.x(), g.y(), g.width(), g.height()};
        if (w->isWindow()) {
            r[QStringLiteral("caption")] = w->windowTitle();
            r[QStringLiteral("text")] = w->windowTitle();
            r[QStringLiteral("active")] = w->isActiveWindow();
            // The control that has the window's focus (it gets the keys
            // once the window is active), also while the window is not.
            QWidget *f = w->focusWidget();
            r[QStringLiteral("focusControl")] = f ? f->objectName() : QString();
        }
        // First match wins. Text edits are scroll areas too, so they are tested before the
        // item-view branch at the end.
        if (auto *e = qobject_cast<QLineEdit *>(w)) {
            r[QStringLiteral("text")] = e->text();
            r[QStringLiteral("readOnly")] = e->isReadOnly();
            r[QStringLiteral("maxLength")] = e->maxLength();
        } else if (auto *e = qobject_cast<QTextEdit *>(w)) {
            r[QStringLiteral("text")] = e->toPlainText();
            r[QStringLiteral("readOnly")] = e->isReadOnly();
        } else if (auto *e = qobject_cast<QPlainTextEdit *>(w)) {
            r[QStringLiteral("text")] = e->toPlainText();
            r[QStringLiteral("readOnly")] = e->isReadOnly();
        } else if (auto *l = qobject_cast<QLabel *>(w)) {
            r[QStringLiteral("text")] = l->text();
            r[QStringLiteral("caption")] = l->text();
            // True for either a still pixmap or a running movie.
            r[QStringLiteral("hasPicture")] = !l->pixmap().isNull() || l->movie() != nullptr;
        } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            r[QStringLiteral("text")] = b->text();
            r[QStringLiteral("caption")] = b->text();
            r[QStringLiteral("checkable")] = b->isCheckable();
            r[QStringLiteral("checked")] = b->isChecked();
        } else if (auto *gb = qobject_cast<QGroupBox *>(w)) {
            r[QStringLiteral("text")] = gb->title();
            r[QStringLiteral("caption")] = gb->title();
            r[QStringLiteral("checkable")] = gb->isCheckable();
            r[QStringLiteral("checked")] = gb->isChecked();
        } else if (auto *c = qobject_cast<QComboBox *>(w)) {
            r[QStringLiteral("text")] = c->currentText();
            // -1 when the box has no items.
            r[QStringLiteral("index")] = c->currentIndex();
            r[QStringLiteral("editable")] = c->isEditable();
            QStringList items;
            for (int i = 0; i < c->count(); ++i)
                items << c->itemText(i);
            r[QStringLiteral("items")] = stringArray(items);
        } else if (auto *s = qobject_cast<QAbstractSpinBox *>(w)) {
            // QAbstractSpinBox::text includes any prefix and suffix.
            r[QStringLiteral("text")] = s->text();
        } else if (auto *p = qobject_cast<QProgressBar *>(w)) {
            r[QStringLiteral("value")] = p->value();
        } else if (auto *s = qobject_cast<QAbstractSlider *>(w)) {
            r[QStringLiteral("value")] = s->value();
        } else if (auto *t = qobject_cast<QTabWidget *>(w)) {
            r[QStringLiteral("index")] = t->currentIndex();
            QStringList items;
            for (int i = 0; i < t->count(); ++i)
                items << t->tabText(i);
            r[QStringLiteral("items")] = stringArray(items);
            // With no tabs currentIndex is -1, and tabText of an invalid index gives an empty
            // string.
            r[QStringLiteral("text")] = t->tabText(t->currentIndex());
        } else if (auto *v = qobject_cast<QAbstractItemView *>(w)) {
            addItemViewInfo(v, r, req);
        }
    }
    QJsonObject props;
    const QList<QByteArray> names = o->dynamicPropertyNames();
    for (const QByteArray &n : names) {
        // Names with the "_q_" prefix are Qt's own internal properties and are left out.
        if (n.startsWith("_q_"))
            continue;
        const QJsonValue v = QJsonValue::fromVariant(o->property(n.constData()));
        props[QString::fromUtf8(n)] = v;
    }
    // The "props" key is absent, not empty, when the object has no dynamic properties.
    if (!props.isEmpty())
        r[QStringLiteral("props")] = props;
    return r;
}

// With all false, hidden windows are skipped and no "visible" key is written, since every listed
// window is visible.
QJsonArray windowsJson(bool all)
{
    QJsonArray list;
    for (QWidget *w : windowsSorted()) {
        if (!all && !w->isVisible())
            continue;
        QJsonObject o{{QStringLiteral("name"), w->objectName()},
                      {QStringLiteral("caption"), w->windowTitle()},
                      {QStringLiteral("class"), QString::fromLatin1(w->metaObject()->className())},
                      {QStringLiteral("enabled"), w->isEnabled()},
                      {QStringLiteral("active"), w->isActiveWindow()}};
        if (all)
            o[QStringLiteral("visible")] = w->isVisible();
        list.append(o);
    }
    return list;
}

} // namespace qv::driver
