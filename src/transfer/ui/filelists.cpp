/*
 * Keeps a drive combo, a folder list and a file list in step around m_folder. Choosing a drive or
 * activating a folder entry calls setFolder, which stores the cleaned absolute path, selects the
 * drive the folder lies under and refreshes both lists. The drive list is filled once, from the
 * mounted volumes, at construction. A click in the file list is passed on as fileClicked with the
 * item's text.
 */
#include "transfer/ui/filelists.h"

#include "platform/msgbox.h"
#include "transfer/names.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QSignalBlocker>
#include <QStorageInfo>

#include <algorithm>

namespace qv::ui {

namespace {

const QString kUp = QStringLiteral("..");

// Example: "/proc" and "/sys/fs" are skipped, while "/run/media/x" and "/procx" are kept, since
// only the exact prefix or the prefix followed by "/" counts.
bool systemMount(const QString &root)
{
    for (const char *p : {"/proc", "/sys", "/dev", "/run"}) {
        const QString prefix = QString::fromLatin1(p);
        if ((root == prefix || root.startsWith(prefix + QLatin1Char('/'))) && !root.startsWith(QLatin1String("/run/media")))
            return true;
    }
    return false;
}

} // namespace

FileLists::FileLists(QComboBox *drives, QListWidget *folders, QListWidget *files, QObject *parent)
    : QObject(parent), m_drives(drives), m_folders(folders), m_files(files)
{
    m_drives->addItems(FileLists::drives());
    connect(m_drives, &QComboBox::activated, this, &FileLists::driveChosen);
    connect(m_folders, &QListWidget::itemDoubleClicked, this, &FileLists::folderActivated);
    connect(m_folders, &QListWidget::itemActivated, this, &FileLists::folderActivated);
    connect(m_files, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { emit fileClicked(item->text()); });
}

QStringList FileLists::drives()
{
    QStringList roots;
    for (const QStorageInfo &v : QStorageInfo::mountedVolumes()) {
        const QString root = v.rootPath();
        if (v.isValid() && v.isReady() && !systemMount(root) && !roots.contains(root))
            roots << root;
    }
    // "/" is always present, and showDrive treats it as containing every folder, so a folder
    // always has a drive entry.
    if (!roots.contains(QStringLiteral("/")))
        roots << QStringLiteral("/");
    std::sort(roots.begin(), roots.end());
    return roots;
}

// Example: with the drives "/" and "/mnt/usb", the folder "/mnt/usb/a" lies under both and
// "/mnt/usb" wins as the longer root. The folder "/mnt/usbx" lies only under "/", because a root
// must be followed by "/".
void FileLists::showDrive()
{
    // The drive of a folder is the longest mount point it lies under.
    int best = -1;
    qsizetype bestLength = -1;
    for (int i = 0; i < m_drives->count(); ++i) {
        const QString root = m_drives->itemText(i);
        const bool under = root == QLatin1String("/") || m_folder == root
            || m_folder.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
        if (under && root.size() > bestLength) {
            best = i;
            bestLength = root.size();
        }
    }
    const QSignalBlocker block(m_drives);
    m_drives->setCurrentIndex(best);
}

void FileLists::driveChosen(int index)
{
    const QString root = m_drives->itemText(index);
    // On failure m_folder is unchanged, so showDrive puts the combo back on the current folder's
    // drive.
    if (!QDir(root).isReadable() || !setFolder(root)) {
        msgOk(QStringLiteral("读此盘出错！"));
        showDrive();
    }
}

void FileLists::folderActivated(QListWidgetItem *item)
{
    if (!item)
        return;
    // ".." leads to the parent of the current folder. refresh shows no ".." at a root, so this
    // never reaches above it.
    const QString target = item->text() == kUp ? QFileInfo(m_folder).absolutePath()
                                               : QDir(m_folder).filePath(item->text());
    setFolder(target);
}

bool FileLists::setFolder(const QString &path)
{
    const QFileInfo info(path);
    // A folder that is missing or unreadable changes neither m_folder nor either list.
    if (!info.isDir() || !info.isReadable())
        return false;
    m_folder = QDir::cleanPath(info.absoluteFilePath());
    m_folders->setProperty("path", m_folder);
    showDrive();
    refresh();
    return true;
}

void FileLists::setPattern(const QString &pattern)
{
    m_pattern = pattern;
    refresh();
}

void FileLists::refresh()
{
    const QDir dir(m_folder);
    m_folders->clear();
    if (!dir.isRoot())
        m_folders->addItem(kUp);
    m_folders->addItems(dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name));
    m_files->clear();
    // The pattern goes through listFilter as a single name filter, and only files are listed,
    // sorted by name.
    m_files->addItems(dir.entryList({listFilter(m_pattern)}, QDir::Files, QDir::Name));
}

} // namespace qv::ui
