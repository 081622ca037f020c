// Test driver: a local socket speaking JSON lines (docs/test-driver.md).
//
// Order and re-entrancy. Every request line is handled from a queued call,
// one line per call, in arrival order. A request that acts on the program
// (click, set_text, key, choose, menu, close, ...) is checked, answered at
// once, and its action is then queued behind the answer. The action may open
// a message box or a wait (a nested event loop); the driver keeps serving
// inside it, because it never blocks: the next request line is handled by the
// next queued call, which runs inside whatever loop is running. Since the
// client sends its next request only after it has the answer, the action has
// always started before the next request is looked at.
#include "testdriver/driver.h"

#include "platform/msgbox.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace qv {

namespace {

constexpr int kProtocolVersion = 1;
constexpr int kMaxCellRows = 500;

QString answerName(Answer a)
{
    switch (a) {
    case Answer::Ok: return QStringLiteral("Ok");
    case Answer::Yes: return QStringLiteral("Yes");
    case Answer::No: return QStringLiteral("No");
    case Answer::Cancel: return QStringLiteral("Cancel");
    }
    return QString();
}

QList<Answer> buttonsOf(Buttons b)
{
    switch (b) {
    case Buttons::Ok: return {Answer::Ok};
    case Buttons::YesNo: return {Answer::Yes, Answer::No};
    case Buttons::YesNoCancel: return {Answer::Yes, Answer::No, Answer::Cancel};
    case Buttons::OkCancel: return {Answer::Ok, Answer::Cancel};
    }
    return {Answer::Ok};
}

struct Box {
    int id = 0;
    BoxRequest request;
    bool pending = false;
    bool answered = false;
    bool automatic = false;
    Answer answer = Answer::Ok;
    QEventLoop *loop = nullptr;
};

struct Segment {
    QString name;
    int index = -1;
};

bool parseSegment(const QString &text, Segment *seg)
{
    seg->name = text;
    seg->index = -1;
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
    return !seg->name.isEmpty();
}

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

QList<QWidget *> windowsSorted()
{
    QList<QWidget *> list;
    const QWidgetList all = QApplication::topLevelWidgets();
    for (QWidget *w : all)
        if (w->isWindow())
            list << w;
    std::stable_sort(list.begin(), list.end(), [](QWidget *a, QWidget *b) { return a->objectName() < b->objectName(); });
    return list;
}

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

QObject *findChildBySegment(QObject *root, const Segment &seg)
{
    const QList<QObject *> kids = root->findChildren<QObject *>();
    for (QObject *o : kids)
        if (matches(o, seg))
            return o;
    return nullptr;
}

// Resolves "Window", "Window/Control", "Window/Frame/Control[3]".
QObject *resolvePath(const QString &path, QString *error)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    Segment seg;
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

QString colorName(const QColor &c) { return c.name(QColor::HexRgb); }

QJsonArray stringArray(const QStringList &l)
{
    QJsonArray a;
    for (const QString &s : l)
        a.append(s);
    return a;
}

void addItemViewInfo(QAbstractItemView *v, QJsonObject &r, const QJsonObject &req)
{
    QAbstractItemModel *m = v->model();
    if (!m) {
        r[QStringLiteral("rows")] = 0;
        r[QStringLiteral("columns")] = 0;
        r[QStringLiteral("row")] = -1;
        return;
    }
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
        items << (line.isEmpty() ? QString() : line.first());
        cells.append(stringArray(line));
    }
    r[QStringLiteral("cells")] = cells;
    if (rows > shown)
        r[QStringLiteral("truncated")] = true;
    if (qobject_cast<QListView *>(v)) {
        r[QStringLiteral("items")] = stringArray(items);
        r[QStringLiteral("index")] = cur.isValid() ? cur.row() : -1;
        r[QStringLiteral("text")] = cur.isValid() ? m->data(m->index(cur.row(), 0, root)).toString() : QString();
    }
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
    if (req.contains(QStringLiteral("row")) && req.contains(QStringLiteral("col"))) {
        const QModelIndex i = m->index(req.value(QStringLiteral("row")).toInt(), req.value(QStringLiteral("col")).toInt(), root);
        r[QStringLiteral("cell")] = i.isValid() ? QJsonValue(m->data(i, Qt::DisplayRole).toString()) : QJsonValue();
    }
}

