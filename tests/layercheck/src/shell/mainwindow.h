#pragma once
// Planted: a window leaves a control public (allowed) ...
#include <QWidget>

class QPushButton;

class MainWindow : public QWidget {
public:
    QPushButton *Command2;   // 退出
};
