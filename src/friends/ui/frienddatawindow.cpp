/*
 * Carries the own friends list off this machine through one of two groups of controls, picked by
 * the radio buttons, and chooseGroup enables one group and greys the other. In the file-and-mail
 * group, 保存数据 builds a single friend-data text from the own friends, writes it to a file under the
 * install folder, hands it to the MailJob, or both. 读入数据 opens the import window and disables this
 * one until that window re-enables its owner. In the station group, double-clicking Option2 hides
 * this window and opens the station window tagged "Form10". The pick comes back through
 * stationPicked, and Command4 and Command5 then run the station flows against the picked address,
 * with a hook that enables and disables this window.
 */
#include "client/session.h"
#include "friends/ui/frienddatawindow.h"

#include "account/ui/stationwindow.h"
#include "client/identity.h"
#include "friends/frienddata.h"
#include "friends/friendstore.h"
#include "friends/mailjob.h"
#include "friends/stationstore.h"
#include "friends/ui/greyed.h"
#include "friends/ui/importwindow.h"
#include "platform/gbk.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "presence/ui/userlists.h"
#include "client/services.h"
#include "shell/common.h"
#include "shell/mainwindow.h"
#include "shell/forms.h"
#include "shell/keys.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>

namespace qv::ui {

namespace {


// The greyed system colour of a box that cannot be used.
const QColor kGreyed(0xC8, 0xC8, 0xC8);

// A mail address the SMTP dialogue can carry: one "@", nothing that would
// end a command line or an address.
bool mailAddressUsable(const QString &a)
{
    // An address with no "@" is refused, so "abc" fails.
    if (!a.contains(QLatin1Char('@')))
        return false;
    // Any whitespace, angle bracket or control character below 0x20 refuses the address, so "a
    // b@c" and "<a@c>" both fail.
    for (QChar c : a)
        if (c.isSpace() || c == QLatin1Char('<') || c == QLatin1Char('>') || c.unicode() < 0x20)
            return false;
    return true;
}

} // namespace

FriendDataWindow::FriendDataWindow(Forms &forms, Services &services, QWidget *parent) : QWidget(parent), m_forms(forms), m_services(services)
{
    setObjectName(QStringLiteral("Form10"));
    setWindowTitle(QStringLiteral("管理好友数据"));
    setFixedSize(px(6900), px(5700));
    Label1 = placeControl(new QLabel(QStringLiteral("注意：当你未使用好友数据保存时，你换另        一台电脑上网，好友库与本机不一致。"), this),
                          "Label1", twipsRect(240, 120, 6400, 600));
    Label1->setWordWrap(true);
    Option2 = placeControl(new QRadioButton(QStringLiteral("好友数据存入游戏站(点击选站名)"), this), "Option2",
                           twipsRect(240, 840, 4200, 330));
    Text5 = placeControl(new QLineEdit(this), "Text5", twipsRect(480, 1260, 2400, 330));
    Text5->setReadOnly(true);
    Command4 = placeControl(new QPushButton(QStringLiteral("存入游戏站"), this), "Command4", twipsRect(3000, 1230, 1500, 390));
    Command5 = placeControl(new QPushButton(QStringLiteral("从站点读出"), this), "Command5", twipsRect(4620, 1230, 1500, 390));
    Option1 = placeControl(new QRadioButton(QStringLiteral("好友数据保存到"), this), "Option1", twipsRect(240, 1860, 3000, 330));
    Check1 = placeControl(new QCheckBox(QStringLiteral("文件:"), this), "Check1", twipsRect(480, 2280, 900, 330));
    Text1 = placeControl(new QLineEdit(this), "Text1", twipsRect(1440, 2280, 4800, 330));
    Check2 = placeControl(new QCheckBox(QStringLiteral("邮箱:"), this), "Check2", twipsRect(480, 2730, 900, 330));
    Text2 = placeControl(new QLineEdit(this), "Text2", twipsRect(1440, 2730, 4800, 330));
    Check3 = placeControl(new QCheckBox(QStringLiteral("使用默认发件邮箱和端口号"), this), "Check3", twipsRect(480, 3180, 4000, 330));
    placeControl(new QLabel(QStringLiteral(" 收件邮箱SMTP服务器"), this), "Label2", twipsRect(480, 3630, 2000, 330));
    Text3 = placeControl(new QLineEdit(this), "Text3", twipsRect(2520, 3630, 2100, 330));
    placeControl(new QLabel(QStringLiteral("端口号"), this), "Label3", twipsRect(4740, 3630, 700, 330));
    Text4 = placeControl(new QLineEdit(QStringLiteral("25"), this), "Text4", twipsRect(5460, 3630, 780, 330));
    Command1 = placeControl(new QPushButton(QStringLiteral("保存数据"), this), "Command1", twipsRect(480, 4500, 1800, 420));
    Command2 = placeControl(new QPushButton(QStringLiteral("读入数据"), this), "Command2", twipsRect(2520, 4500, 1800, 420));
    Command3 = placeControl(new QPushButton(QStringLiteral("关闭"), this), "Command3", twipsRect(4560, 4500, 1800, 420));
    // Check3 starts ticked, so the default sending mailbox and port are used, and greyMailServer
    // below greys Text3 and Text4.
    Check3->setChecked(true);
    // The mail job runs on the services' libcurl multi driver and is owned by this window.
    m_mail = new MailJob(services.curlMulti(), this);

    // toggled fires both for the button that turns off and for the one that turns on; acting only
    // on "on" calls chooseGroup once per switch.
    connect(Option1, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            chooseGroup(true);
    });
    connect(Option2, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            chooseGroup(false);
    });
    // Lets eventFilter see Option2's double-click, which opens the station picker.
    Option2->installEventFilter(this);
    connect(Check3, &QCheckBox::toggled, this, &FriendDataWindow::greyMailServer);
    connect(Command1, &QPushButton::clicked, this, &FriendDataWindow::saveData);
    connect(Command2, &QPushButton::clicked, this, [this] {
        m_forms.importWindow()->openFrom(this);
        // This window stays disabled while the import window is open, and
        // ImportWindow::closeWindow enables it again.
        setEnabled(false);
    });
    connect(Command3, &QPushButton::clicked, this, &FriendDataWindow::closePressed);
    // Enter stores in the group that is chosen: the file and mail, or the station.
    WindowKeys::of(this).enter({Command1, Command4}).escape({Command3});
    connect(Command4, &QPushButton::clicked, this, [this] {
        // Text5's tag holds the address set by stationPicked, and it is empty until a station has
        // been picked. The hook lets the flow disable this window while it waits and enable it
        // afterwards.
        storeAtStation(m_services.dataChannel(), tagOf(Text5), {[this](bool on) { setEnabled(on); }});
    });
    connect(Command5, &QPushButton::clicked, this, [this] {
        // Command5's tag is emptied before the read and again after it, whatever the flow put
        // there.
        setTag(Command5, QString());
        readFromStation(m_services.dataChannel(), tagOf(Text5), {[this](bool on) { setEnabled(on); }});
        setTag(Command5, QString());
        // The user lists are refreshed after the read, so the friends that came back show up.
        if (m_forms.userLists())
            m_forms.userLists()->refresh();
    });
    // The outcome of every finished mail is shown as a box; the second argument is not used.
    connect(m_mail, &MailJob::finished, this, [](bool ok, const QString &) {
        msgOk(ok ? QStringLiteral("邮件发送成功.")
                 : QStringLiteral("发邮件失败，请查看发送SMTP服务器和端口号是否正确."));
    });
    greyMailServer();
    // The window opens with the station group chosen. The explicit chooseGroup call sets the
    // controls even if setChecked emits no toggle.
    Option2->setChecked(true);
    chooseGroup(false);
}

