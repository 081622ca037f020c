/*
 * Form11 shows two faces in one window: a file face with the drive, folder and file lists and a
 * name box, and a text face with an editable text. 读入 switches to the text face, and 加入 then reads
 * the named file into the text, unless Check1 is ticked. It parses the text as friend data and
 * imports it for the own account. openFrom remembers the owner window, which closeWindow enables
 * again. m_folder, the current folder, is shared by setFolder, fillFiles and importPressed.
 */
#include "client/session.h"
#include "friends/ui/importwindow.h"

#include "client/identity.h"
#include "friends/frienddata.h"
#include "friends/friendstore.h"
#include "friends/ui/greyed.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "presence/ui/userlists.h"
#include "client/services.h"
#include "shell/common.h"
#include "shell/forms.h"
#include "shell/keys.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStorageInfo>

namespace qv::ui {

namespace {


} // namespace

ImportWindow::ImportWindow(Forms &forms, ClientSession &session, QWidget *parent) : QWidget(parent), m_forms(forms), m_session(session)
{
    setObjectName(QStringLiteral("Form11"));
    setWindowTitle(QStringLiteral("读入好友信息"));
    Label1 = placeControl(new QLabel(QStringLiteral("读入好友信息："), this), "Label1", twipsRect(120, 60, 3000, 300));
    // File view.
    Drive1 = placeControl(new QComboBox(this), "Drive1", twipsRect(120, 420, 2000, 315));
    Dir1 = placeControl(new QListWidget(this), "Dir1", twipsRect(120, 840, 2000, 2100));
    File1 = placeControl(new QListWidget(this), "File1", twipsRect(2280, 840, 2000, 2100));
    Text1 = placeControl(new QLineEdit(QStringLiteral("*.*"), this), "Text1", twipsRect(2280, 420, 2000, 315));
    Check1 = placeControl(new QCheckBox(QStringLiteral("不从文件读入，手工添加信息"), this), "Check1",
                          twipsRect(120, 3060, 4200, 300));
    Command1 = placeControl(new QPushButton(QStringLiteral("读入"), this), "Command1", twipsRect(480, 3480, 1400, 400));
    Command2 = placeControl(new QPushButton(QStringLiteral("取消"), this), "Command2", twipsRect(2520, 3480, 1400, 400));
    // Text view.
    Text2 = placeControl(new QPlainTextEdit(this), "Text2", twipsRect(120, 420, 6720, 3600));
    Text2->setLineWrapMode(QPlainTextEdit::NoWrap);
    Label2 = placeControl(new QLabel(QStringLiteral("　　你可以用粘贴的方法把保存好友信息的邮件或文件的内容复制到以上文本框中。（注意格式)"), this),
                          "Label2", twipsRect(120, 4100, 6720, 600));
    Label2->setWordWrap(true);
    Command3 = placeControl(new QPushButton(QStringLiteral("加入"), this), "Command3", twipsRect(1200, 4860, 1400, 400));
    Command4 = placeControl(new QPushButton(QStringLiteral("取消"), this), "Command4", twipsRect(4200, 4860, 1400, 400));

    // The drive list holds the roots of the mounted volumes that are valid and ready, and "/" is
    // put first when it is not already among them.
    for (const QStorageInfo &v : QStorageInfo::mountedVolumes())
        if (v.isValid() && v.isReady())
            Drive1->addItem(v.rootPath());
    if (Drive1->findText(QStringLiteral("/")) < 0)
        Drive1->insertItem(0, QStringLiteral("/"));
    connect(Drive1, &QComboBox::textActivated, this, [this](const QString &root) {
        // An unreadable root is refused with a box, and the current folder stays as it was.
        if (!QDir(root).isReadable()) {
            msgOk(QStringLiteral("读此盘出错！"));
            return;
        }
        setFolder(root);
    });
    connect(Dir1, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *i) {
        // A double-clicked ".." or folder name is joined to the current folder; setFolder's
        // absolutePath then removes the "..".
        setFolder(QDir(m_folder).absoluteFilePath(i->text()));
    });
    // A clicked file puts its name in Text1, which importPressed opens inside m_folder.
    connect(File1, &QListWidget::itemClicked, this, [this](QListWidgetItem *i) { Text1->setText(i->text()); });
    // Ticking manual entry greys the drive, folder and file lists and the name box.
    connect(Check1, &QCheckBox::toggled, this, [this](bool manual) {
        for (QWidget *w : std::initializer_list<QWidget *>{Drive1, Dir1, File1, Text1})
            setUsable(w, !manual, QColor(0xC0, 0xC0, 0xC0));
    });
    connect(Command1, &QPushButton::clicked, this, &ImportWindow::showTextView);
    connect(Command2, &QPushButton::clicked, this, &ImportWindow::closeWindow);
    connect(Command3, &QPushButton::clicked, this, &ImportWindow::importPressed);
    connect(Command4, &QPushButton::clicked, this, &ImportWindow::showFileView);
    // Each face's own buttons: 读入 and 取消 of the file face, 加入 and 取消 of the text face.
    WindowKeys::of(this).enter({Command1, Command3}).escape({Command2, Command4});
    // The window starts in the install folder, on the file face.
    setFolder(installFolder());
    showFileView();
}

