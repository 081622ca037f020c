/*
 * Builds the shell's small fixed-size windows. Each derives from CentredWindow, which centres
 * itself on every show, and makes its widgets in the constructor, giving them object names such as
 * Text1 and Command1 that can be looked up within the window. The text windows fill their
 * read-only editor once, at construction, from a file in the installation folder. When that file
 * is missing or empty they use the caller's fallback text instead. Each close button hides its
 * window, clears what it showed where that applies, then calls the optional onClosed callback,
 * which the owner sets to re-enable or reshow another window; the same button is also handed to
 * closeBoxClicks and to WindowKeys' escape.
 */
#include "shell/shellwindows.h"

#include "platform/gbk.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "client/eventlog.h"
#include "shell/common.h"
#include "shell/keys.h"
#include "shell/pageview.h"
#include "store/install.h"

#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBrowser>

namespace qv::ui {

namespace {
// Every close button gets the object name Command1, so a lookup by that name within one window
// finds it; the parent owns the button through Qt's parent-child tree.
QPushButton *closeButton(QWidget *parent, const QString &caption, const QRect &geometry)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QStringLiteral("Command1"));
    b->setGeometry(geometry);
    return b;
}

// The editor is read-only, so the user can scroll and select text but not change it.
QPlainTextEdit *readOnlyText(QWidget *parent, const QRect &geometry)
{
    auto *t = new QPlainTextEdit(parent);
    t->setObjectName(QStringLiteral("Text1"));
    t->setReadOnly(true);
    t->setGeometry(geometry);
    return t;
}

// Returns an empty string both when the file cannot be opened and when it is empty; callers treat
// empty as missing. The lines are rejoined with bare line feeds and no trailing one after the last
// line.
QString readShippedText(const QString &name)
{
    QFile f(installPath(name));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return readLines(fromGbk(f.readAll())).join(QLatin1Char('\n'));
}
} // namespace

CentredWindow::CentredWindow(QWidget *parent, Qt::WindowFlags f) : QWidget(parent, f) {}

void CentredWindow::showEvent(QShowEvent *e)
{
    // The base handler runs first. Centring happens on every show, not only the first, so a window
    // the user moved comes back to the centre when it is reopened.
    QWidget::showEvent(e);
    centreOnScreen(this);
}

// --- ST --------------------------------------------------------------------

QString SplashWindow::versionText()
{
    // Static, so the version text can be read without building the window.
    return QStringLiteral("   网吧版 Beta   版本号:2002.06.28");
}

