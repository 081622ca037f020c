/*
 * Builds the profile window, whose three key boxes (account, user name and a hidden password mark)
 * pick the profile row that loadProfile reads and saveProfile writes. It opens either by being
 * shown after log-in, when showEvent copies the keys from the log-in window and refills, or
 * through openFromMain, which takes keys from the session identity and disables the main window's
 * status part. Most boxes run profileCaretRule, which on a break hides the log-in window, shows
 * the message and puts back the fixed text. submit and cancel both end in closeWindow, which
 * empties the details and sets the session's profileWait.
 */
#include "account/ui/profilewindow.h"

#include "client/session.h"
#include "account/profile.h"
#include "client/identity.h"
#include "platform/msgbox.h"
#include "client/eventlog.h"
#include "shell/common.h"
#include "shell/loginwindow.h"
#include "shell/mainwindow.h"
#include "shell/keys.h"
#include "client/services.h"
#include "shell/forms.h"

#include <QComboBox>
#include <QLabel>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

namespace qv::ui {

namespace {
QLabel *label(QWidget *parent, const char *name, const QString &text, int top, int left = 240)
{
    // Labels are 1000 by 300 twips at the given top; left defaults to the left column at 240, and
    // the right column uses 3600.
    return placeControl(new QLabel(text, parent), name, twipsRect(left, top, 1000, 300));
}
} // namespace

ProfileWindow::ProfileWindow(Forms &forms, ClientSession &session, QWidget *parent) : QWidget(parent), m_forms(forms), m_session(session)
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Qelvara之个人资料窗"));
    // No close box, no taskbar entry.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(px(7200), px(5400));

    label(this, "Label1", QStringLiteral("帐 号"), 240);
    IDname = placeControl(new QLineEdit(this), "IDname", twipsRect(1300, 200, 1800, 330));
    IDname->setReadOnly(true);
    label(this, "Label2", QStringLiteral("用户名"), 240, 3600);
    txtUserName = placeControl(new QLineEdit(this), "txtUserName", twipsRect(4660, 200, 1800, 330));
    txtUserName->setReadOnly(true);
    // Kept hidden and tiny: it only carries the log-in window's password mark as the third key for
    // loading and saving.
    txtPassword = placeControl(new QLineEdit(this), "txtPassword", twipsRect(0, 0, 10, 10));
    txtPassword->hide();

    label(this, "Label3", QStringLiteral("电子邮箱"), 720);
    Text1 = placeControl(new QLineEdit(this), "Text1", twipsRect(1300, 680, 2100, 330));
    label(this, "Label4", QStringLiteral("密码"), 720, 3600);
    Text2 = placeControl(new QLineEdit(this), "Text2", twipsRect(4660, 680, 1800, 330));
    Text2->setEchoMode(QLineEdit::Password);
    label(this, "Label5", QStringLiteral("年龄"), 1200);
    Text3 = placeControl(new QLineEdit(this), "Text3", twipsRect(1300, 1160, 900, 330));
    label(this, "Label6", QStringLiteral("性别"), 1200, 3600);
    Combo1 = placeControl(new QComboBox(this), "Combo1", twipsRect(4660, 1160, 1800, 330));
    Combo1->setEditable(true);
    Combo1->addItems(formsOfAddress());
    // No form of address is chosen until a profile supplies one.
    Combo1->setCurrentIndex(-1);
    label(this, "Label7", QStringLiteral("电话"), 1680);
    Text6 = placeControl(new QLineEdit(this), "Text6", twipsRect(1300, 1640, 2100, 330));
    label(this, "Label8", QStringLiteral("邮编"), 1680, 3600);
    Text5 = placeControl(new QLineEdit(this), "Text5", twipsRect(4660, 1640, 1800, 330));
    label(this, "Label9", QStringLiteral("地址"), 2160);
    Text4 = placeControl(new QPlainTextEdit(this), "Text4", twipsRect(1300, 2160, 5160, 1500));
    Command1 = placeControl(new QPushButton(QStringLiteral("提交"), this), "Command1", twipsRect(1500, 4200, 1500, 420));
    Command2 = placeControl(new QPushButton(QStringLiteral("取消"), this), "Command2", twipsRect(4200, 4200, 1500, 420));

