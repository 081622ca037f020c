/*
 * Builds the station window: an upper grid of stations read from the data database, a lower grid
 * of the current station's users, and the 登入, 取消 and 刷新 buttons. What choosing a station does
 * depends on the window's tag. With "Form10" the station goes to the pickedForFriendData callback,
 * and with "Alongin" chosenForLogin is emitted for the log-in. With any other tag, switchStation
 * is called with the address. The window acts on other forms only through signals such as
 * mainWindowFreed, stationUsersWanted and loginCancelled.
 */
#include "account/ui/stationwindow.h"

#include "account/datachannel.h"
#include "account/stations.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "client/services.h"
#include "shell/common.h"
#include "shell/keys.h"
#include "store/db.h"
#include "store/gridmodel.h"
#include "store/gridsql.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>

namespace qv::ui {

namespace {
QTableView *grid(QWidget *parent, const char *name, GridModel **model, const char *modelName)
{
    auto *v = new QTableView(parent);
    v->setObjectName(QString::fromLatin1(name));
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->verticalHeader()->hide();
    *model = new GridModel(parent);
    (*model)->setObjectName(QString::fromLatin1(modelName));
    v->setModel(*model);
    return v;
}

void load(GridModel *model, const char *sql)
{
    model->setSource(dataDb, QString::fromLatin1(sql));
}

QPushButton *button(QWidget *parent, const char *name, const QString &caption, const QRect &geometry)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    return b;
}
} // namespace

StationWindow::StationWindow(Services &services, QWidget *parent) : QWidget(parent), m_services(services)
{
    setObjectName(QStringLiteral("Form6"));
    setWindowTitle(QStringLiteral("游戏站名窗"));
    // No close box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(px(7200), px(6000));

    GLIST1 = grid(this, "GLIST1", &Data1, "Data1");
    GLIST1->setGeometry(twipsRect(120, 120, 6960, 2880));
    Label1 = new QLabel(QStringLiteral("当前站人员"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(twipsRect(120, 3120, 2000, 300));
    GLIST2 = grid(this, "GLIST2", &Data2, "Data2");
    GLIST2->setGeometry(twipsRect(120, 3480, 6960, 1680));
    Command1 = button(this, "Command1", QStringLiteral("登入"), twipsRect(600, 5340, 1500, 420));
    Command2 = button(this, "Command2", QStringLiteral("取消"), twipsRect(2850, 5340, 1500, 420));
    Command3 = button(this, "Command3", QStringLiteral("刷新"), twipsRect(5100, 5340, 1500, 420));

    connect(GLIST1, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &i) { choose(i.row()); });
    // A double click on the heading row takes the first station.
    connect(GLIST1->horizontalHeader(), &QHeaderView::sectionDoubleClicked, this, [this] { choose(0); });
    GLIST2->horizontalHeader()->setStretchLastSection(true);
    connect(Command1, &QPushButton::clicked, this, &StationWindow::loginPressed);
    connect(Command2, &QPushButton::clicked, this, &StationWindow::cancelPressed);
    connect(Command3, &QPushButton::clicked, this, &StationWindow::refreshPressed);
    // Enter on a chosen station does what its double click does.
    WindowKeys::of(this).rowEnter(GLIST1, [this](int row) { choose(row); }).escape({Command2});

    centreOnScreen(this);
    // Loads the station list here so the grid is filled before the first showing.
    refreshList();
}

QString StationWindow::tag() const { return tagOf(this); }
void StationWindow::setTag(const QString &t) { ui::setTag(this, t); }

void StationWindow::refreshList()
{
    load(Data1, kGridStations);
    // choose reads the name from column 1 and the address from column 4 (IP), so the query must
    // keep that column order.
    const char *headers[] = {"在线人数", "网吧名", "地址", "帐号", "IP"};
    const int widths[] = {1000, 1500, 1800, 800, 1350};
    for (int c = 0; c < 5; ++c) {
        Data1->setHeaderData(c, Qt::Horizontal, QString::fromUtf8(headers[c]));
        // Widths are given in twips and converted by px, like the window's geometry.
        GLIST1->setColumnWidth(c, px(widths[c]));
    }
}

void StationWindow::refreshUsers()
{
    load(Data2, kGridStationUsers);
    // Headings instead of the table's column names; the relay column takes
    // the rest of the width.
    const char *headers[] = {"地址", "称号", "帐号", "上机时间", "中转地址"};
    const int widths[] = {1500, 1400, 800, 1200};
    for (int c = 0; c < 5; ++c)
        Data2->setHeaderData(c, Qt::Horizontal, QString::fromUtf8(headers[c]));
    for (int c = 0; c < 4; ++c)
        GLIST2->setColumnWidth(c, px(widths[c]));
}

void StationWindow::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // The activation: the station's users, and the reports' timer tag.
    refreshUsers();
    emit activated();
}