// Everything a test may read about one object.
QJsonObject describe(QObject *o, const QJsonObject &req = {})
{
    QJsonObject r;
    r[QStringLiteral("class")] = QString::fromLatin1(o->metaObject()->className());
    r[QStringLiteral("name")] = o->objectName();
    if (auto *a = qobject_cast<QAction *>(o)) {
        r[QStringLiteral("text")] = plainActionText(a);
        r[QStringLiteral("caption")] = plainActionText(a);
        r[QStringLiteral("enabled")] = a->isEnabled();
        r[QStringLiteral("visible")] = a->isVisible();
        r[QStringLiteral("checkable")] = a->isCheckable();
        r[QStringLiteral("checked")] = a->isChecked();
    }
    if (auto *w = qobject_cast<QWidget *>(o)) {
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
        r[QStringLiteral("fontSize")] = w->font().pointSizeF();
        r[QStringLiteral("fontFamily")] = w->font().family();
        const QRect g = w->geometry();
        r[QStringLiteral("geometry")] = QJsonArray{g.x(), g.y(), g.width(), g.height()};
        if (w->isWindow()) {
            r[QStringLiteral("caption")] = w->windowTitle();
            r[QStringLiteral("text")] = w->windowTitle();
            r[QStringLiteral("active")] = w->isActiveWindow();
        }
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
            r[QStringLiteral("index")] = c->currentIndex();
            r[QStringLiteral("editable")] = c->isEditable();
            QStringList items;
            for (int i = 0; i < c->count(); ++i)
                items << c->itemText(i);
            r[QStringLiteral("items")] = stringArray(items);
        } else if (auto *s = qobject_cast<QAbstractSpinBox *>(w)) {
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
            r[QStringLiteral("text")] = t->tabText(t->currentIndex());
        } else if (auto *v = qobject_cast<QAbstractItemView *>(w)) {
            addItemViewInfo(v, r, req);
        }
    }
    QJsonObject props;
    const QList<QByteArray> names = o->dynamicPropertyNames();
    for (const QByteArray &n : names) {
        if (n.startsWith("_q_"))
            continue;
        const QJsonValue v = QJsonValue::fromVariant(o->property(n.constData()));
        props[QString::fromUtf8(n)] = v;
    }
    if (!props.isEmpty())
        r[QStringLiteral("props")] = props;
    return r;
}