void ImportWindow::setFolder(const QString &path)
{
    m_folder = QDir(path).absolutePath();
    Dir1->clear();
    // ".." is the first entry of every folder list, so the user can always go up.
    Dir1->addItem(QStringLiteral(".."));
    for (const QString &d : QDir(m_folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        Dir1->addItem(d);
    fillFiles();
}

// Lists every file of m_folder by name; Text1 is not used as a filter here.
void ImportWindow::fillFiles()
{
    File1->clear();
    // "*.*" stands for every file, with or without a dot.
    for (const QString &f : QDir(m_folder).entryList(QDir::Files, QDir::Name))
        File1->addItem(f);
}

// True only while Text2 is visible, that is, when the window is shown on the text face.
bool ImportWindow::textView() const { return Text2->isVisible(); }

void ImportWindow::showFileView()
{
    for (QWidget *w : std::initializer_list<QWidget *>{Text2, Label2, Command3, Command4})
        w->hide();
    for (QWidget *w : std::initializer_list<QWidget *>{Drive1, Dir1, File1, Text1, Check1, Command1, Command2})
        w->show();
    // Each face sets its own fixed window size.
    setFixedSize(px(4530), px(4335));
}

void ImportWindow::showTextView()
{
    for (QWidget *w : std::initializer_list<QWidget *>{Drive1, Dir1, File1, Text1, Check1, Command1, Command2})
        w->hide();
    for (QWidget *w : std::initializer_list<QWidget *>{Text2, Label2, Command3, Command4})
        w->show();
    setFixedSize(px(7080), px(5970));
}

void ImportWindow::openFrom(QWidget *owner)
{
    m_owner = owner;
    // The template's CR LF line ends become LF for the edit box, and importPressed turns them back
    // into CR LF.
    Text2->setPlainText(QString(importTemplate()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // Each opening resets the name to "*.*" and clears manual entry.
    Text1->setText(QStringLiteral("*.*"));
    Check1->setChecked(false);
    showFileView();
    centreOnScreen(this);
    show();
    raise();
}

void ImportWindow::importPressed()
{
    if (!Check1->isChecked()) {
        // Text1 is taken inside m_folder; the default "*.*" opens only if a file with that name
        // exists.
        QFile f(QDir(m_folder).filePath(Text1->text()));
        if (!f.open(QIODevice::ReadOnly)) {
            msgOk(QStringLiteral("文件名和路径错误"));
            return;
        }
        // The size is checked before reading, so a file larger than kMaxFileBytes is never loaded.
        if (f.size() > kMaxFileBytes) {
            msgOk(QStringLiteral("文件太大，不是好友数据文件。"));
            return;
        }
        // The file's GBK bytes are decoded, split into lines and put into Text2 joined by LF, so
        // the parse below works on exactly the text shown.
        const QStringList lines = readLines(fromGbk(f.readAll()));
        Text2->setPlainText(lines.join(QLatin1Char('\n')));
    }
    // LF becomes CR LF and a closing CR LF is added, which is the text parseFriendData is given.
    const QString text = Text2->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    // The text is also written to "file.t" in the install path before parsing; a failure to open
    // it is passed over.
    QFile scratch(installPath(QStringLiteral("file.t")));
    if (scratch.open(QIODevice::WriteOnly | QIODevice::Truncate))
        scratch.write(toGbk(text));
    scratch.close();
    const auto friends = parseFriendData(text);
    // When the text does not parse, nothing is imported and the window stays on the text face.
    if (!friends) {
        msgOk(QStringLiteral("格式不正确。"));
        return;
    }
    // A negative count from importFriends means the friends were not stored.
    if (importFriends(m_session.identity.myAccount, *friends) < 0) {
        msgOk(QStringLiteral("好友数据没有存入，请再试一次!"));
        return;
    }
    if (m_forms.userLists())
        m_forms.userLists()->refresh();
}

void ImportWindow::closeWindow()
{
    hide();
    // The owner is enabled again only when openFrom has given one.
    if (m_owner)
        m_owner->setEnabled(true);
}

void ImportWindow::closeEvent(QCloseEvent *e)
{
    // The close is ignored so the window is kept; it is hidden just as 取消 does.
    e->ignore();
    closeWindow();
}

ImportWindow *Forms::importWindow()
{
    // Built without a parent on the first request and reused afterwards.
    if (!m_importWindow)
        m_importWindow = new ImportWindow(*this, m_services.session());
    return m_importWindow;
}

} // namespace qv::ui
