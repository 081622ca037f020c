#pragma once
// The drive list, folder list and file list of a file window (Drive1, Dir1,
// File1), kept in step: changing the drive sets the folder, changing the
// folder sets the file list. The folder list shows ".." (except at a
// drive's root) and the sub-folders; a double click (or Enter) on one goes
// there. The current folder is also the folder list's dynamic property
// "path".
#include <QObject>
#include <QString>

class QComboBox;
class QListWidget;
class QListWidgetItem;
class QWidget;

namespace qv::ui {

class FileLists : public QObject {
    Q_OBJECT
public:
    FileLists(QComboBox *drives, QListWidget *folders, QListWidget *files, QObject *parent = nullptr);

    QString folder() const { return m_folder; }
    // Goes to the folder (its drive chosen in the drive list) and refreshes
    // both lists. false when it cannot be read (nothing changes).
    bool setFolder(const QString &path);
    // The file list's pattern ("*.*", "*.ka", ...).
    void setPattern(const QString &pattern);
    QString pattern() const { return m_pattern; }
    // Reads the folder again.
    void refresh();

    // Mount points shown in the drive list.
    static QStringList drives();

signals:
    // A click in the file list.
    void fileClicked(const QString &name);

private:
    void driveChosen(int index);
    void folderActivated(QListWidgetItem *item);
    void showDrive();

    QComboBox *m_drives;
    QListWidget *m_folders;
    QListWidget *m_files;
    QString m_folder;
    QString m_pattern = QStringLiteral("*.*");
};

} // namespace qv::ui
