#include "transfer/ui/tofile.h"

#include "start/services.h"
#include "shell/forms.h"

#include "platform/paths.h"
#include "platform/wait.h"
#include "shell/common.h"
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
    setTag(this, QString());
}

QString SaveLocationWindow::startFolder() { return installPath(QStringLiteral("kdat1")); }

void SaveLocationWindow::open(const QString &tag, const QString &pattern, const QString &proposedName)
{
    setTag(this, tag);
    Text1->setText(pattern);
    setTag(Text1, proposedName);
    show();
    raise();
    activateWindow();
}

QString SaveLocationWindow::choosePath(const QString &pattern, const QString &proposedName)
{
    open(QString(), pattern, proposedName);
    QPointer<SaveLocationWindow> self(this);
    // No time limit: the user answers when the user is ready.
    while (self && tagOf(self).isEmpty())
        waitUntil([self] { return !self || !tagOf(self).isEmpty(); }, 3600);
    return self ? tagOf(self) : QString();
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
    if (!Text1->text().trimmed().isEmpty()) {
        m_lists->setPattern(Text1->text());
        Text1->setText(tagOf(Text1));
        m_lists->refresh();
    }
}

void SaveLocationWindow::confirm()
{
    const QString tag = tagOf(this);
    if (tag == kViewerTag) {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == kViewerTag)
                w->setEnabled(true);
        }
    }
    if (tag.isEmpty() || tag == kViewerTag)
        setTag(this, pathInFolder(m_lists->folder(), plainFileName(Text1->text())));
    hide();
}

void SaveLocationWindow::closeEvent(QCloseEvent *e)
{
    // The window has no close box; only 确  定 ends it.
    e->ignore();
}

SaveLocationWindow *Forms::toFile()
{
    if (!m_toFile)
        m_toFile = new SaveLocationWindow;
    return m_toFile;
}

} // namespace qv::ui
