/*
 * Window Form9 has two faces: a chooser (file, folder and drive lists, 打开, 取消, 删除) and a card face
 * (picture, text label, 关闭, 下一张). Its tag holds a mode, "queue" or "file". In queue mode openCard
 * takes the next path from the engine's card queue; in file mode it opens the name typed or
 * clicked in the folder shown. Leaving a card offers to save a copy through the shared save
 * location window, and in queue mode it deletes the queued file; 下一张 keeps opening queued cards
 * until the queue is empty. The main window's status is disabled while the viewer is open, and
 * leaveViewer re-enables it.
 */
#include "cards/ui/cardviewer.h"

#include "cards/card.h"
#include "cards/cardstore.h"
#include "cards/layout.h"
#include "cards/pictures.h"
#include "cards/ui/cardview.h"
#include "chat/engine.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "client/services.h"
#include "shell/common.h"
#include "shell/mainwindow.h"
#include "shell/forms.h"
#include "shell/keys.h"
#include "transfer/names.h"
#include "transfer/ui/filelists.h"
#include "transfer/ui/tofile.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>

#include <cmath>

namespace qv::ui {

namespace {

const QString kQueueMode = QStringLiteral("queue");
const QString kFileMode = QStringLiteral("file");
const QString kPattern = QStringLiteral("*.ka");


// Rounds to the nearest pixel: 1000 twips at 15 per pixel is 66.67, giving 67.
int pixelsOf(double twips) { return int(std::lround(twips / kTwipsPerPixel)); }

QLabel *title(const QString &text, QWidget *parent, const char *name)
{
    // Titles start with an empty rectangle; each face sets their geometry later, across the
    // window's width.
    auto *l = placeControl(new QLabel(text, parent), name, QRect());
    l->setAlignment(Qt::AlignCenter);
    QFont f = l->font();
    f.setPointSize(12);
    f.setBold(true);
    l->setFont(f);
    return l;
}

} // namespace

CardViewer::CardViewer(Forms &forms, ChatEngine &engine, QWidget *parent) : QWidget(parent), m_forms(forms), m_engine(engine)
{
    setObjectName(QStringLiteral("Form9"));
    setWindowTitle(QStringLiteral("查看贺卡窗"));
    Label1 = title(QStringLiteral("选贺卡文件"), this, "Label1");
    Text1 = placeControl(new QLineEdit(kPattern, this), "Text1", twipsRect(120, 600, 1800, 330));
    File1 = placeControl(new QListWidget(this), "File1", twipsRect(120, 1020, 1800, 2880));
    Drive1 = placeControl(new QComboBox(this), "Drive1", twipsRect(2040, 600, 1920, 330));
    Dir1 = placeControl(new QListWidget(this), "Dir1", twipsRect(2040, 1020, 1920, 2880));
    Command1 = placeControl(new QPushButton(QStringLiteral("打开"), this), "Command1", twipsRect(120, 4080, 1150, 400));
    Command2 = placeControl(new QPushButton(QStringLiteral("取消"), this), "Command2", twipsRect(1440, 4080, 1150, 400));
    Command3 = placeControl(new QPushButton(QStringLiteral("删除"), this), "Command3", twipsRect(2760, 4080, 1150, 400));
    Picture1 = placeControl(new QLabel(this), "Picture1", QRect());
    Label2 = placeControl(new QLabel(this), "Label2", QRect());
    Label3 = title(QStringLiteral("收到的贺卡"), this, "Label3");
    Command4 = placeControl(new QPushButton(QStringLiteral("关闭"), this), "Command4", QRect());
    Command5 = placeControl(new QPushButton(QStringLiteral("下一张"), this), "Command5", QRect());

    // Load: the card folder, card files only; 关闭 and 下一张 hidden.
    m_lists = new FileLists(Drive1, Dir1, File1, this);
    m_lists->setPattern(kPattern);
    // The card folder is created first, so the lists have a folder to show before any card has
    // arrived.
    QDir().mkpath(cards::cardFolder());
    m_lists->setFolder(cards::cardFolder());
    // A clicked file name lands in Text1, which both openCard and deletePressed read.
    connect(m_lists, &FileLists::fileClicked, Text1, &QLineEdit::setText);
    connect(Command1, &QPushButton::clicked, this, &CardViewer::openCard);
    connect(Command2, &QPushButton::clicked, this, &CardViewer::leaveViewer);
    connect(Command3, &QPushButton::clicked, this, &CardViewer::deletePressed);
    connect(Command4, &QPushButton::clicked, this, &CardViewer::closePressed);
    connect(Command5, &QPushButton::clicked, this, &CardViewer::nextPressed);
    // Each face's own: 打开 and 取消 of the chooser, 关闭 of a card.
    WindowKeys::of(this).enter({Command1}).escape({Command4, Command2});
    // Starts in file mode; openFromMain picks the mode again on every open.
    setTag(this, kFileMode);
    chooserFace();
}

QString CardViewer::mode() const { return tagOf(this); }

void CardViewer::openFromMain()
{
    // The status is disabled only when the main window is loaded; leaveViewer makes the same check
    // before enabling it.
    if (m_forms.mainWindowLoaded())
        m_forms.mainStatus().setEnabled(false);
    // Reset so that showEvent opens the first queued card once for each open.
    m_autoOpened = false;
    // A non-empty queue means the window opens straight into its first queued card.
    setTag(this, m_engine.cardQueue().isEmpty() ? kFileMode : kQueueMode);
    show();
    raise();
    activateWindow();
}

void CardViewer::chooserFace()
{
    m_cardShown = false;
    for (QWidget *w : std::initializer_list<QWidget *>{Label1, Text1, File1, Dir1, Drive1, Command1, Command2, Command3})
        w->show();
    for (QWidget *w : std::initializer_list<QWidget *>{Picture1, Label2, Label3, Command4, Command5})
        w->hide();
    clearPicture(Picture1);
    const QSize s = cards::chooserWindow();
    setFixedSize(px(s.width()), px(s.height()));
    Label1->setGeometry(twipsRect(0, 150, s.width(), 360));
}

void CardViewer::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Activation: centred, the card folder again; a queue opens its first
    // card by itself once.
    centreOnScreen(this);
    // The lists are reset only while the chooser face is up, so showing the window again over a
    // card keeps that card.
    if (!m_cardShown) {
        QDir().mkpath(cards::cardFolder());
        m_lists->setFolder(cards::cardFolder());
    }
    if (mode() == kQueueMode && !m_autoOpened) {
        m_autoOpened = true;
        // The zero timer opens the card from the event loop, after the show event has finished.
        QTimer::singleShot(0, this, &CardViewer::openCard);
    }
}

