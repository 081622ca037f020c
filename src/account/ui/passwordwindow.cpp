/*
 * Builds the password-change window and runs one change at the account's home site through the
 * window's own socket. open disables the log-in window and empties the four boxes. change checks
 * the entries and disables this window while changePasswordAtSite runs; on a final answer it hides
 * the window and gives the log-in window back. 关闭 and the title-bar close go back the same way
 * through closeWindow, so the log-in window is re-enabled on each of these paths.
 */
#include "account/ui/passwordwindow.h"

#include "account/loginhooks.h"
#include "account/login.h"
#include "client/session.h"
#include "platform/msgbox.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "shell/common.h"
#include "shell/loginwindow.h"
#include "client/services.h"
#include "shell/forms.h"
#include "shell/keys.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace qv::ui {

PasswordWindow::PasswordWindow(Forms &forms, ClientSession &session, QWidget *parent) : QWidget(parent), m_forms(forms), m_session(session)
{
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("Qelvara之修改帐号密码窗"));
    setFixedSize(px(5400), px(3600));
    const char *labels[] = {"帐 号", "原密码", "新密码", "较验密码"};
    QLineEdit **boxes[] = {&IDname, &Text2, &Text3, &Text4};
    const char *names[] = {"IDname", "Text2", "Text3", "Text4"};
    for (int i = 0; i < 4; ++i) {
        // Each row is 480 twips below the last, and labels sit 40 twips lower than their boxes;
        // row 2, for example, puts the label at 1240 and the box at 1200.
        auto *l = placeControl(new QLabel(QString::fromUtf8(labels[i]), this), "", twipsRect(240, 280 + 480 * i, 1200, 300));
        l->setObjectName(QStringLiteral("Label%1").arg(i + 1));
        *boxes[i] = placeControl(new QLineEdit(this), names[i], twipsRect(1560, 240 + 480 * i, 2400, 330));
        // Only the account box shows its text; the three password boxes echo as dots.
        if (i > 0)
            (*boxes[i])->setEchoMode(QLineEdit::Password);
    }
    Command1 = placeControl(new QPushButton(QStringLiteral("确定修改"), this), "Command1", twipsRect(600, 2520, 1800, 420));
    Command2 = placeControl(new QPushButton(QStringLiteral("关闭"), this), "Command2", twipsRect(3000, 2520, 1800, 420));
    Winsock1 = new QvSocket(this);
    Winsock1->setObjectName(QStringLiteral("Winsock1"));

    // When a box's text breaks the byte limit, the message is shown and the box gets the rule's
    // fixed text; that setText fires textChanged again, so the fixed text is checked once more.
    auto rule = [this](QLineEdit *box, int maxBytes) {
        connect(box, &QLineEdit::textChanged, this, [box, maxBytes] {
            const RuleResult r = byteLengthRule(box->text(), maxBytes);
            if (r.ok)
                return;
            msgOk(r.message);
            box->setText(r.fixed);
        });
    };
    rule(IDname, 5);
    rule(Text2, 10);
    rule(Text3, 10);

    connect(Command1, &QPushButton::clicked, this, &PasswordWindow::change);
    connect(Command2, &QPushButton::clicked, this, &PasswordWindow::closeWindow);
    WindowKeys::of(this).enter({Command1}).escape({Command2}).firstFocus({IDname, Text2, Text3, Text4});
    centreOnScreen(this);
}

void PasswordWindow::open()
{
    m_forms.loginWindow()->setEnabled(false);
    for (QLineEdit *box : {IDname, Text2, Text3, Text4})
        box->clear();
    show();
    raise();
}

void PasswordWindow::change()
{
    const QString account = IDname->text();
    const QString oldPassword = Text2->text();
    const QString newPassword = Text3->text();
    // The account is checked after trimBlanks, so an account of blanks only is refused, while the
    // password boxes are only checked for being empty.
    if (trimBlanks(account).isEmpty() || oldPassword.isEmpty() || newPassword.isEmpty() || Text4->text().isEmpty()) {
        msgOk(QStringLiteral("请先输入帐号、密码!"));
        return;
    }
    if (newPassword != Text4->text()) {
        msgOk(QStringLiteral("较验密码不一致!"));
        return;
    }
    // Disabled for the length of the site call, so no second click can start another change
    // meanwhile.
    setEnabled(false);
    const PasswordChange result = changePasswordAtSite(m_session, Winsock1, account, oldPassword, newPassword);
    // On NoHomeSite and NoAnswer the window stays open with its entries kept, so the user can try
    // again.
    if (result == PasswordChange::NoHomeSite) {
        setEnabled(true);
        msgOk(QStringLiteral("你的主宿HTM站找的不,你要更新 ZHFP.LDA 文件,程序不能继续!"));
        return;
    }
    if (result == PasswordChange::NoAnswer) {
        msgOk(QStringLiteral("服务器太忙了，请稍候再试！"));
        setEnabled(true);
        return;
    }
    // Any result other than the three named ones is reported as a failure but still closes the
    // window.
    if (result == PasswordChange::Changed)
        runPasswordHooks(m_session.identity, newPassword);
    msgOk(result == PasswordChange::Changed ? QStringLiteral("密码修改成功!") : QStringLiteral("密码修改失败!"));
    setEnabled(true);
    hide();
    m_forms.loginWindow()->setEnabled(true);
    m_forms.loginWindow()->show();
}

void PasswordWindow::closeWindow()
{
    hide();
    m_forms.loginWindow()->setEnabled(true);
    m_forms.loginWindow()->show();
}

void PasswordWindow::closeEvent(QCloseEvent *e)
{
    e->accept();
    closeWindow();
}

PasswordWindow *Forms::passwordWindow()
{
    if (!m_passwordWindow)
        m_passwordWindow = new PasswordWindow(*this, m_services.session());
    return m_passwordWindow;
}

} // namespace qv::ui
