#include "account/session.h"
#include "friends/ui/friendsui.h"

#include "account/ui/stationwindow.h"
#include "chat/engine.h"
#include "chat/session.h"
#include "friends/friendstore.h"
#include "friends/requests.h"
#include "friends/ui/addfriendwindow.h"
#include "friends/ui/frienddatawindow.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "presence/ui/userlists.h"
#include "start/services.h"
#include "start/ui/mainwindow.h"
#include "start/ui/shellwindows.h"
#include "start/ui/windows.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

namespace qv::ui {

namespace {

void request(ClientServices &services, PeerRequest kind)
{
    if (!userLists())
        return;
    // The user is the grid's current row, read before anything moves.
    ChatPartner partner = userLists()->chosenPartner();
    // The friends' lists show the age in column 4: the relay address comes
    // from the friend's row.
    if (UserLists::tableOf(userLists()->list()) == QLatin1String("DATA_F"))
        partner.relay = friendRelay(services.session().identity.myAccount, partner.account);
    requestFromUser(services.chatEngine(), partner, kind);
}

} // namespace

void addFriendPressed(ClientServices &services) { request(services, PeerRequest::Profile); }
void infoPagePressed(ClientServices &services) { request(services, PeerRequest::InfoPage); }

void deleteFriendPressed(ClientServices &services)
{
    UserLists *lists = userLists();
    if (!lists)
        return;
    const QAbstractItemModel *m = lists->form()->GLIST1->model();
    const QString account = trimBlanks(lists->cell(2));
    if (!m || m->rowCount() == 0 || account.isEmpty()) {
        msgOk(QStringLiteral("没有好友!"));
        return;
    }
    deleteFriend(services.session().identity.myAccount, account);
    msgOk(QStringLiteral("操作完成！"));
    lists->refresh();
    lists->hideForm2();
}

void toggleFriendsPressed()
{
    UserLists *lists = userLists();
    if (!lists)
        return;
    QPushButton *b = lists->form2()->Command4;
    if (b->text() == QStringLiteral("上线好友")) {
        lists->chooseList(UserList::FriendsOnline);
        b->setText(QStringLiteral("所有好友"));
    } else {
        lists->chooseList(UserList::Friends);
        b->setText(QStringLiteral("上线好友"));
    }
    lists->hideForm2();
}

void installFriendsUi(ClientServices &services)
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    onForm1Load([&services](MainWindow *) {
        // The information page of a reply is shown in XINXI by the board's window.
        ChatEngine *engine = &services.chatEngine();
        QObject::connect(engine, &ChatEngine::profileReplied, engine,
                         [](const wire::ProfileReply &reply) { form4_1()->showProfile(reply); });
        xinxi()->onClosed = [] {
            if (form1Loaded())
                form1()->setEnabled(true);
        };
        form6()->pickedForFriendData = [](const QString &name, const QString &address) {
            form10()->stationPicked(name, address);
        };
        if (!userLists())
            return;
        UserListActions &a = userLists()->actions();
        a.addFriend = [&services] { addFriendPressed(services); };
        a.infoPage = [&services] { infoPagePressed(services); };
        a.deleteFriend = [&services] { deleteFriendPressed(services); };
        a.toggleFriends = toggleFriendsPressed;
        a.storeData = [] { form10()->openForStation(); };
    });
}

} // namespace qv::ui
