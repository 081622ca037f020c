/*
 * Wires the friends' actions of Form2 and the reply windows once the main window loads. request
 * takes the partner chosen in the user lists and asks the chat engine for a profile or an
 * information page. A profile reply arrives through profileReplied and fills Form4_1. Deleting and
 * toggling act on the user lists and then hide Form2. installFriendsUi takes effect only once for
 * each Forms, through firstInstall.
 */
#include "client/session.h"
#include "friends/ui/friendsui.h"

#include "account/ui/stationwindow.h"
#include "chat/engine.h"
#include "client/identity.h"
#include "friends/friendstore.h"
#include "friends/requests.h"
#include "friends/ui/addfriendwindow.h"
#include "friends/ui/frienddatawindow.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "presence/ui/userlists.h"
#include "client/services.h"
#include "shell/mainwindow.h"
#include "shell/shellwindows.h"
#include "shell/forms.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

namespace qv::ui {

namespace {

// Without the user lists there is no chosen partner, so nothing is requested.
void request(Forms &forms, PeerRequest kind)
{
    Services &services = forms.services();
    if (!forms.userLists())
        return;
    // The user is the grid's current row, read before anything moves.
    ChatPartner partner = forms.userLists()->chosenPartner();
    // The friends' lists show the age in column 4: the relay address comes
    // from the friend's row.
    if (UserLists::tableOf(forms.userLists()->list()) == QLatin1String("DATA_F"))
        partner.relay = friendRelay(services.session().identity.myAccount, partner.account);
    requestFromUser(services.chatEngine(), partner, kind);
}

} // namespace

void addFriendPressed(Forms &forms) { request(forms, PeerRequest::Profile); }
void infoPagePressed(Forms &forms) { request(forms, PeerRequest::InfoPage); }

void deleteFriendPressed(Forms &forms)
{
    UserLists *lists = forms.userLists();
    if (!lists)
        return;
    // The friend's account is read from column 2 of the current row.
    const QString account = trimBlanks(lists->cell(2));
    // An empty grid, or a blank account in the row, stops the delete with a box.
    if (lists->form()->gridRowCount() == 0 || account.isEmpty()) {
        msgOk(QStringLiteral("没有好友!"));
        return;
    }
    deleteFriend(forms.services().session().identity.myAccount, account);
    msgOk(QStringLiteral("操作完成！"));
    lists->refresh();
    lists->hideForm2();
}

void toggleFriendsPressed(Forms &forms)
{
    UserLists *lists = forms.userLists();
    if (!lists)
        return;
    // flipFriendsToggle gives the new state: true shows the online friends, false shows all
    // friends.
    lists->chooseList(lists->form2()->flipFriendsToggle() ? UserList::FriendsOnline : UserList::Friends);
    lists->hideForm2();
}

void installFriendsUi(Forms &forms)
{
    // A second call for the same Forms does nothing, so the connections and hooks are not set
    // twice.
    if (!forms.firstInstall("friends"))
        return;
    // Runs when Form1 loads. Forms is captured by reference, so it must outlive the engine
    // connection and the hooks set here.
    forms.onForm1Load([&forms](MainWindow *) {
        // The information page of a reply is shown in XINXI by the board's window.
        ChatEngine *engine = &forms.services().chatEngine();
        QObject::connect(engine, &ChatEngine::profileReplied, engine,
                         [&forms](const wire::ProfileReply &reply) { forms.addFriendWindow()->showProfile(reply); });
        // Closing XINXI re-enables the main window's status, once the main window has been loaded.
        forms.infoPageWindow()->onClosed = [&forms] {
            if (forms.mainWindowLoaded())
                forms.mainStatus().setEnabled(true);
        };
        forms.stationWindow()->pickedForFriendData = [&forms](const QString &name, const QString &address) {
            forms.friendDataWindow()->stationPicked(name, address);
        };
        // Without the user lists the reply hooks above are still set, but Form2's actions are not.
        if (!forms.userLists())
            return;
        UserListActions &a = forms.userLists()->actions();
        a.addFriend = [&forms] { addFriendPressed(forms); };
        a.infoPage = [&forms] { infoPagePressed(forms); };
        a.deleteFriend = [&forms] { deleteFriendPressed(forms); };
        a.toggleFriends = [&forms] { toggleFriendsPressed(forms); };
        // 存个人数据 opens Form10 with its station group chosen.
        a.storeData = [&forms] { forms.friendDataWindow()->openForStation(); };
    });
}

} // namespace qv::ui
