#pragma once
// The friends' windows and actions: Form2's 加为好友, 对方信息页, 删除好友,
// 上线好友 / 所有好友 and 存个人数据; the reply windows Form4_1 and XINXI;
// the friend-data windows Form10 and Form11.
namespace qv::ui {

class Forms;

void installFriendsUi(Forms &forms);

// Form2's actions (public for the tests).
void addFriendPressed(Forms &forms);
void infoPagePressed(Forms &forms);
void deleteFriendPressed(Forms &forms);
void toggleFriendsPressed(Forms &forms);

} // namespace qv::ui