// Not kept on top: the start-up's questions open while the splash is still
// shown and must never sit under it.
SplashWindow::SplashWindow(QWidget *parent)
    : CentredWindow(parent, Qt::FramelessWindowHint | Qt::Tool)
{
    setObjectName(QStringLiteral("ST"));
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    // When the picture cannot be loaded, a plain filled picture of px(5400) by px(3000) is used
    // instead, so the window and the label below still get a size.
    QPixmap picture(installPath(QString::fromLatin1(shipped::kSplashPicture)));
    if (picture.isNull()) {
        picture = QPixmap(px(5400), px(3000));
        picture.fill(QColor(0, 64, 128));
    }
    Image1->setPixmap(picture);
    Image1->setGeometry(0, 0, picture.width(), picture.height());
    Label1 = new QLabel(versionText(), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    // The label spans the full width and is 20 pixels tall, with its top 24 pixels above the
    // bottom edge; for a picture 300 high it covers rows 276 to 295.
    Label1->setGeometry(0, picture.height() - 24, picture.width(), 20);
    // The window takes exactly the picture's size, so a larger picture file gives a larger splash.
    setFixedSize(picture.size());
}

// --- RZ --------------------------------------------------------------------

LogViewerWindow::LogViewerWindow(QWidget *parent) : CentredWindow(parent)
{
    setObjectName(QStringLiteral("RZ"));
    setWindowTitle(QStringLiteral("日志窗口"));
    setFixedSize(px(7200), px(5400));
    Text1 = readOnlyText(this, twipsRect(120, 120, 6960, 4440));
    // With no wrapping and both scroll bars always on, each log entry stays on one line however
    // long it is.
    Text1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Text1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Command1 = closeButton(this, QStringLiteral("关   闭"), twipsRect(2880, 4680, 1440, 420));
    // Hides first, then clears the text, so nothing is kept between openings and the next loadLog
    // refills the editor; onClosed runs last, when the window is already hidden.
    connect(Command1, &QPushButton::clicked, this, [this] {
        hide();
        Text1->clear();
        if (onClosed)
            onClosed();
    });
    closeBoxClicks(this, Command1);
    WindowKeys::of(this).escape({Command1});
}

// Reads the whole log on each call and replaces the previous text. On false the editor keeps what
// it had, which is empty after a close. Unlike readShippedText, every line gets a trailing line
// feed.
bool LogViewerWindow::loadLog()
{
    QFile f(installPath(QString::fromLatin1(kEventLogName)));
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return false;
    QString text;
    for (const QString &line : readLines(fromGbk(f.readAll())))
        text += line + QLatin1Char('\n');
    Text1->setPlainText(text);
    return true;
}

// --- HELP2, HELP1, Form14 -------------------------------------------------------

TextWindow::TextWindow(const QString &name, const QString &caption, const QString &closeCaption,
                       const QString &textFile, const QString &fallbackText, QWidget *parent)
    : CentredWindow(parent)
{
    setObjectName(name);
    setWindowTitle(caption);
    setFixedSize(px(7800), px(6000));
    Text1 = readOnlyText(this, twipsRect(120, 120, 7560, 4800));
    // The fallback applies both when the file is missing and when it is empty.
    const QString text = readShippedText(textFile);
    Text1->setPlainText(text.isEmpty() ? fallbackText : text);
    Command1 = closeButton(this, closeCaption, twipsRect(3180, 5400, 1440, 420));
    // Unlike the other windows, this close does not clear the text. The text is loaded only once,
    // in the constructor, so clearing it would leave the window empty the next time it is shown.
    connect(Command1, &QPushButton::clicked, this, [this] {
        hide();
        if (onClosed)
            onClosed();
    });
    closeBoxClicks(this, Command1);
    WindowKeys::of(this).escape({Command1});
}

// The opener is held in a QPointer, which becomes null if that window is deleted, so onClosed can
// test it; raise brings an already visible window to the front.
void TextWindow::showFor(QWidget *w)
{
    opener = w;
    show();
    raise();
}

// --- SYSHTM1 ---------------------------------------------------------------

SysInfoWindow::SysInfoWindow(QWidget *parent) : CentredWindow(parent)
{
    setObjectName(QStringLiteral("SYSHTM1"));
    setWindowTitle(QStringLiteral("系统信息"));
    setFixedSize(px(9600), px(7200));
    m_browser = new QTextBrowser(this);
    m_browser->setObjectName(QStringLiteral("WebBrowser1"));
    // Links are not followed: clicking one neither navigates the browser nor opens an external
    // program.
    m_browser->setOpenLinks(false);
    m_browser->setOpenExternalLinks(false);
    m_browser->setGeometry(twipsRect(120, 120, 9360, 6300));
    m_close = closeButton(this, QStringLiteral("关    闭"), twipsRect(4080, 6600, 1440, 420));
    connect(m_close, &QPushButton::clicked, this, [this] {
        hide();
        // Dropping the fetched page means the next showAddress starts from an empty browser.
        m_browser->clear();
        if (onClosed)
            onClosed();
    });
    closeBoxClicks(this, m_close);
    WindowKeys::of(this).escape({m_close});
}

void SysInfoWindow::showAddress(QNetworkAccessManager &network, const QString &address)
{
    // The fetch is left to showPage with the caller's network manager; this method does not call
    // show.
    showPage(network, m_browser, address);
}

// textPlace normally shrinks the editor so the warning fits below it. For example, HELP2 cuts the
// text height from 4800 to 4440, so the text ends at 4560, and places the warning at 4680.
void TextWindow::addWarning(const QString &warning, const QRect &textPlace, const QRect &warningPlace)
{
    Text1->setGeometry(textPlace);
    Label1 = new QLabel(warning, this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
    Label1->setGeometry(warningPlace);
    Label1->setWordWrap(true);
}

// --- XINXI -----------------------------------------------------------------

InfoPageWindow::InfoPageWindow(QWidget *parent) : CentredWindow(parent)
{
    setObjectName(QStringLiteral("XINXI"));
    setWindowTitle(QStringLiteral("对方信息页"));
    setFixedSize(px(7800), px(6600));
    m_title = new QLabel(QStringLiteral("XXX用户信息页"), this);
    m_title->setObjectName(QStringLiteral("Label1"));
    // Plain text format, so a caller's title is shown literally and never read as rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setGeometry(twipsRect(120, 120, 7560, 360));
    m_text = readOnlyText(this, twipsRect(120, 600, 7560, 4920));
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_close = closeButton(this, QStringLiteral("关闭"), twipsRect(3180, 5880, 1440, 420));
    // Both the title and the text are reset, so a later opening shows the placeholder title
    // instead of the previous user's page until setPage runs.
    connect(m_close, &QPushButton::clicked, this, [this] {
        hide();
        m_text->clear();
        m_title->setText(QStringLiteral("XXX用户信息页"));
        if (onClosed)
            onClosed();
    });
    closeBoxClicks(this, m_close);
    WindowKeys::of(this).escape({m_close});
}

// Only fills the widgets; the caller shows the window.
void InfoPageWindow::setPage(const QString &title, const QString &text)
{
    m_title->setText(title);
    m_text->setPlainText(text);
}

// Leaves the title as it is.
void InfoPageWindow::clearText() { m_text->clear(); }

} // namespace qv::ui
