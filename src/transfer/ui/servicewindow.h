#pragma once
// Service mode in the transfer window Form12: 开始传送 with "服务方式传送"
// and 接收文件 run the service-mode transfer of the core; its status texts
// go to the main window's status line, 检测 asks it whether a run with the
// busy mark has stalled.
namespace qv::ui {

class Forms;
class MainWindow;

// Connects the service-mode transfer to Form12 and the main window. Runs at
// the main window's load, after the transfer window's own set-up.
void attachServiceMode(Forms &forms, MainWindow *form);

} // namespace qv::ui
