#pragma once
// Form10 "管理好友数据": carries the own friends list to another machine,
// as a friend-data text in a file or a mail (the file-and-mail group), or
// stored at a game station with the own information page (the station
// group). 读入数据 opens the import window Form11.
#include <QWidget>

namespace qv {
class Services;
}

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qv {
class MailJob;
}

namespace qv::ui {

class Forms;

class FriendDataWindow : public QWidget {
    Q_OBJECT
public:
    // Mails through the services' libcurl driver, stores at stations on
    // their data channel.
    FriendDataWindow(Forms &forms, Services &services, QWidget *parent = nullptr);

    // 存个人数据 of the action window: the station group chosen, the main
    // window disabled.
    void openForStation();
    // The station window's pick: name into Text5, address into its tag.
    void stationPicked(const QString &name, const QString &address);
    // Enables the controls of one group and disables the other's.
    void chooseGroup(bool fileAndMail);
    MailJob *mailJob() const { return m_mail; }

    QLabel *Label1;          // the banner
    QRadioButton *Option2;   // 好友数据存入游戏站(点击选站名)
    QLineEdit *Text5;        // the station's name; tag: its address
    QPushButton *Command4;   // 存入游戏站
    QPushButton *Command5;   // 从站点读出
    QRadioButton *Option1;   // 好友数据保存到
    QCheckBox *Check1;       // 文件:
    QLineEdit *Text1;
    QCheckBox *Check2;       // 邮箱:
    QLineEdit *Text2;
    QCheckBox *Check3;       // 使用默认发件邮箱和端口号
    QLineEdit *Text3;        // own SMTP server
    QLineEdit *Text4;        // its port
    QPushButton *Command1;   // 保存数据
    QPushButton *Command2;   // 读入数据
    QPushButton *Command3;   // 关闭

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void saveData();
    void pickStation();
    void greyMailServer();
    void closePressed();

    Forms &m_forms;

    Services &m_services;
    MailJob *m_mail;
};


} // namespace qv::ui
