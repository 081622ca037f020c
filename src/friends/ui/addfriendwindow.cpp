/*
 * Shows a profile that another user's client sent back and stores it as a friend of the own
 * account. showProfile fills the read-only boxes and shows the window, and shown() reads the same
 * boxes back into FriendFields using the same box-to-field pairing. addPressed checks the shown
 * data, stores it and then calls hideAndClear, which hides the window, empties every box and
 * re-enables the main window's status. Forms::addFriendWindow creates one window and reuses it,
 * and closing it from the title bar only hides it.
 */
#include "client/session.h"
#include "friends/ui/addfriendwindow.h"

#include "client/identity.h"
#include "protocol/wire.h"
#include "friends/friendstore.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "presence/ui/userlists.h"
#include "shell/common.h"
#include "shell/mainwindow.h"
#include "shell/keys.h"
#include "client/services.h"
#include "shell/forms.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

namespace qv::ui {

namespace {


// A one-line box placed under the given object name and rectangle, made read-only because these
// boxes only show a reply.
QLineEdit *readOnlyBox(QWidget *parent, const char *name, const QRect &r)
{
    auto *e = placeControl(new QLineEdit(parent), name, r);
    e->setReadOnly(true);
    return e;
}

} // namespace

AddFriendWindow::AddFriendWindow(Forms &forms, ClientSession &session, QWidget *parent) : QWidget(parent), m_forms(forms), m_session(session)
{
    setObjectName(QStringLiteral("Form4_1"));
    setWindowTitle(QStringLiteral("网友资料"));
    setFixedSize(px(5400), px(5700));
    struct Row {
        const char *label, *labelName;
    };
    const Row labels[] = {{"帐号", "Label1"}, {"用户名", "Label2"}, {"年龄", "Label3"}, {"性别", "Label4"},
                          {"电话", "Label5"}, {"电子邮箱", "Label6"}, {"邮编", "Label7"}, {"地址", "Label8"}};
    // The labels start at 240 twips and step down by 450, each sitting 30 below its box: the
    // eighth, 地址, lands at 240 + 7 × 450 + 30 = 3420, beside Text4 at 3390.
    int top = 240;
    for (const Row &r : labels) {
        placeControl(new QLabel(QString::fromUtf8(r.label), this), r.labelName, twipsRect(240, top + 30, 1200, 300));
        top += 450;
    }
    IDname = readOnlyBox(this, "IDname", twipsRect(1500, 240, 3600, 330));
    txtUserName = readOnlyBox(this, "txtUserName", twipsRect(1500, 690, 3600, 330));
    Text3 = readOnlyBox(this, "Text3", twipsRect(1500, 1140, 3600, 330));
    Text2 = readOnlyBox(this, "Text2", twipsRect(1500, 1590, 3600, 330));
    Text6 = readOnlyBox(this, "Text6", twipsRect(1500, 2040, 3600, 330));
    Text1 = readOnlyBox(this, "Text1", twipsRect(1500, 2490, 3600, 330));
    Text5 = readOnlyBox(this, "Text5", twipsRect(1500, 2940, 3600, 330));
    Text4 = placeControl(new QPlainTextEdit(this), "Text4", twipsRect(1500, 3390, 3600, 1200));
    Text4->setReadOnly(true);
    Command1 = placeControl(new QPushButton(QStringLiteral("加为好友"), this), "Command1", twipsRect(600, 4860, 1800, 420));
    Command2 = placeControl(new QPushButton(QStringLiteral("关闭"), this), "Command2", twipsRect(3000, 4860, 1800, 420));
    connect(Command1, &QPushButton::clicked, this, &AddFriendWindow::addPressed);
    connect(Command2, &QPushButton::clicked, this, &AddFriendWindow::hideAndClear);
    // Enter presses 加为好友 and Escape presses 关闭.
    WindowKeys::of(this).enter({Command1}).escape({Command2});
}

void AddFriendWindow::showProfile(const wire::ProfileReply &reply)
{
    // The account comes from the reply's sender, not from the profile fields.
    IDname->setText(reply.senderAccount);
    txtUserName->setText(reply.profile.userName);
    Text2->setText(reply.profile.sex);
    // Text3 holds the age and Text2 the sex, matching the screen order; shown() must keep this
    // same pairing or stored friends get swapped fields.
    Text3->setText(reply.profile.age);
    Text6->setText(reply.profile.phone);
    Text1->setText(reply.profile.email);
    Text5->setText(reply.profile.postcode);
    Text4->setPlainText(reply.profile.address);
    centreOnScreen(this);
    show();
    raise();
}

FriendFields AddFriendWindow::shown() const
{
    FriendFields f;
    f.zh = IDname->text();
    f.yhm = txtUserName->text();
    f.nl = Text3->text();
    f.xcw = Text2->text();
    f.dh = Text6->text();
    f.lx = Text1->text();
    f.lp = Text5->text();
    f.dz = Text4->toPlainText();
    return f;
}

void AddFriendWindow::addPressed()
{
    // When Form2's tag is "DATA_F", the add is refused with a box and nothing is stored.
    if (m_forms.userLists() && tagOf(m_forms.userLists()->form2()) == QLatin1String("DATA_F")) {
        msgOk(QStringLiteral("已经是好友了！"));
        return;
    }
    const FriendFields f = shown();
    // An account or user name that is empty after trimming blanks stops the store, and the window
    // stays open.
    if (trimBlanks(f.zh).isEmpty() || trimBlanks(f.yhm).isEmpty()) {
        msgOk(QStringLiteral("资料不完整！"));
        return;
    }
    // On a failed store the boxes keep their data, so the user can press again.
    if (!storeFriend(m_session.identity.myAccount, f)) {
        msgOk(QStringLiteral("好友资料没有存入，请再试一次!"));
        return;
    }
    // Only a successful store closes the window and clears it.
    hideAndClear();
}

void AddFriendWindow::hideAndClear()
{
    hide();
    for (QLineEdit *e : {IDname, txtUserName, Text3, Text2, Text6, Text1, Text5})
        e->clear();
    Text4->clear();
    // The main window's status is re-enabled only once the main window has been loaded.
    if (m_forms.mainWindowLoaded())
        m_forms.mainStatus().setEnabled(true);
}

void AddFriendWindow::closeEvent(QCloseEvent *e)
{
    // The close is ignored so that the window object survives for reuse; it is hidden and cleared
    // just as 关闭 does.
    e->ignore();
    hideAndClear();
}

AddFriendWindow *Forms::addFriendWindow()
{
    // Built without a parent on the first request and returned on every later call.
    if (!m_addFriendWindow)
        m_addFriendWindow = new AddFriendWindow(*this, m_services.session());
    return m_addFriendWindow;
}

} // namespace qv::ui
