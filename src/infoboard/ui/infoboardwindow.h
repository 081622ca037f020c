#pragma once
// Form13 "信息管理" (title "信 息 管 理"): the own information page's editor
// with the reference lists, saving and publishing the page, refreshing the
// credit units, reading one credit unit's page and the keyword search.
// Opened from the user-list pop-up's 信息管理; the main window stays
// disabled while it is shown.
#include "infoboard/boardjob.h"

#include <QWidget>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace qv {
class Services;
}

namespace qv::ui {

class Forms;

class InfoBoardWindow : public QWidget {
    Q_OBJECT
public:
    // Board jobs on the services' libcurl driver and engine, lists on their
    // data channel.
    InfoBoardWindow(Forms &forms, Services &services, QWidget *parent = nullptr);

    // 信息管理: editor cleared, both options cleared, main window disabled.
    void open();
    BoardJobs &jobs() { return m_jobs; }

    QPlainTextEdit *Text1;    // the page editor
    QComboBox *Combo1;        // types (已有类型)
    QComboBox *Combo2;        // areas (已有地区)
    QComboBox *Combo3;        // kinds
    QRadioButton *Option1;    // 查看有信誉单位发布的信息:
    QComboBox *Combo4;        // credit units (XINYONG.NAME)
    QRadioButton *Option2;    // 自定义搜索信息
    QLineEdit *Text2;         // keywords
    QPushButton *Command1;    // 编写本人信息
    QPushButton *Command2;    // 发布本人信息
    QPushButton *Command3;    // 关闭
    QPushButton *Command4;    // 发布信息
    QPushButton *Command5;    // 刷新
    QPushButton *Command6;    // 开始查找信息

protected:
    void showEvent(QShowEvent *e) override;

private:
    void writePage();
    void savePage();
    void publish();
    void refreshUnits();
    void search();
    void closeBoard();
    void setEditing(bool on);
    void fillUnits();

    Forms &m_forms;
    Services &m_services;
    BoardJobs m_jobs;
};

// Hooks the board into the main window's pop-up menu and, when no other part
// did, shows info-page replies in XINXI.
void installInfoBoardUi(Forms &forms);

} // namespace qv::ui
