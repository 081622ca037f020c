/*
 * A save-location window serving a stack of requests. open pushes a request and presents it;
 * confirm answers the request pushed last, then presents the one below it or hides the window. ask
 * waits in a nested event loop until confirm stores an answer for its id, and choosePath is ask
 * with an empty tag. Presenting a request puts its tag on the window, its pattern in Text1 and its
 * proposed name in Text1's tag. activated then applies the pattern to the file list and moves the
 * name into Text1.
 */
#include "transfer/ui/tofile.h"

#include "shell/forms.h"

#include "platform/paths.h"
#include "platform/wait.h"
#include "shell/common.h"
#include "shell/keys.h"
#include "transfer/names.h"
#include "transfer/ui/filelists.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace qv::ui {

namespace {
const QString kViewerTag = QStringLiteral("Form9");
}

SaveLocationWindow::SaveLocationWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ToFile"));
    setWindowTitle(QStringLiteral("选择文件位置"));
    // No close box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(px(5400), px(4500));
    Text1 = placeControl(new QLineEdit(this), "Text1", twipsRect(120, 120, 2520, 330));
    File1 = placeControl(new QListWidget(this), "File1", twipsRect(120, 540, 2520, 3300));
    Drive1 = placeControl(new QComboBox(this), "Drive1", twipsRect(2760, 120, 2520, 330));
    Dir1 = placeControl(new QListWidget(this), "Dir1", twipsRect(2760, 540, 2520, 3300));
    Command1 = placeControl(new QPushButton(QStringLiteral("确  定"), this), "Command1", twipsRect(1800, 3960, 1800, 420));
    m_lists = new FileLists(Drive1, Dir1, File1, this);
    connect(m_lists, &FileLists::fileClicked, Text1, &QLineEdit::setText);
    connect(Command1, &QPushButton::clicked, this, &SaveLocationWindow::confirm);
    // No Esc: only 确  定 ends the window.
    WindowKeys::of(this).enter({Command1});
    setTag(this, QString());
}

QString SaveLocationWindow::startFolder() { return installPath(QStringLiteral("kdat1")); }

int SaveLocationWindow::open(const QString &tag, const QString &pattern, const QString &proposedName)
{
    // Ids come from an increasing counter, so two requests with the same tag are still answered
    // separately.
    const Request r{m_nextId++, tag, pattern, proposedName};
    m_pending << r;
    present(r);
    return r.id;
}

void SaveLocationWindow::present(const Request &r)
{
    setTag(this, r.tag);
    Text1->setText(r.pattern);
    setTag(Text1, r.proposedName);
    // A window already up (another request taking it over) starts afresh
    // as a newly shown one does.
    if (isVisible())
        activated();
    show();
    raise();
    activateWindow();
}

QString SaveLocationWindow::ask(const QString &tag, const QString &pattern, const QString &proposedName)
{
    const int id = open(tag, pattern, proposedName);
    m_waiting.insert(id);
    QPointer<SaveLocationWindow> self(this);
    // No time limit: the user answers when the user is ready.
    while (self && !self->m_answers.contains(id))
        waitUntil([self, id] { return !self || self->m_answers.contains(id); }, 3600);
    // A window destroyed during the wait answers with an empty path.
    if (!self)
        return QString();
    m_waiting.remove(id);
    return m_answers.take(id);
}

QString SaveLocationWindow::choosePath(const QString &pattern, const QString &proposedName)
{
    return ask(QString(), pattern, proposedName);
}

void SaveLocationWindow::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    activated();
}

void SaveLocationWindow::activated()
{
    centreOnScreen(this);
    QDir().mkpath(startFolder());
    m_lists->setFolder(startFolder());
    // Example: a request with pattern "*.ka" and name "a.ka" first shows "*.ka" in Text1; that
    // becomes the file list's pattern, and Text1 then gets "a.ka". An empty Text1 keeps the
    // previous pattern.
    if (!Text1->text().trimmed().isEmpty()) {
        m_lists->setPattern(Text1->text());
        Text1->setText(tagOf(Text1));
        m_lists->refresh();
    }
}

void SaveLocationWindow::confirm()
{
    // The request shown is the one answered.
    const Request r = m_pending.isEmpty() ? Request{0, tagOf(this), QString(), QString()} : m_pending.takeLast();
    QString path;
    // Only untagged requests and Form9 requests get a path, which is also stored as the window's
    // tag; a request with any other tag is answered with an empty path.
    if (r.tag.isEmpty() || r.tag == kViewerTag) {
        path = pathInFolder(m_lists->folder(), plainFileName(Text1->text()));
        setTag(this, path);
    }
    if (m_waiting.contains(r.id))
        m_answers.insert(r.id, path);
    // Every top-level widget whose object name is Form9 is enabled again.
    if (r.tag == kViewerTag) {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == kViewerTag)
                w->setEnabled(true);
        }
    }
    // Back to the request this one took the window from, if any.
    if (!m_pending.isEmpty())
        present(m_pending.last());
    else
        hide();
}

void SaveLocationWindow::closeEvent(QCloseEvent *e)
{
    // The window has no close box; only 确  定 ends it.
    e->ignore();
}

SaveLocationWindow *Forms::saveLocationWindow()
{
    // The window is created on first use with no parent, and the same one is returned afterwards.
    if (!m_saveLocationWindow)
        m_saveLocationWindow = new SaveLocationWindow;
    return m_saveLocationWindow;
}

} // namespace qv::ui
