/*
 * Turns a slash-separated path such as "main/grid[2]" into an object. The first segment picks a
 * top-level window by name, and each later segment picks the first matching descendant at any
 * depth below the current object. parseSegment splits an optional trailing "[n]" from a segment,
 * and matches accepts that index in three spellings of the object name. The file also lists
 * windows sorted by name and gives menu text without mnemonics.
 */
#include "testdriver/lookup.h"

#include <QAction>
#include <QApplication>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace qv::driver {

namespace {

// For name "row" with index 2, the object may be named "row(2)" or "row_2", or "row" with an
// "index" property equal to 2. Without an index only the exact name matches.
bool matches(const QObject *o, const Segment &seg)
{
    if (seg.index < 0)
        return o->objectName() == seg.name;
    const QString n = QString::number(seg.index);
    if (o->objectName() == seg.name + QLatin1Char('(') + n + QLatin1Char(')'))
        return true;
    if (o->objectName() == seg.name + QLatin1Char('_') + n)
        return true;
    if (o->objectName() == seg.name) {
        const QVariant v = o->property("index");
        return v.isValid() && v.toInt() == seg.index;
    }
    return false;
}

// findChildren searches all descendants, not just direct children, and the first match in its
// order is taken.
QObject *findChildBySegment(QObject *root, const Segment &seg)
{
    const QList<QObject *> kids = root->findChildren<QObject *>();
    for (QObject *o : kids)
        if (matches(o, seg))
            return o;
    return nullptr;
}

} // namespace

bool parseSegment(const QString &text, Segment *seg)
{
    seg->name = text;
    seg->index = -1;
    // "grid[3]" gives name "grid" and index 3. "[3]" (nothing before the bracket), "a[x]", "a[-1]"
    // and "a]" fail. For "a[1][2]" the last bracket counts: name "a[1]", index 2.
    if (text.endsWith(QLatin1Char(']'))) {
        const int open = text.lastIndexOf(QLatin1Char('['));
        if (open <= 0)
            return false;
        bool ok = false;
        const int i = text.mid(open + 1, text.size() - open - 2).toInt(&ok);
        if (!ok || i < 0)
            return false;
        seg->name = text.left(open);
        seg->index = i;
    }
    // An empty segment, as between the slashes of "a//b", fails.
    return !seg->name.isEmpty();
}

QList<QWidget *> windowsSorted()
{
    QList<QWidget *> list;
    const QWidgetList all = QApplication::topLevelWidgets();
    for (QWidget *w : all)
        if (w->isWindow())
            list << w;
    // The stable sort keeps Qt's order among windows with equal names, which decides findWindow's
    // pick among them.
    std::stable_sort(list.begin(), list.end(), [](QWidget *a, QWidget *b) { return a->objectName() < b->objectName(); });
    return list;
}

// Prefers a visible match; otherwise it returns the first hidden match in name order, or null.
QWidget *findWindow(const Segment &seg)
{
    QWidget *hidden = nullptr;
    for (QWidget *w : windowsSorted()) {
        if (!matches(w, seg))
            continue;
        if (w->isVisible())
            return w;
        if (!hidden)
            hidden = w;
    }
    return hidden;
}

QObject *resolvePath(const QString &path, QString *error)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    Segment seg;
    // Splitting an empty path still gives one empty part, so the empty path is rejected here by
    // name.
    if (path.isEmpty() || !parseSegment(parts.first(), &seg)) {
        *error = QStringLiteral("bad path: ") + path;
        return nullptr;
    }
    QObject *cur = findWindow(seg);
    if (!cur) {
        *error = QStringLiteral("no window: ") + parts.first();
        return nullptr;
    }
    for (int i = 1; i < parts.size(); ++i) {
        if (!parseSegment(parts.at(i), &seg)) {
            *error = QStringLiteral("bad path: ") + path;
            return nullptr;
        }
        QObject *next = findChildBySegment(cur, seg);
        if (!next) {
            *error = QStringLiteral("not found: ") + path;
            return nullptr;
        }
        cur = next;
    }
    return cur;
}

// Text after a tab (the shortcut) is dropped, single ampersands are removed and "&&" becomes "&".
// "Save && &Quit\tCtrl+Q" gives "Save & Quit".
QString plainActionText(const QAction *a)
{
    QString t = a->text();
    const int tab = t.indexOf(QLatin1Char('\t'));
    if (tab >= 0)
        t = t.left(tab);
    QString out;
    for (int i = 0; i < t.size(); ++i) {
        if (t.at(i) == QLatin1Char('&')) {
            if (i + 1 < t.size() && t.at(i + 1) == QLatin1Char('&')) {
                out += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        out += t.at(i);
    }
    return out;
}

} // namespace qv::driver