    // The password box Text2 and the hidden mark are left out of the caret rule.
    for (QLineEdit *box : {Text1, Text3, Text5, Text6, IDname, txtUserName})
        connect(box, &QLineEdit::textChanged, this, [this, box] { applyCaretRule(box); });
    connect(Combo1, &QComboBox::editTextChanged, this, [this](const QString &text) {
        const RuleResult r = profileCaretRule(text);
        if (r.ok)
            return;
        m_forms.loginWindow()->hide();
        msgOk(r.message);
        Combo1->setEditText(r.fixed);
    });
    connect(Text4, &QPlainTextEdit::textChanged, this, [this] {
        const RuleResult r = profileCaretRule(Text4->toPlainText());
        if (r.ok)
            return;
        m_forms.loginWindow()->hide();
        msgOk(r.message);
        Text4->setPlainText(r.fixed);
        // setPlainText leaves the cursor at the start, so it is moved to the end to keep typing
        // after the fixed text.
        Text4->moveCursor(QTextCursor::End);
    });
    // Length rules of the key boxes.
    auto length = [this](QLineEdit *box, int maxBytes) {
        connect(box, &QLineEdit::textChanged, this, [box, maxBytes] {
            const RuleResult r = byteLengthRule(box->text(), maxBytes);
            if (r.ok)
                return;
            msgOk(r.message);
            box->setText(r.fixed);
        });
    };
    length(IDname, 5);
    length(txtUserName, 10);
    length(txtPassword, 10);
    // Leaving a key box refills the fields when all three are given. The
    // boxes are read-only, so this is the focus leaving them, not an edit.
    for (QLineEdit *box : {IDname, txtUserName, txtPassword})
        box->installEventFilter(this);

    connect(Command1, &QPushButton::clicked, this, &ProfileWindow::submit);
    connect(Command2, &QPushButton::clicked, this, &ProfileWindow::cancel);
    WindowKeys::of(this).enter({Command1}).escape({Command2});
    centreOnScreen(this);
}

void ProfileWindow::applyCaretRule(QLineEdit *box)
{
    const RuleResult r = profileCaretRule(box->text());
    if (r.ok)
        return;
    m_forms.loginWindow()->hide();
    msgOk(r.message);
    box->setText(r.fixed);
}

void ProfileWindow::fill(bool clearFirst)
{
    if (clearFirst) {
        for (QLineEdit *box : {Text1, Text2, Text3, Text5, Text6})
            box->clear();
        Text4->clear();
        // The combo is editable, so both the chosen item and its edit text are reset.
        Combo1->setCurrentIndex(-1);
        Combo1->setEditText(QString());
    }
    const auto p = loadProfile(IDname->text(), txtUserName->text(), txtPassword->text());
    // With no matching row the fields keep what they had: empty when clearFirst, otherwise the
    // earlier values.
    if (!p)
        return;
    Text1->setText(p->LX);
    Text2->setText(p->lxm);
    Text3->setText(p->NL);
    Text5->setText(p->LP);
    Text6->setText(p->DH);
    Text4->setPlainText(p->DZ);
    Combo1->setEditText(p->XCW);
}

bool ProfileWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Only a focus loss from a key box counts, and only when all three keys are non-blank after
    // trimming; the event is always passed on, never eaten.
    if (event->type() == QEvent::FocusOut && (watched == IDname || watched == txtUserName || watched == txtPassword)
        && !IDname->text().trimmed().isEmpty() && !txtUserName->text().trimmed().isEmpty()
        && !txtPassword->text().trimmed().isEmpty())
        fill(false);
    return QWidget::eventFilter(watched, event);
}

void ProfileWindow::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    LoginWindow *login = m_forms.loginWindow();
    IDname->setText(login->account());
    txtUserName->setText(login->userName());
    // The keys are taken from whatever the log-in window holds at the moment of showing.
    txtPassword->setText(login->passwordMark());
    fill(true);
}

void ProfileWindow::openFromMain()
{
    // While the main window's status part is busy the request is dropped; otherwise that part
    // stays disabled until closeWindow enables it again.
    if (m_forms.mainStatus().busy())
        return;
    m_forms.mainStatus().setEnabled(false);
    IDname->setText(m_session.identity.myAccount);
    txtUserName->setText(m_session.identity.myUserName);
    fill(true);
    show();
    raise();
}

void ProfileWindow::submit()
{
    Profile p;
    p.LX = Text1->text();
    p.lxm = Text2->text();
    p.NL = Text3->text();
    p.LP = Text5->text();
    p.DH = Text6->text();
    p.DZ = Text4->toPlainText();
    // currentText of an editable combo is its edit text, so a typed form of address is saved too.
    p.XCW = Combo1->currentText();
    // On a key mismatch the window stays open with all entries kept.
    if (!saveProfile(IDname->text(), txtUserName->text(), txtPassword->text(), p)) {
        msgOk(QStringLiteral("帐号、用户名、密码不匹配!"));
        return;
    }
    closeWindow();
}

void ProfileWindow::cancel() { closeWindow(); }

void ProfileWindow::closeWindow()
{
    hide();
    // The key boxes keep their text; showEvent sets all three again on the next showing.
    for (QLineEdit *box : {Text1, Text2, Text3, Text5, Text6})
        box->clear();
    Text4->clear();
    // On the log-in path the main window may not be loaded yet, so its status part is only touched
    // once it is.
    if (m_forms.mainWindowLoaded())
        m_forms.mainStatus().setEnabled(true);
    // Set on the submit and the cancel path alike.
    m_session.profileWait = QStringLiteral("OK");
}

ProfileWindow *Forms::profileWindow()
{
    if (!m_profileWindow)
        m_profileWindow = new ProfileWindow(*this, m_services.session());
    return m_profileWindow;
}

} // namespace qv::ui