void CardViewer::openCard()
{
    if (mode() == kQueueMode) {
        // takeFirst removes the head from a local copy, which is written back at once; the path
        // leaves the queue even if the card then fails to open.
        QString queue = m_engine.cardQueue();
        m_current = cards::takeFirst(&queue);
        m_engine.setCardQueue(queue);
    } else {
        // In file mode the path is Text1's text joined to the folder shown.
        m_current = pathInFolder(m_lists->folder(), Text1->text());
    }
    const cards::CardFile file = cards::readCardFile(m_current);
    // Each failure shows its message and returns with the face unchanged.
    if (file.error != cards::ReadError::None) {
        msgOk(cards::readErrorText(file.error));
        return;
    }
    const cards::Card &card = file.card;
    // The card's picture passes the same pic-folder check as icons; a path outside it counts as a
    // missing picture.
    const QString picture = cards::picturePath(card.picture);
    if (picture.isEmpty()) {
        msgOk(cards::missingPictureText(cards::programFolderText(), card.picture));
        return;
    }
    const QSize size = pictureTwips(picture);
    // A picture whose header cannot be read, or that fails to load, is reported as an unreadable
    // card.
    if (!size.isValid() || !showPicture(Picture1, picture, false)) {
        msgOk(cards::readErrorText(cards::ReadError::Unreadable));
        return;
    }
    // The card face.
    for (QWidget *w : std::initializer_list<QWidget *>{Label1, Text1, File1, Dir1, Drive1, Command1, Command2, Command3})
        w->hide();
    const cards::ViewerLayout l = cards::viewerLayout(size);
    setFixedSize(px(l.window.width()), px(l.window.height()));
    Picture1->setGeometry(twipsRect(l.picture.x(), l.picture.y(), l.picture.width(), l.picture.height()));
    Label3->setGeometry(twipsRect(0, 150, l.window.width(), 360));
    applyCardText(Label2, card);
    // The card text's position and size are in twips relative to the picture frame; left 1500
    // places it 100 pixels right of Picture1's left edge.
    Label2->setGeometry(Picture1->x() + pixelsOf(card.left), Picture1->y() + pixelsOf(card.top),
                        pixelsOf(card.width), pixelsOf(card.height));
    Command4->setGeometry(twipsRect(l.closeButton.x(), l.closeButton.y(), l.closeButton.width(), l.closeButton.height()));
    Command5->setGeometry(twipsRect(l.nextButton.x(), l.nextButton.y(), l.nextButton.width(), l.nextButton.height()));
    for (QWidget *w : std::initializer_list<QWidget *>{Picture1, Label2, Label3, Command4, Command5})
        w->show();
    // Label2 overlaps Picture1 and is raised so the text shows over the picture.
    Label2->raise();
    m_cardShown = true;
    centreOnScreen(this);
}

