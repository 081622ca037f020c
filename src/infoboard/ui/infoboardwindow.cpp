/*
 * Builds the Form13 board window and connects its buttons to the page editor, the credit-unit list
 * and the board jobs. BoardJobs does the network work for publishing, reading a unit's page and
 * searching. It reports back only through the hooks set in the constructor, which show messages,
 * the connecting indicator, the page window or the matched records in the editor. The main
 * window's status stays disabled while the board or the page window is up, and closeBoard turns it
 * back on. Forms creates the window on first use, and installInfoBoardUi wires it to the user-list
 * menu and to peer page replies once the main form loads.
 */
#include "infoboard/ui/infoboardwindow.h"

#include "client/identity.h"
#include "client/mainstatus.h"
#include "account/datachannel.h"
#include "chat/engine.h"
#include "infoboard/page.h"
#include "platform/msgbox.h"
#include "platform/settings.h"
#include "platform/wait.h"
#include "presence/ui/userlists.h"
#include "client/connecting.h"
#include "client/session.h"
#include "client/services.h"
#include "shell/common.h"
#include "shell/mainwindow.h"
#include "shell/shellwindows.h"
#include "shell/forms.h"
#include "shell/keys.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

namespace qv::ui {
namespace {


const char *const kTypes[] = {"房产", "交友", "共享软件", "共享音乐", "共享资料", "物品转让", "食品", "礼品", "招聘"};
const char *const kAreas[] = {"北就市区", "杭州市区", "上海市区", "天津市区", "成都市区", "南京市区",
                              "宁波市区", "绍兴市区", "重庆市区", "广州市区", "苏州市区", "海口市区",
                              "温州市区", "宁波余姚", "余姚马渚", "余姚泗门", "余姚周巷"};
const char *const kKinds[] = {"供方", "需求", "供求双方"};

// Each reference list is editable and starts disabled, with the prompt "参考类型" set as its edit text
// after the items are added. setEditing enables the lists only once the user starts writing a
// page.
template <size_t N>
QComboBox *referenceList(QWidget *parent, const char *const (&items)[N])
{
    auto *c = new QComboBox(parent);
    c->setEditable(true);
    for (const char *i : items)
        c->addItem(QString::fromUtf8(i));
    c->setEditText(QStringLiteral("参考类型"));
    c->setEnabled(false);
    return c;
}

// Fills the shared page window and disables the main status before showing it, the same way the
// board itself keeps the main window locked.
void showPageWindow(Forms &forms, const QString &caption, const QString &text)
{
    InfoPageWindow *w = forms.infoPageWindow();
    w->setPage(caption, text);
    forms.mainStatus().setEnabled(false);
    w->show();
    w->raise();
}

} // namespace

InfoBoardWindow::InfoBoardWindow(Forms &forms, Services &services, QWidget *parent)
    : QWidget(parent), m_forms(forms), m_services(services), m_jobs(services.curlMulti(), services.session())
{
    setObjectName(QStringLiteral("Form13"));
    setWindowTitle(QStringLiteral("信 息 管 理"));
    setFixedSize(px(9000), px(7200));
    Text1 = placeControl(new QPlainTextEdit(this), "Text1", twipsRect(120, 120, 6600, 4200));
    Text1->setReadOnly(true);
    placeControl(new QLabel(QStringLiteral("已有类型"), this), "Label1", twipsRect(6900, 120, 1900, 280));
    Combo1 = placeControl(referenceList(this, kTypes), "Combo1", twipsRect(6900, 420, 1900, 330));
    placeControl(new QLabel(QStringLiteral("已有地区"), this), "Label2", twipsRect(6900, 900, 1900, 280));
    Combo2 = placeControl(referenceList(this, kAreas), "Combo2", twipsRect(6900, 1200, 1900, 330));
    placeControl(new QLabel(QStringLiteral("供求"), this), "Label3", twipsRect(6900, 1680, 1900, 280));
    Combo3 = placeControl(referenceList(this, kKinds), "Combo3", twipsRect(6900, 1980, 1900, 330));
    Command1 = placeControl(new QPushButton(QStringLiteral("编写本人信息"), this), "Command1", twipsRect(6900, 2520, 1900, 400));
    Command2 = placeControl(new QPushButton(QStringLiteral("发布本人信息"), this), "Command2", twipsRect(6900, 3000, 1900, 400));
    Command4 = placeControl(new QPushButton(QStringLiteral("发布信息"), this), "Command4", twipsRect(6900, 3480, 1900, 400));
    Command3 = placeControl(new QPushButton(QStringLiteral("关闭"), this), "Command3", twipsRect(6900, 3960, 1900, 400));
    Option1 = placeControl(new QRadioButton(QStringLiteral("查看有信誉单位发布的信息:"), this), "Option1",
                           twipsRect(120, 4560, 3000, 330));
    Combo4 = placeControl(new QComboBox(this), "Combo4", twipsRect(3240, 4540, 3000, 330));
    Combo4->setEnabled(false);
    Command5 = placeControl(new QPushButton(QStringLiteral("刷新"), this), "Command5", twipsRect(6360, 4520, 1000, 380));
    Option2 = placeControl(new QRadioButton(QStringLiteral("自定义搜索信息"), this), "Option2",
                           twipsRect(120, 5160, 3000, 330));
    Text2 = placeControl(new QLineEdit(QStringLiteral("<<多个关鍵字用空格隔开>>"), this), "Text2",
                         twipsRect(3240, 5140, 4120, 330));
    Text2->setEnabled(false);
    Command6 = placeControl(new QPushButton(QStringLiteral(" 开   始   查找信息"), this), "Command6",
                            twipsRect(2400, 5880, 4200, 480));

    // The two option buttons switch which input is live: Option1 enables the credit-unit list, and
    // Option2 enables the keyword box.
    connect(Option1, &QRadioButton::toggled, this, [this](bool on) {
        if (!on)
            return;
        Combo4->setEnabled(true);
        Text2->setEnabled(false);
    });
    connect(Option2, &QRadioButton::toggled, this, [this](bool on) {
        if (!on)
            return;
        Text2->setEnabled(true);
        Combo4->setEnabled(false);
    });
    connect(Command1, &QPushButton::clicked, this, &InfoBoardWindow::writePage);
    connect(Command2, &QPushButton::clicked, this, &InfoBoardWindow::savePage);
    connect(Command3, &QPushButton::clicked, this, &InfoBoardWindow::closeBoard);
    connect(Command4, &QPushButton::clicked, this, &InfoBoardWindow::publish);
    connect(Command5, &QPushButton::clicked, this, &InfoBoardWindow::refreshUnits);
    connect(Command6, &QPushButton::clicked, this, &InfoBoardWindow::search);
    WindowKeys::of(this).enterIn(Text2, Command6).escape({Command3});

    // These hooks are the only way BoardJobs reaches the UI. showMatch writes the matched records
    // into the same editor that holds the own page.
    BoardHooks h;
    h.message = [](const QString &t) { msgOk(t); };
    h.showConnecting = [this](bool on) { on ? m_services.ui().showConnecting() : m_services.ui().hideConnecting(); };
    h.setBoardEnabled = [this](bool on) { setEnabled(on); };
    h.showPage = [this](const QString &caption, const QString &text) { showPageWindow(m_forms, caption, text); };
    h.showMatch = [this](const QString &records) { Text1->setPlainText(records); };
    m_jobs.setHooks(h);
    m_jobs.setEngine(&services.chatEngine());
    // The unit list is filled from the names already known, so it can show entries before any
    // refresh.
    fillUnits();
    centreOnScreen(this);
}

void InfoBoardWindow::showEvent(QShowEvent *e)
{
    centreOnScreen(this);
    QWidget::showEvent(e);
}

void InfoBoardWindow::fillUnits()
{
    Combo4->clear();
    Combo4->addItems(creditUnitNames());
}

void InfoBoardWindow::open()
{
    Text1->clear();
    // In Qt, a checked button in an auto-exclusive group cannot be unchecked with
    // setChecked(false). Exclusivity is switched off for a moment so that both options can be
    // cleared.
    for (QRadioButton *o : {Option1, Option2}) {
        o->setAutoExclusive(false);
        o->setChecked(false);
        o->setAutoExclusive(true);
    }
    m_forms.mainStatus().setEnabled(false);
    show();
    raise();
}

void InfoBoardWindow::setEditing(bool on)
{
    Text1->setReadOnly(!on);
    for (QComboBox *c : {Combo1, Combo2, Combo3})
        c->setEnabled(on);
    Command3->setEnabled(true);
}

void InfoBoardWindow::writePage()
{
    Text1->clear();
    const QStringList lines = readTextFileLines(pageFilePath(m_services.session().identity.myAccount));
    Text1->setPlainText(joinLines(lines));
    const QString text = Text1->toPlainText();
    // An empty page, or the placeholder that pageForPeers writes, counts as no page. Both line
    // endings are compared. In that case the board hides and the help window is shown, and the
    // board reappears when help closes. The QPointer stops that callback from touching a deleted
    // board. Editing is switched on in either case.
    if (text.isEmpty() || text == QStringLiteral("没有信息!\n") || text == QStringLiteral("没有信息!\r\n")) {
        hide();
        TextWindow *help = m_forms.helpWindow();
        QPointer<InfoBoardWindow> self(this);
        help->onClosed = [self] {
            if (self)
                self->show();
        };
        help->show();
        help->raise();
    }
    setEditing(true);
}

void InfoBoardWindow::savePage()
{
    // The message box shows the text from the saved-page result, whether the save succeeded or
    // failed.
    msgOk(qv::savePage(Text1->toPlainText(), m_services.session().identity.myAccount).message);
}

void InfoBoardWindow::publish() { m_jobs.publish(m_services.session().identity.myAccount); }

void InfoBoardWindow::refreshUnits()
{
    DataChannel &dc = m_services.dataChannel();
    // A non-empty tag means the data channel is already busy with another transfer, so nothing is
    // started.
    if (!dc.tag().isEmpty()) {
        msgOk(QStringLiteral("数据线 WSCKGAT2 忙，请稍后再试！"));
        return;
    }
    dc.startCreditList();
    setEnabled(false);
    m_services.ui().showConnecting();
    // waitUntil polls until the channel's tag clears or boardFetchSeconds runs out. On a timeout
    // the transfer is abandoned. The board and indicator are restored and the list is refilled
    // either way, but Option1 is checked only after a fetch that finished. Checking it enables the
    // unit list through its toggled handler.
    const bool done = waitUntil([&dc] { return dc.tag().isEmpty(); }, settings().boardFetchSeconds);
    if (!done) {
        msgOk(QStringLiteral("取数据失败！"));
        dc.abandon();
    }
    setEnabled(true);
    m_services.ui().hideConnecting();
    fillUnits();
    if (done)
        Option1->setChecked(true);
}

void InfoBoardWindow::search()
{
    if (Option1->isChecked()) {
        // With no unit chosen the board stays: hiding it would leave the
        // main window disabled with nothing shown.
        if (!m_jobs.running()) {
            if (creditUnitOf(Combo4->currentText()).account.isEmpty()) {
                msgOk(QStringLiteral("请先刷新并选择一个信用单位！"));
                return;
            }
            hide();
        }
        m_jobs.readUnit(Combo4->currentText(), m_services.session().identity.myAccount);
        return;
    }
    if (!Option2->isChecked()) {
        msgOk(QStringLiteral("请您请一个项目！(信息单位或自定义搜索) "));
        return;
    }
    // Clears the page window's text before a search, so results from an earlier run are not left
    // in it.
    m_forms.infoPageWindow()->clearText();
    hide();
    m_jobs.search(Text2->text(), m_services.session().identity.myAccount);
}

void InfoBoardWindow::closeBoard()
{
    hide();
    m_forms.mainStatus().setEnabled(true);
    // The main window is shown only if it has been loaded, so closing the board never creates it.
    if (m_forms.mainWindowLoaded())
        m_forms.mainWindow()->show();
}

InfoBoardWindow *Forms::infoBoardWindow()
{
    // Created on first use with no parent, and kept for the rest of the session.
    if (!m_infoBoardWindow)
        m_infoBoardWindow = new InfoBoardWindow(*this, m_services);
    return m_infoBoardWindow;
}

void installInfoBoardUi(Forms &forms)
{
    // firstInstall makes repeated installs do nothing, so the menu action and the reply connection
    // are added only once.
    if (!forms.firstInstall("infoboard"))
        return;
    forms.onForm1Load([&forms](MainWindow *) {
        if (forms.userLists())
            forms.userLists()->actions().infoBoard = [&forms] { forms.infoBoardWindow()->open(); };
        ChatEngine *engine = &forms.services().chatEngine();
        QObject::connect(engine, &ChatEngine::infoPageReplied, engine,
                         [&forms](const QString &account, const QString &page, bool show) {
                             InfoPageWindow *w = forms.infoPageWindow();
                             w->setPage(QStringLiteral("帐号：") + account + QStringLiteral("用户的信息页"), page);
                             // With show false, used by the silent search, the page window is
                             // filled but stays hidden.
                             if (show) {
                                 w->show();
                                 w->raise();
                             }
                         });
    });
}

} // namespace qv::ui
