/*
 * Builds the message-board window and connects its buttons to the board calls. openFor clears the
 * fields, picks the sender and disables the log-in window. send and collect each disable the
 * window around one leaveMessage or collectMessages call on Winsock1, whose result is known when
 * the call returns, and close the socket afterwards. closeBoard re-enables the log-in window and
 * hides the board. The m_filling flag lets the code replace the content text itself without
 * running the content rule. Forms creates a single BoardWindow on first use and reuses it for
 * every later opening.
 */
#include "messageboard/ui/boardwindow.h"

#include "messageboard/board.h"
#include "client/session.h"
#include "platform/msgbox.h"
#include "platform/socket.h"
#include "shell/common.h"
#include "shell/loginwindow.h"
#include "client/services.h"
#include "shell/forms.h"
#include "shell/keys.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace qv::ui {

BoardWindow::BoardWindow(Forms &forms, ClientSession &session, QWidget *parent) : QWidget(parent), m_forms(forms), m_session(session)
{
    setObjectName(QStringLiteral("luyan"));
    setWindowTitle(QStringLiteral("向用户留言"));
    setFixedSize(px(6600), px(5400));
    auto *caption = placeControl(new QLabel(QStringLiteral("Qelvara留言板"), this), "Label4", twipsRect(240, 120, 3000, 300));
    caption->setTextFormat(Qt::PlainText);
    Label1 = placeControl(new QLabel(QStringLiteral("收留言人帐号"), this), "Label1", twipsRect(240, 600, 1500, 300));
    Text1 = placeControl(new QLineEdit(this), "Text1", twipsRect(1800, 560, 1500, 330));
    Label2 = placeControl(new QLabel(QStringLiteral("发留言人帐号"), this), "Label2", twipsRect(3480, 600, 1500, 300));
    Text2 = placeControl(new QLineEdit(this), "Text2", twipsRect(4980, 560, 1300, 330));
    Text2->setReadOnly(true);
    Label3 = placeControl(new QLabel(QStringLiteral("留言内容："), this), "Label3", twipsRect(240, 1080, 1500, 300));
    Text3 = placeControl(new QPlainTextEdit(this), "Text3", twipsRect(240, 1440, 6120, 2880));
    Command1 = placeControl(new QPushButton(QStringLiteral("发送留言"), this), "Command1", twipsRect(360, 4560, 1800, 420));
    Command2 = placeControl(new QPushButton(QStringLiteral("收取留言"), this), "Command2", twipsRect(2400, 4560, 1800, 420));
    Command3 = placeControl(new QPushButton(QStringLiteral("关　闭"), this), "Command3", twipsRect(4440, 4560, 1800, 420));
    Winsock1 = new QvSocket(this);
    Winsock1->setObjectName(QStringLiteral("Winsock1"));

    // recipientRule checks each edit of the recipient. On a rejection the user is told why and the
    // field is replaced with the rule's corrected text. That fires textChanged again, so the rule
    // must accept its own fixed text for this to settle.
    connect(Text1, &QLineEdit::textChanged, this, [this] {
        const RuleResult r = recipientRule(Text1->text());
        if (r.ok)
            return;
        msgOk(r.message);
        Text1->setText(r.fixed);
    });
    // This is the same check for the content, skipped while m_filling is set, so clearing or
    // showing collected messages is never judged. An empty rule message means the text is
    // corrected silently. The cursor is moved to the end because setPlainText leaves it at the
    // start.
    connect(Text3, &QPlainTextEdit::textChanged, this, [this] {
        if (m_filling)
            return;
        const RuleResult r = contentRule(Text3->toPlainText());
        if (r.ok)
            return;
        if (!r.message.isEmpty())
            msgOk(r.message);
        Text3->setPlainText(r.fixed);
        Text3->moveCursor(QTextCursor::End);
    });
    connect(Command1, &QPushButton::clicked, this, &BoardWindow::send);
    connect(Command2, &QPushButton::clicked, this, &BoardWindow::collect);
    connect(Command3, &QPushButton::clicked, this, &BoardWindow::closeBoard);
    // Enter in the message text is a new line; elsewhere it sends.
    WindowKeys::of(this).enter({Command1}).escape({Command3}).firstFocus({Text1, Text3});
    centreOnScreen(this);
}

void BoardWindow::openFor(const QString &confirmedAccount)
{
    Text1->clear();
    // m_filling brackets the clear so the content rule does not run on the emptied text.
    m_filling = true;
    Text3->clear();
    m_filling = false;
    // An empty account means nobody is confirmed. The sender shows the anonymous name and
    // collecting is disabled, which showEvent then explains.
    if (confirmedAccount.isEmpty()) {
        Text2->setText(QString::fromLatin1(kAnonymousSender));
        Command2->setEnabled(false);
    } else {
        Text2->setText(confirmedAccount);
        Command2->setEnabled(true);
    }
    // The log-in window stays disabled until closeBoard re-enables it, whether the board is closed
    // by button, Escape or the title bar.
    m_forms.loginWindow()->setEnabled(false);
    show();
    raise();
}

void BoardWindow::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // The hint is posted through a zero timer so the message box appears after the show event has
    // returned, not from inside it.
    if (!Command2->isEnabled())
        QTimer::singleShot(0, this, [] { msgOk(QStringLiteral("如要接收留言请在登入窗中输入正确的帐号和密码")); });
}

void BoardWindow::send()
{
    // The whole window is disabled during the exchange so no second send or collect can start on
    // the same Winsock1. The socket is closed whatever the result before the window is enabled
    // again.
    setEnabled(false);
    const BoardResult r = leaveMessage(m_session, Winsock1, Text1->text(), Text2->text(), Text3->toPlainText());
    Winsock1->close();
    setEnabled(true);
    msgOk(boardMessage(r));
}

void BoardWindow::collect()
{
    setEnabled(false);
    QString messages;
    // Collecting uses the sender field, which holds the confirmed account whenever this button is
    // enabled.
    const BoardResult r = collectMessages(m_session, Winsock1, Text2->text(), &messages);
    Winsock1->close();
    setEnabled(true);
    // Only BoardResult::Messages fills the content; every other result is reported through
    // boardMessage. CRLF pairs become LF before display, and m_filling keeps the content rule from
    // judging or cutting the collected text.
    if (r == BoardResult::Messages) {
        m_filling = true;
        QString shown = messages;
        shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        Text3->setPlainText(shown);
        m_filling = false;
        return;
    }
    msgOk(boardMessage(r));
}

void BoardWindow::closeBoard()
{
    m_forms.loginWindow()->setEnabled(true);
    hide();
}

void BoardWindow::closeEvent(QCloseEvent *e)
{
    e->accept();
    closeBoard();
}

BoardWindow *Forms::boardWindow()
{
    // This is created once, with no parent, on the first request; every later opening reuses it.
    if (!m_boardWindow)
        m_boardWindow = new BoardWindow(*this, m_services.session());
    return m_boardWindow;
}

void Forms::openBoardWindow(const QString &confirmedAccount) { boardWindow()->openFor(confirmedAccount); }

} // namespace qv::ui