bool CardViewer::saveCopy()
{
    // The viewer waits, disabled, for the answer to its own request: a file
    // offer that takes the window over meanwhile is answered on its own,
    // and the window then comes back for the viewer.
    SaveLocationWindow *to = m_forms.saveLocationWindow();
    // Disabled while the nested ask runs, which makes closeEvent ignore the close box until the
    // answer comes.
    setEnabled(false);
    QPointer<CardViewer> self(this);
    const QString chosen = to->ask(QStringLiteral("Form9"), kPattern);
    // ask may process events during which this window is deleted; the QPointer then turns that
    // into a plain false without touching members.
    if (!self)
        return false;
    setEnabled(true);
    if (chosen.isEmpty())
        return false;  // the window went away without an answer
    // Cleaned paths catch the same file written with "." or doubled separators, so saving over the
    // card being read is refused.
    if (QDir::cleanPath(chosen) == QDir::cleanPath(m_current)) {
        msgOk(QStringLiteral("你没有改变要保存的文件位置，请重试!"));
        return false;
    }
    // The suffix check is case-sensitive: "x.KA" is refused.
    if (!chosen.endsWith(QLatin1String(".ka"))) {
        msgOk(QStringLiteral("文件后缀名必须为“.ka”"));
        return false;
    }
    // A line-by-line copy, lines ended by CR LF.
    QFile in(m_current);
    QSaveFile out(chosen);
    // QSaveFile writes to a temporary file and replaces the chosen one only on commit, so a failed
    // write leaves an existing file as it was.
    bool ok = in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    if (ok) {
        QByteArray copy;
        // Content is decoded from GBK, split into lines and re-encoded with CR LF after every
        // line, so the copy ends with CR LF even if the original did not.
        for (const QString &line : readLines(fromGbk(in.readAll())))
            copy += toGbk(line) + "\r\n";
        // Success needs every byte written and the commit to succeed; either failure shows the
        // same message.
        ok = out.write(copy) == copy.size() && out.commit();
    }
    if (!ok) {
        msgOk(QStringLiteral("保存文件操作错误，请检查文件名是否正确!"));
        return false;
    }
    return true;
}