bool StationWindow::event(QEvent *e)
{
    // Every activation reloads the users, not only the first showing.
    if (e->type() == QEvent::WindowActivate) {
        refreshUsers();
        emit activated();
    }
    return QWidget::event(e);
}

void StationWindow::choose(int row)
{
    // readRow is used only for the checks; a negative row, such as -1 from 登入 with nothing
    // selected, is checked and then used as row 0.
    const int readRow = row < 0 ? 0 : row;
    if (Data1->rowCount() == 0 || Data1->lastError().isValid()
        || Data1->index(readRow, 4).data().toString().trimmed().isEmpty()) {
        // Nothing to choose (an empty list, a failed read, a row without
        // an address): the error of the choosing steps.
        emit nothingToChoose();
        show();
        msgOk(QStringLiteral("取数据错误！"));
        return;
    }
    if (row < 0)
        row = 0;
    GLIST1->selectRow(row);
    const QString name = Data1->index(row, 1).data().toString();
    const QString address = Data1->index(row, 4).data().toString();
    const QString mode = tag();
    // Form10 mode: the window closes, both buttons are enabled again, and the callback, when set,
    // gets the untrimmed name and address.
    if (mode == QLatin1String("Form10")) {
        hideAndClear();
        Command1->setEnabled(true);
        Command2->setEnabled(true);
        if (pickedForFriendData)
            pickedForFriendData(name, address);
        return;
    }
    if (mode == QLatin1String("Alongin")) {
        hide();
        emit stationUsersWanted();
        // The tag is cleared before chosenForLogin, so a later choice does not take the log-in
        // path unless the tag is set again.
        setTag(QString());
        emit chosenForLogin(address);
        return;
    }
    // Any other tag switches to the station; only a Connected result is reported, with blanks
    // trimmed from the address.
    if (switchStation(m_services, address) == SwitchResult::Connected)
        emit switchedTo(trimBlanks(address));
}

void StationWindow::loginPressed()
{
    if (tag() == QLatin1String("Alongin")) {
        const QModelIndex i = GLIST1->currentIndex();
        choose(i.isValid() ? i.row() : -1);
        return;
    }
    // Outside log-in mode, 登入 does not switch stations; it only hides the window and frees the
    // main window.
    hide();
    emit mainWindowFreed();
    emit stationUsersWanted();
}

void StationWindow::cancelPressed()
{
    const bool loggingIn = tag() == QLatin1String("Alongin");
    // The tag becomes CAL before the signals are emitted, so a listener that reads the tag sees
    // CAL rather than Alongin.
    if (loggingIn)
        setTag(QStringLiteral("CAL"));
    emit mainWindowFreed();
    hideAndClear();
    // loginCancelled comes last, after the window is hidden.
    if (loggingIn)
        emit loginCancelled();
}

void StationWindow::refreshPressed()
{
    setEnabled(false);
    // The grid is reloaded even when the refresh failed, showing what the database holds, and the
    // window stays disabled until the message is dismissed.
    const bool done = refreshStationList(m_services.dataChannel());
    refreshList();
    if (!done)
        msgOk(QStringLiteral("数据线路忙，请重试！"));
    setEnabled(true);
}

void StationWindow::hideAndClear()
{
    hide();
    GLIST1->clearSelection();
}

void StationWindow::closeEvent(QCloseEvent *e)
{
    // The unload: the log-in window comes back, the main window is enabled.
    e->accept();
    // Unlike 取消, closing leaves the tag as it is.
    emit closedByUser();
    emit mainWindowFreed();
    hideAndClear();
}

void StationWindow::setChoiceButtonsEnabled(bool on)
{
    Command1->setEnabled(on);
    Command2->setEnabled(on);
}

} // namespace qv::ui