void sendMouse(QWidget *w, QEvent::Type type, const QPoint &pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    const QPointF local(pos);
    const QPointF scene(w->mapTo(w->window(), pos));
    const QPointF global(w->mapToGlobal(pos));
    QMouseEvent e(type, local, scene, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A press and release (and, for a double click, the double-click event and a
// second release), as the window system delivers them.
void mouseClick(QWidget *target, const QPoint &pos, Qt::MouseButton button, bool dbl)
{
    QPointer<QWidget> w(target);
    sendMouse(w, QEvent::MouseButtonPress, pos, button, button);
    if (w && button == Qt::RightButton) {
        QContextMenuEvent cm(QContextMenuEvent::Mouse, pos, w->mapToGlobal(pos));
        QApplication::sendEvent(w, &cm);
    }
    if (w)
        sendMouse(w, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
    if (!dbl)
        return;
    if (w)
        sendMouse(w, QEvent::MouseButtonDblClick, pos, button, button);
    if (w)
        sendMouse(w, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

QString keyText(int key, Qt::KeyboardModifiers mods)
{
    if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return QString();
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return QStringLiteral("\r");
    case Qt::Key_Tab: return QStringLiteral("\t");
    case Qt::Key_Backspace: return QStringLiteral("\b");
    case Qt::Key_Escape: return QStringLiteral("\x1b");
    case Qt::Key_Delete: return QStringLiteral("\x7f");
    case Qt::Key_Space: return QStringLiteral(" ");
    default: break;
    }
    if (key >= 0x21 && key < 0x110000 && key < Qt::Key_Escape) {
        const char32_t code = char32_t(key);
        const QString t = QString::fromUcs4(&code, 1);
        return (mods & Qt::ShiftModifier) ? t.toUpper() : t.toLower();
    }
    return QString();
}

void sendKey(QWidget *w, int key, Qt::KeyboardModifiers mods, const QString &text)
{
    QPointer<QWidget> p(w);
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(p, &press);
    if (!p)
        return;
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(p, &release);
}

int keyForChar(QChar c)
{
    if (c.isLetter() && c.unicode() < 128)
        return c.toUpper().unicode();
    if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
        return c.unicode();
    return 0;
}

// The first row's cell that a user would click to choose a row: the column
// asked for, else the first column that is shown with a width.
int clickColumn(QAbstractItemView *v, int wanted)
{
    if (wanted >= 0)
        return wanted;
    if (auto *t = qobject_cast<QTableView *>(v)) {
        const int cols = v->model() ? v->model()->columnCount(v->rootIndex()) : 0;
        for (int c = 0; c < cols; ++c)
            if (!t->isColumnHidden(c) && t->columnWidth(c) > 0)
                return c;
    }
    return 0;
}

void clickItem(QAbstractItemView *v, const QModelIndex &idx, bool dbl)
{
    QPointer<QAbstractItemView> view(v);
    if (v->isVisible() && v->viewport()->width() > 0) {
        v->scrollTo(idx);
        const QRect rect = v->visualRect(idx);
        if (rect.isValid() && v->viewport()->rect().contains(rect.center())) {
            mouseClick(v->viewport(), rect.center(), Qt::LeftButton, dbl);
            return;
        }
    }
    // Not laid out (hidden window): do what the click would do.
    const QPersistentModelIndex pidx(idx);
    v->setCurrentIndex(idx);
    if (view && pidx.isValid())
        QMetaObject::invokeMethod(view, "pressed", Qt::DirectConnection, Q_ARG(QModelIndex, QModelIndex(pidx)));
    if (view && pidx.isValid())
        QMetaObject::invokeMethod(view, "clicked", Qt::DirectConnection, Q_ARG(QModelIndex, QModelIndex(pidx)));
    if (dbl && view && pidx.isValid())
        QMetaObject::invokeMethod(view, "doubleClicked", Qt::DirectConnection, Q_ARG(QModelIndex, QModelIndex(pidx)));
}

class Driver : public QObject {
public:
    explicit Driver(QObject *parent) : QObject(parent)
    {
        m_poll.setInterval(20);
        connect(&m_poll, &QTimer::timeout, this, [this] { checkWaiters(); });
        connect(&m_server, &QLocalServer::newConnection, this, [this] { accept(); });
    }

    bool listen(const QString &name, QString *error)
    {
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        if (m_server.listen(name))
            return true;
        if (m_server.serverError() == QAbstractSocket::AddressInUseError) {
            // A socket file left by a process that died: take it over only
            // when nobody answers on it.
            QLocalSocket probe;
            probe.connectToServer(name);
            const bool alive = probe.waitForConnected(300);
            probe.abort();
            if (!alive) {
                QLocalServer::removeServer(name);
                if (m_server.listen(name))
                    return true;
            }
        }
        *error = m_server.errorString();
        return false;
    }

    QString fullName() const { return m_server.fullServerName(); }

    Answer present(const BoxRequest &req)
    {
        auto box = std::make_shared<Box>();
        box->id = ++m_lastBoxId;
        box->request = req;
        m_boxes.append(box);
        std::fprintf(stderr, "[box %d] %s\n", box->id, req.text.toUtf8().constData());
        std::fflush(stderr);
        if (m_auto) {
            box->automatic = true;
            box->answered = true;
            box->answer = req.defaultAnswer;
            scheduleCheck();
            return box->answer;
        }
        box->pending = true;
        QEventLoop loop;
        box->loop = &loop;
        scheduleCheck();
        loop.exec();
        box->loop = nullptr;
        box->pending = false;
        if (!box->answered) {
            // The event loops were ended (the program is quitting).
            box->answered = true;
            box->automatic = true;
            box->answer = req.defaultAnswer;
        }
        std::fprintf(stderr, "[box %d] answered %s\n", box->id, answerName(box->answer).toUtf8().constData());
        std::fflush(stderr);
        scheduleCheck();
        return box->answer;
    }

private:
    struct Waiter {
        QPointer<QLocalSocket> conn;
        QJsonValue id;
        QJsonObject req;
        QDeadlineTimer deadline;
        QElapsedTimer since;
    };
    struct Conn {
        QByteArray buffer;
        QList<QByteArray> lines;
        bool pumpQueued = false;
    };

    void accept()
    {
        while (QLocalSocket *s = m_server.nextPendingConnection()) {
            m_conns.insert(s, Conn());
            connect(s, &QLocalSocket::readyRead, this, [this, s] { readFrom(s); });
            connect(s, &QLocalSocket::disconnected, this, [this, s] {
                m_conns.remove(s);
                s->deleteLater();
            });
            if (s->bytesAvailable())
                readFrom(s);
        }
    }

    void readFrom(QLocalSocket *s)
    {
        auto it = m_conns.find(s);
        if (it == m_conns.end())
            return;
        it->buffer += s->readAll();
        int nl;
        while ((nl = it->buffer.indexOf('\n')) >= 0) {
            QByteArray line = it->buffer.left(nl).trimmed();
            it->buffer.remove(0, nl + 1);
            if (!line.isEmpty())
                it->lines.append(line);
        }
        queuePump(s);
    }

    void queuePump(QLocalSocket *s)
    {
        auto it = m_conns.find(s);
        if (it == m_conns.end() || it->pumpQueued || it->lines.isEmpty())
            return;
        it->pumpQueued = true;
        QPointer<QLocalSocket> ps(s);
        QMetaObject::invokeMethod(this, [this, ps] { pump(ps); }, Qt::QueuedConnection);
    }

    // Handles one line; the next one gets its own queued call, behind any
    // action this one queued.
    void pump(QPointer<QLocalSocket> ps)
    {
        if (!ps)
            return;
        auto it = m_conns.find(ps.data());
        if (it == m_conns.end())
            return;
        it->pumpQueued = false;
        if (it->lines.isEmpty())
            return;
        const QByteArray line = it->lines.takeFirst();
        handle(ps, line);
        if (ps)
            queuePump(ps);
    }

    void send(QLocalSocket *s, const QJsonValue &id, QJsonObject reply)
    {
        if (!s || s->state() != QLocalSocket::ConnectedState)
            return;
        reply[QStringLiteral("id")] = id;
        if (!reply.contains(QStringLiteral("ok")))
            reply[QStringLiteral("ok")] = true;
        s->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
        s->flush();
    }

    void fail(QLocalSocket *s, const QJsonValue &id, const QString &error)
    {
        send(s, id, QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}});
    }

    // Runs an action after the answer has gone out.
    void later(std::function<void()> action)
    {
        QMetaObject::invokeMethod(this, [this, action = std::move(action)] {
            action();
            scheduleCheck();
        }, Qt::QueuedConnection);
    }

    Box *pendingBox() const
    {
        for (int i = m_boxes.size() - 1; i >= 0; --i)
            if (m_boxes.at(i)->pending && !m_boxes.at(i)->answered)
                return m_boxes.at(i).get();
        return nullptr;
    }

    // Why a user could not act on this object now, or empty.
    QString blocked(QObject *o, bool force) const
    {
        if (force)
            return QString();
        if (Box *b = pendingBox())
            return QStringLiteral("a message box is pending: ") + b->request.text;
        if (auto *a = qobject_cast<QAction *>(o))
            return a->isEnabled() ? QString() : QStringLiteral("disabled");
        auto *w = qobject_cast<QWidget *>(o);
        if (!w)
            return QStringLiteral("not a control");
        if (!w->isVisible())
            return QStringLiteral("not visible");
        if (!w->isEnabled())
            return QStringLiteral("disabled");
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal != w->window() && !modal->isAncestorOf(w))
            return QStringLiteral("blocked by modal window ") + modal->objectName();
        return QString();
    }

    QJsonObject boxJson(const Box &b) const
    {
        QJsonArray buttons;
        for (Answer a : buttonsOf(b.request.buttons))
            buttons.append(answerName(a));
        QJsonObject o{{QStringLiteral("id"), b.id},
                      {QStringLiteral("text"), b.request.text},
                      {QStringLiteral("title"), b.request.title},
                      {QStringLiteral("buttons"), buttons},
                      {QStringLiteral("default"), answerName(b.request.defaultAnswer)},
                      {QStringLiteral("pending"), b.pending && !b.answered},
                      {QStringLiteral("auto"), b.automatic}};
        o[QStringLiteral("answer")] = b.answered ? QJsonValue(answerName(b.answer)) : QJsonValue();
        return o;
    }

    QJsonArray pendingJson() const
    {
        QJsonArray a;
        for (const auto &b : m_boxes)
            if (b->pending && !b->answered)
                a.append(boxJson(*b));
        return a;
    }

    QJsonArray windowsJson(bool all) const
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

    static bool sameValue(const QJsonValue &a, const QJsonValue &b)
    {
        if (a.isDouble() && b.isDouble())
            return qFuzzyCompare(1.0 + a.toDouble(), 1.0 + b.toDouble());
        return a == b;
    }

    // Evaluates a wait_for condition; *last gets what was seen.
    bool evaluate(const QJsonObject &req, QJsonObject *last, QString *error) const
    {
        static const QStringList reserved{QStringLiteral("cmd"), QStringLiteral("id"), QStringLiteral("timeout"),
                                          QStringLiteral("path"), QStringLiteral("contains"), QStringLiteral("exists")};
        if (req.contains(QStringLiteral("window"))) {
            const QString name = req.value(QStringLiteral("window")).toString();
            const bool want = req.value(QStringLiteral("visible")).toBool(true);
            Segment seg;
            parseSegment(name, &seg);
            QWidget *w = findWindow(seg);
            const bool shown = w && w->isVisible();
            *last = QJsonObject{{QStringLiteral("visible"), shown}};
            return shown == want;
        }
        if (req.contains(QStringLiteral("box"))) {
            const QString part = req.value(QStringLiteral("box")).toString();
            const bool history = req.value(QStringLiteral("history")).toBool(false);
            QJsonArray seen;
            bool met = false;
            for (const auto &b : m_boxes) {
                const bool pending = b->pending && !b->answered;
                if (!pending && !history)
                    continue;
                seen.append(boxJson(*b));
                if (b->request.text.contains(part))
                    met = true;
            }
            *last = QJsonObject{{QStringLiteral("boxes"), seen}};
            return met;
        }
        if (req.contains(QStringLiteral("no_box"))) {
            const QJsonArray p = pendingJson();
            *last = QJsonObject{{QStringLiteral("boxes"), p}};
            return p.isEmpty();
        }
        if (req.contains(QStringLiteral("path"))) {
            QString err;
            QObject *o = resolvePath(req.value(QStringLiteral("path")).toString(), &err);
            if (req.contains(QStringLiteral("exists"))) {
                *last = QJsonObject{{QStringLiteral("exists"), o != nullptr}};
                return (o != nullptr) == req.value(QStringLiteral("exists")).toBool();
            }
            if (!o) {
                *last = QJsonObject{{QStringLiteral("exists"), false}, {QStringLiteral("error"), err}};
                return false;
            }
            const QJsonObject d = describe(o, req);
            *last = d;
            for (auto it = req.begin(); it != req.end(); ++it) {
                if (reserved.contains(it.key()))
                    continue;
                if (!d.contains(it.key()) || !sameValue(d.value(it.key()), it.value()))
                    return false;
            }
            if (req.contains(QStringLiteral("contains"))
                && !d.value(QStringLiteral("text")).toString().contains(req.value(QStringLiteral("contains")).toString()))
                return false;
            return true;
        }
        *error = QStringLiteral("wait_for needs window, box, no_box or path");
        return false;
    }

    void scheduleCheck()
    {
        if (m_waiters.isEmpty() || m_checkQueued)
            return;
        m_checkQueued = true;
        QMetaObject::invokeMethod(this, [this] {
            m_checkQueued = false;
            checkWaiters();
        }, Qt::QueuedConnection);
    }

    void checkWaiters()
    {
        for (int i = 0; i < m_waiters.size();) {
            Waiter &w = m_waiters[i];
            if (!w.conn) {
                m_waiters.removeAt(i);
                continue;
            }
            QJsonObject last;
            QString err;
            const bool met = evaluate(w.req, &last, &err);
            if (met || w.deadline.hasExpired()) {
                const Waiter done = w;
                m_waiters.removeAt(i);
                send(done.conn, done.id,
                     QJsonObject{{QStringLiteral("met"), met},
                                 {QStringLiteral("waited"), double(done.since.elapsed()) / 1000.0},
                                 {QStringLiteral("last"), last}});
                continue;
            }
            ++i;
        }
        if (m_waiters.isEmpty())
            m_poll.stop();
        else if (!m_poll.isActive())
            m_poll.start();
    }

    void handle(QLocalSocket *s, const QByteArray &line)
    {
        QJsonParseError perr;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &perr);
        if (!doc.isObject()) {
            fail(s, QJsonValue(), QStringLiteral("bad request: ") + perr.errorString());
            return;
        }
        const QJsonObject req = doc.object();
        const QJsonValue id = req.value(QStringLiteral("id"));
        const QString cmd = req.value(QStringLiteral("cmd")).toString();
        const bool force = req.value(QStringLiteral("force")).toBool(false);

        if (cmd == QLatin1String("ping")) {
            send(s, id, QJsonObject{{QStringLiteral("pid"), qint64(::getpid())}, {QStringLiteral("protocol"), kProtocolVersion}});
            return;
        }
        if (cmd == QLatin1String("windows")) {
            send(s, id, QJsonObject{{QStringLiteral("windows"), windowsJson(req.value(QStringLiteral("all")).toBool(false))}});
            return;
        }
        if (cmd == QLatin1String("boxes")) {
            QJsonArray history;
            for (const auto &b : m_boxes)
                history.append(boxJson(*b));
            send(s, id, QJsonObject{{QStringLiteral("pending"), pendingJson()}, {QStringLiteral("history"), history}});
            return;
        }
        if (cmd == QLatin1String("answer")) {
            answer(s, id, req);
            return;
        }
        if (cmd == QLatin1String("auto")) {
            m_auto = req.value(QStringLiteral("on")).toBool(true);
            send(s, id, QJsonObject{{QStringLiteral("on"), m_auto}});
            return;
        }
        if (cmd == QLatin1String("wait_for")) {
            QJsonObject last;
            QString err;
            const bool met = evaluate(req, &last, &err);
            if (!err.isEmpty()) {
                fail(s, id, err);
                return;
            }
            if (met) {
                send(s, id, QJsonObject{{QStringLiteral("met"), true}, {QStringLiteral("waited"), 0.0}, {QStringLiteral("last"), last}});
                return;
            }
            Waiter w;
            w.conn = s;
            w.id = id;
            w.req = req;
            w.deadline = QDeadlineTimer(qint64(req.value(QStringLiteral("timeout")).toDouble(10.0) * 1000.0));
            w.since.start();
            m_waiters.append(w);
            if (!m_poll.isActive())
                m_poll.start();
            return;
        }
        if (cmd == QLatin1String("menu")) {
            menu(s, id, req, force);
            return;
        }

        // The rest name an object by path.
        const QString path = req.value(QStringLiteral("path")).toString();
        QString err;
        QObject *o = resolvePath(path, &err);
        if (cmd == QLatin1String("find")) {
            if (!o) {
                send(s, id, QJsonObject{{QStringLiteral("found"), false}});
                return;
            }
            QJsonObject r{{QStringLiteral("found"), true}, {QStringLiteral("class"), QString::fromLatin1(o->metaObject()->className())}};
            if (auto *w = qobject_cast<QWidget *>(o))
                r[QStringLiteral("visible")] = w->isVisible();
            send(s, id, r);
            return;
        }
        if (!o) {
            fail(s, id, err);
            return;
        }
        if (cmd == QLatin1String("get")) {
            send(s, id, describe(o, req));
            return;
        }
        if (cmd == QLatin1String("grab")) {
            auto *w = qobject_cast<QWidget *>(o);
            const QString file = req.value(QStringLiteral("file")).toString();
            if (!w || file.isEmpty() || !w->grab().save(file))
                fail(s, id, QStringLiteral("cannot grab ") + path + QStringLiteral(" into ") + file);
            else
                send(s, id, {});
            return;
        }
        if (cmd == QLatin1String("focus")) {
            auto *w = qobject_cast<QWidget *>(o);
            if (!w) {
                fail(s, id, QStringLiteral("not a control"));
                return;
            }
            send(s, id, {});
            QPointer<QWidget> pw(w);
            later([pw] {
                if (!pw)
                    return;
                pw->window()->activateWindow();
                pw->setFocus(Qt::OtherFocusReason);
            });
            return;
        }

        const QString why = blocked(o, force);
        if (!why.isEmpty()) {
            fail(s, id, why + QStringLiteral(": ") + path);
            return;
        }
        if (cmd == QLatin1String("set_text") || cmd == QLatin1String("type"))
            editText(s, id, o, req, cmd == QLatin1String("type"));
        else if (cmd == QLatin1String("click") || cmd == QLatin1String("dblclick"))
            click(s, id, o, req, cmd == QLatin1String("dblclick"));
        else if (cmd == QLatin1String("key"))
            key(s, id, o, req);
        else if (cmd == QLatin1String("choose") || cmd == QLatin1String("choose_row") || cmd == QLatin1String("click_cell"))
            choose(s, id, o, req, cmd);
        else if (cmd == QLatin1String("close"))
            closeWindow(s, id, o);
        else
            fail(s, id, QStringLiteral("unknown command: ") + cmd);
    }

    void answer(QLocalSocket *s, const QJsonValue &id, const QJsonObject &req)
    {
        Box *box = nullptr;
        if (req.contains(QStringLiteral("box"))) {
            const int want = req.value(QStringLiteral("box")).toInt();
            for (const auto &b : m_boxes)
                if (b->id == want)
                    box = b.get();
            if (!box) {
                fail(s, id, QStringLiteral("no box %1").arg(want));
                return;
            }
            if (!b_pending(box)) {
                fail(s, id, QStringLiteral("box %1 is not pending").arg(want));
                return;
            }
        } else {
            box = pendingBox();
            if (!box) {
                fail(s, id, QStringLiteral("no message box is pending"));
                return;
            }
        }
        const QString button = req.value(QStringLiteral("button")).toString();
        bool found = false;
        for (Answer a : buttonsOf(box->request.buttons)) {
            if (answerName(a).compare(button, Qt::CaseInsensitive) == 0) {
                box->answer = a;
                found = true;
            }
        }
        if (!found) {
            fail(s, id, QStringLiteral("box %1 has no button %2").arg(box->id).arg(button));
            return;
        }
        box->answered = true;
        if (box->loop)
            box->loop->exit(0);
        send(s, id, QJsonObject{{QStringLiteral("box"), box->id}});
    }

    static bool b_pending(const Box *b) { return b->pending && !b->answered; }

    void editText(QLocalSocket *s, const QJsonValue &id, QObject *o, const QJsonObject &req, bool typed)
    {
        const QString text = req.value(QStringLiteral("text")).toString();
        auto *w = qobject_cast<QWidget *>(o);
        QWidget *target = w;
        if (auto *c = qobject_cast<QComboBox *>(w)) {
            if (!c->isEditable()) {
                fail(s, id, QStringLiteral("combo box is not editable (use choose)"));
                return;
            }
            target = c->lineEdit();
        } else if (auto *sb = qobject_cast<QAbstractSpinBox *>(w)) {
            target = sb->findChild<QLineEdit *>();
        }
        auto *le = qobject_cast<QLineEdit *>(target);
        auto *te = qobject_cast<QTextEdit *>(target);
        auto *pe = qobject_cast<QPlainTextEdit *>(target);
        if (!le && !te && !pe) {
            fail(s, id, QStringLiteral("no text to set on ") + QString::fromLatin1(o->metaObject()->className()));
            return;
        }
        if ((le && le->isReadOnly()) || (te && te->isReadOnly()) || (pe && pe->isReadOnly())) {
            fail(s, id, QStringLiteral("read-only"));
            return;
        }
        send(s, id, {});
        QPointer<QWidget> pt(target);
        if (typed) {
            later([pt, text] {
                for (const QChar c : text) {
                    if (!pt)
                        return;
                    sendKey(pt, keyForChar(c), Qt::NoModifier, QString(c));
                }
            });
            return;
        }
        later([pt, text] {
            if (auto *le = qobject_cast<QLineEdit *>(pt.data())) {
                le->selectAll();
                le->insert(text);
            } else if (auto *te = qobject_cast<QTextEdit *>(pt.data())) {
                QTextCursor c = te->textCursor();
                c.select(QTextCursor::Document);
                c.insertText(text);
                te->setTextCursor(c);
            } else if (auto *pe = qobject_cast<QPlainTextEdit *>(pt.data())) {
                QTextCursor c = pe->textCursor();
                c.select(QTextCursor::Document);
                c.insertText(text);
                pe->setTextCursor(c);
            }
        });
    }

    void click(QLocalSocket *s, const QJsonValue &id, QObject *o, const QJsonObject &req, bool dbl)
    {
        const QString buttonName = req.value(QStringLiteral("button")).toString(QStringLiteral("left"));
        Qt::MouseButton button = Qt::LeftButton;
        if (buttonName == QLatin1String("right"))
            button = Qt::RightButton;
        else if (buttonName != QLatin1String("left")) {
            fail(s, id, QStringLiteral("button must be left or right"));
            return;
        }
        if (auto *a = qobject_cast<QAction *>(o)) {
            send(s, id, {});
            QPointer<QAction> pa(a);
            later([pa] {
                if (pa)
                    pa->trigger();
            });
            return;
        }
        auto *w = qobject_cast<QWidget *>(o);
        if (auto *v = qobject_cast<QAbstractItemView *>(w); v && req.contains(QStringLiteral("row"))) {
            choose(s, id, o, req, dbl ? QStringLiteral("dblclick") : QStringLiteral("click_cell"));
            return;
        }
        QPoint pos = w->rect().center();
        if (req.contains(QStringLiteral("x")) && req.contains(QStringLiteral("y")))
            pos = QPoint(req.value(QStringLiteral("x")).toInt(), req.value(QStringLiteral("y")).toInt());
        send(s, id, {});
        QPointer<QWidget> pw(w);
        auto *b = qobject_cast<QAbstractButton *>(w);
        if (b && !dbl && button == Qt::LeftButton && !req.contains(QStringLiteral("x"))) {
            later([pw] {
                if (auto *b = qobject_cast<QAbstractButton *>(pw.data()))
                    b->click();
            });
            return;
        }
        later([pw, pos, button, dbl] {
            if (pw)
                mouseClick(pw, pos, button, dbl);
        });
    }

    void key(QLocalSocket *s, const QJsonValue &id, QObject *o, const QJsonObject &req)
    {
        auto *w = qobject_cast<QWidget *>(o);
        if (!w) {
            fail(s, id, QStringLiteral("not a control"));
            return;
        }
        const QString name = req.value(QStringLiteral("key")).toString();
        int key = 0;
        Qt::KeyboardModifiers mods;
        QString text;
        if (name == QLatin1String("Enter") || name == QLatin1String("Return")) {
            key = Qt::Key_Return;
        } else if (name == QLatin1String("KeypadEnter")) {
            key = Qt::Key_Enter;
            mods = Qt::KeypadModifier;
        } else if (name.size() == 1) {
            key = keyForChar(name.at(0));
            text = name;
        } else {
            const QKeySequence seq = QKeySequence::fromString(name, QKeySequence::PortableText);
            if (seq.count() != 1 || seq[0].key() == Qt::Key_unknown) {
                fail(s, id, QStringLiteral("unknown key: ") + name);
                return;
            }
            key = seq[0].key();
            mods = seq[0].keyboardModifiers();
        }
        if (text.isEmpty())
            text = keyText(key, mods);
        QWidget *target = w;
        if (w->isWindow() && w->focusWidget())
            target = w->focusWidget();
        send(s, id, {});
        QPointer<QWidget> pt(target);
        later([pt, key, mods, text] {
            if (pt)
                sendKey(pt, key, mods, text);
        });
    }

    void choose(QLocalSocket *s, const QJsonValue &id, QObject *o, const QJsonObject &req, const QString &cmd)
    {
        auto *w = qobject_cast<QWidget *>(o);
        const bool dbl = cmd == QLatin1String("dblclick") || req.value(QStringLiteral("double")).toBool(false);
        const bool hasText = req.contains(QStringLiteral("text"));
        if (auto *c = qobject_cast<QComboBox *>(w)) {
            int index = req.value(QStringLiteral("index")).toInt(-1);
            if (hasText)
                index = c->findText(req.value(QStringLiteral("text")).toString(), Qt::MatchExactly);
            if (index < 0 || index >= c->count()) {
                fail(s, id, QStringLiteral("no such item"));
                return;
            }
            send(s, id, {});
            QPointer<QComboBox> pc(c);
            later([pc, index] {
                if (!pc)
                    return;
                pc->setCurrentIndex(index);
                const QString t = pc->itemText(index);
                QMetaObject::invokeMethod(pc, "activated", Qt::DirectConnection, Q_ARG(int, index));
                if (pc)
                    QMetaObject::invokeMethod(pc, "textActivated", Qt::DirectConnection, Q_ARG(QString, t));
            });
            return;
        }
        if (auto *t = qobject_cast<QTabWidget *>(w)) {
            int index = req.value(QStringLiteral("index")).toInt(-1);
            if (hasText)
                for (int i = 0; i < t->count(); ++i)
                    if (t->tabText(i) == req.value(QStringLiteral("text")).toString())
                        index = i;
            if (index < 0 || index >= t->count()) {
                fail(s, id, QStringLiteral("no such tab"));
                return;
            }
            send(s, id, {});
            QPointer<QTabWidget> pt(t);
            later([pt, index] {
                if (pt)
                    pt->setCurrentIndex(index);
            });
            return;
        }
        auto *v = qobject_cast<QAbstractItemView *>(w);
        if (!v || !v->model()) {
            fail(s, id, QStringLiteral("cannot choose in ") + QString::fromLatin1(o->metaObject()->className()));
            return;
        }
        QAbstractItemModel *m = v->model();
        const QModelIndex root = v->rootIndex();
        int row = req.value(QStringLiteral("row")).toInt(-1);
        int col = req.value(QStringLiteral("col")).toInt(-1);
        if (hasText) {
            const QString want = req.value(QStringLiteral("text")).toString();
            row = -1;
            for (int r = 0; r < m->rowCount(root) && row < 0; ++r)
                for (int c = 0; c < m->columnCount(root); ++c)
                    if ((col < 0 || c == col) && m->data(m->index(r, c, root)).toString() == want) {
                        row = r;
                        break;
                    }
        }
        if (cmd == QLatin1String("click_cell") && col < 0) {
            fail(s, id, QStringLiteral("click_cell needs col"));
            return;
        }
        col = clickColumn(v, col);
        const QModelIndex idx = m->index(row, col, root);
        if (row < 0 || !idx.isValid()) {
            fail(s, id, QStringLiteral("no such row"));
            return;
        }
        send(s, id, {});
        QPointer<QAbstractItemView> pv(v);
        const QPersistentModelIndex pidx(idx);
        later([pv, pidx, dbl] {
            if (pv && pidx.isValid())
                clickItem(pv, pidx, dbl);
        });
    }

    void menu(QLocalSocket *s, const QJsonValue &id, const QJsonObject &req, bool force)
    {
        const QString text = req.value(QStringLiteral("text")).toString();
        if (!force) {
            if (Box *b = pendingBox()) {
                fail(s, id, QStringLiteral("a message box is pending: ") + b->request.text);
                return;
            }
        }
        // An open pop-up menu first (the newest), as the user sees it.
        QMenu *popup = nullptr;
        QAction *action = nullptr;
        if (QWidget *active = QApplication::activePopupWidget())
            popup = qobject_cast<QMenu *>(active);
        if (!popup) {
            for (QWidget *w : windowsSorted())
                if (auto *m = qobject_cast<QMenu *>(w); m && m->isVisible())
                    popup = m;
        }
        if (popup) {
            for (QAction *a : popup->actions())
                if (plainActionText(a) == text && a->isVisible())
                    action = a;
        }
        if (!action) {
            popup = nullptr;
            QList<QObject *> roots;
            if (req.contains(QStringLiteral("window"))) {
                QString err;
                QObject *win = resolvePath(req.value(QStringLiteral("window")).toString(), &err);
                if (!win) {
                    fail(s, id, err);
                    return;
                }
                roots << win;
            } else {
                for (QWidget *w : windowsSorted())
                    if (w->isVisible())
                        roots << w;
            }
            for (QObject *r : roots) {
                const QList<QAction *> acts = r->findChildren<QAction *>();
                for (QAction *a : acts)
                    if (!action && plainActionText(a) == text)
                        action = a;
            }
        }
        if (!action) {
            fail(s, id, QStringLiteral("no menu item: ") + text);
            return;
        }
        if (!force && !action->isEnabled()) {
            fail(s, id, QStringLiteral("disabled: ") + text);
            return;
        }
        send(s, id, {});
        QPointer<QMenu> pm(popup);
        QPointer<QAction> pa(action);
        later([pm, pa] {
            if (!pa)
                return;
            if (pm && pm->isVisible()) {
                // Through the menu, so that exec() returns the item and the
                // menu closes as for the user.
                pm->setActiveAction(pa);
                sendKey(pm, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
                return;
            }
            pa->trigger();
        });
    }

    void closeWindow(QLocalSocket *s, const QJsonValue &id, QObject *o)
    {
        auto *w = qobject_cast<QWidget *>(o);
        if (!w || !w->isWindow()) {
            fail(s, id, QStringLiteral("not a window"));
            return;
        }
        send(s, id, {});
        QPointer<QWidget> pw(w);
        later([pw] {
            if (pw)
                pw->close();
        });
    }

    QLocalServer m_server;
    QHash<QLocalSocket *, Conn> m_conns;
    QList<std::shared_ptr<Box>> m_boxes;
    QList<Waiter> m_waiters;
    QTimer m_poll;
    int m_lastBoxId = 0;
    bool m_auto = false;
    bool m_checkQueued = false;
};

Driver *g_driver = nullptr;

} // namespace

void startTestDriver(const QString &socketName)
{
    if (g_driver)
        return;
    g_driver = new Driver(qApp);
    QString error;
    if (!g_driver->listen(socketName, &error)) {
        std::fprintf(stderr, "[driver] cannot listen on %s: %s\n", socketName.toUtf8().constData(), error.toUtf8().constData());
        std::fflush(stderr);
        std::exit(3);
    }
    setBoxPresenter([](const BoxRequest &req) { return g_driver->present(req); });
    std::fprintf(stderr, "[driver] listening on %s\n", g_driver->fullName().toUtf8().constData());
    std::fflush(stderr);
}

bool testDriverActive() { return g_driver != nullptr; }

} // namespace qv