bool CardViewer::leaveCard(bool next)
{
    const QString question = next
        ? QStringLiteral("你是否要保存这张贺卡？如果你是首次查看此卡，不另存到文件此卡将丢失。")
        : QStringLiteral("你是否要另存这张贺卡？如果你是首次查看此卡，不另存到文件此卡将丢失。");
    // Yes is the default answer. No skips the copy; a Yes whose save fails or is abandoned returns
    // false and keeps the card on screen.
    if (msgYesNo(question, Answer::Yes) == Answer::Yes && !saveCopy())
        return false;  // the card stays on screen
    // Only in queue mode is the stored card file removed after viewing; a card opened from the
    // chooser stays on disk.
    if (mode() == kQueueMode) {
        QFile::remove(m_current);
        m_current.clear();
    }
    return true;
}

void CardViewer::closePressed()
{
    if (!leaveCard(false))
        return;
    // chooserFace runs before leaveViewer, so the next open starts on the chooser with m_cardShown
    // false.
    chooserFace();
    leaveViewer();
}

void CardViewer::nextPressed()
{
    if (!leaveCard(true))
        return;
    // A non-empty queue switches to queue mode even when this card came from a file, and opens the
    // next card in place.
    if (!m_engine.cardQueue().isEmpty()) {
        setTag(this, kQueueMode);
        openCard();
        return;
    }
    msgOk(QStringLiteral("这是最后一张贺卡!"));
    chooserFace();
    leaveViewer();
}

void CardViewer::deletePressed()
{
    // Only a name (or a pattern such as "*.ka") in the folder shown, and
    // only in the card folder or below it: what the question names is
    // exactly what goes. Anything else is refused before it is asked.
    const QString name = Text1->text().trimmed();
    const QString folder = m_lists->folder();
    const QString cardRoot = QDir(cards::cardFolder()).canonicalPath();
    const QString shown = QDir(folder).canonicalPath();
    // Canonical paths resolve links and "..", and the appended "/" stops a sibling folder whose
    // name only starts with the card folder's name from matching.
    const bool inCardFolder = !cardRoot.isEmpty() && !shown.isEmpty()
        && (shown == cardRoot || shown.startsWith(cardRoot + QLatin1Char('/')));
    if (name.isEmpty() || plainFileName(name) != name || !inCardFolder) {
        msgOk(QStringLiteral("只能删除贺卡文件夹kdat1中的贺卡文件，文件名中不能有路径!"));
        return;
    }
    const QString target = pathInFolder(folder, name);
    // No is the default answer; the question shows the full target, including any pattern.
    if (msgYesNo(QStringLiteral("是否确定删除") + target + QStringLiteral("贺卡文件"), Answer::No) != Answer::Yes)
        return;
    // A pattern names every file it matches in that folder; a plain name
    // names that one file.
    if (name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'))) {
        const QDir dir(folder);
        // The pattern becomes a filter through listFilter and is matched against files only, so
        // subfolders are never removed.
        for (const QString &f : dir.entryList({listFilter(name)}, QDir::Files))
            QFile::remove(dir.filePath(f));
    } else if (!QFileInfo(target).isDir()) {
        QFile::remove(target);
    }
    // Refreshed so that removed files disappear from File1.
    m_lists->refresh();
}

void CardViewer::leaveViewer()
{
    hide();
    if (m_forms.mainWindowLoaded())
        m_forms.mainStatus().setEnabled(true);
}

void CardViewer::closeEvent(QCloseEvent *e)
{
    // The close box does what the face's own close button does.
    e->ignore();
    // While disabled, waiting for saveCopy's answer, the close box does nothing.
    if (!isEnabled())
        return;
    // On the card face the close box acts as 关闭, save question included; on the chooser it just
    // hides the window.
    if (m_cardShown)
        closePressed();
    else
        leaveViewer();
}

CardViewer *Forms::cardViewer()
{
    // Created on first request and reused by later calls.
    if (!m_cardViewer)
        m_cardViewer = new CardViewer(*this, m_services.chatEngine());
    return m_cardViewer;
}

} // namespace qv::ui