void FriendDataWindow::chooseGroup(bool fileAndMail)
{
    // Text3 and Text4 are not touched here: their state follows Check3 alone, through
    // greyMailServer.
    for (QWidget *w : std::initializer_list<QWidget *>{Check1, Check2, Check3, Command1, Command2})
        w->setEnabled(fileAndMail);
    setUsable(Text1, fileAndMail, kGreyed);
    setUsable(Text2, fileAndMail, kGreyed);
    setUsable(Text5, !fileAndMail, kGreyed);
    Command4->setEnabled(!fileAndMail);
    Command5->setEnabled(!fileAndMail);
}

void FriendDataWindow::greyMailServer()
{
    // A ticked Check3 greys the own SMTP server and port boxes, and an unticked one makes them
    // usable.
    setUsable(Text3, !Check3->isChecked(), kGreyed);
    setUsable(Text4, !Check3->isChecked(), kGreyed);
}

void FriendDataWindow::openForStation()
{
    Option2->setChecked(true);
    chooseGroup(false);
    // The main window's status stays disabled until closePressed enables it again.
    if (m_forms.mainWindowLoaded())
        m_forms.mainStatus().setEnabled(false);
    centreOnScreen(this);
    show();
    raise();
}

bool FriendDataWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A double-click on Option2 is consumed, by returning true, so it only opens the picker; every
    // other event goes on to the base filter.
    if (watched == Option2 && event->type() == QEvent::MouseButtonDblClick) {
        pickStation();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void FriendDataWindow::pickStation()
{
    // This window is hidden while the station window is open; stationPicked shows it again. The
    // "Form10" tag marks who asked, and the station window's choice buttons are turned off.
    hide();
    StationWindow *w = m_forms.stationWindow();
    w->setTag(QStringLiteral("Form10"));
    w->setChoiceButtonsEnabled(false);
    w->show();
    w->raise();
}

void FriendDataWindow::stationPicked(const QString &name, const QString &address)
{
    Text5->setText(name);
    setTag(Text5, address);
    show();
    raise();
}

void FriendDataWindow::saveData()
{
    // The own friends are read afresh on every press, and an empty list stops the save before any
    // file or mail.
    const QList<FriendFields> friends = ownFriends(m_services.session().identity.myAccount);
    if (friends.isEmpty()) {
        msgOk(QStringLiteral("没有好友数据可保存!"));
        return;
    }
    // The file and the mail carry this same text.
    const QString text = friendDataText(friends);
    if (Check1->isChecked()) {
        const QString name = trimBlanks(Text1->text());
        if (name.isEmpty()) {
            msgOk(QStringLiteral("没有输入文件名!"));
            return;
        }
        // Written whole or not at all: a failed write leaves the old file.
        // Unbuffered: with its own buffer QSaveFile's commit() misses a write
        // that failed on a full disk and puts an empty file in place.
        const QByteArray bytes = toGbk(text + QStringLiteral("\r\n"));
        // The name is taken relative to the install folder, and QDir::filePath keeps an absolute
        // name as it is.
        QSaveFile f(QDir(installFolder()).filePath(name));
        const bool written = f.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && f.write(bytes) == bytes.size()
            && f.commit();
        if (!written) {
            msgOk(QStringLiteral("文件名和路径错误"));
            return;
        }
        // The confirmation shows Text1's untrimmed text.
        msgOk(QStringLiteral("已保存到") + Text1->text());
    }
    // A failed file write has already returned, so with both boxes ticked a bad file name also
    // stops the mail.
    if (Check2->isChecked()) {
        const QString to = Text2->text().trimmed();
        if (!mailAddressUsable(to)) {
            msgOk(QStringLiteral("邮箱地址错误."));
            return;
        }
        // Only one mail runs at a time, and a second press while one is sending is refused.
        if (m_mail->running()) {
            msgOk(QStringLiteral("上一封邮件还在发送，请稍候再试!"));
            return;
        }
        // The first argument is true when the default sender is used. The port is Text4 as a
        // number, so text that is not a number gives 0.
        const bool own = !Check3->isChecked();
        m_mail->start(friendMailRequest(!own, to, Text3->text(), Text4->text().trimmed().toInt(), text));
    }
}

void FriendDataWindow::closePressed()
{
    // Clearing Text5 and its tag means the next station action needs a new pick. The SMTP server
    // and port boxes keep their text.
    hide();
    Text5->clear();
    setTag(Text5, QString());
    Text1->clear();
    Text2->clear();
    if (m_forms.mainWindowLoaded())
        m_forms.mainStatus().setEnabled(true);
}

void FriendDataWindow::closeEvent(QCloseEvent *e)
{
    e->ignore();
    // While the window is disabled, by a waiting station flow or an open import window, the
    // title-bar close does nothing.
    if (isEnabled())
        closePressed();
}

FriendDataWindow *Forms::friendDataWindow()
{
    // Built without a parent on the first request and reused afterwards.
    if (!m_friendDataWindow)
        m_friendDataWindow = new FriendDataWindow(*this, m_services);
    return m_friendDataWindow;
}

} // namespace qv::ui
