#pragma once
// The network check window (网络检测): the check's lines as they come, each
// with its result and what to do; 重新检测 runs it again, 复制报告 puts the
// whole report on the clipboard. The check runs on the event loop, so the
// window and the chat stay usable while it runs.
#include "netcheck/check.h"

#include <QWidget>
#include <functional>

class QLabel;
class QListWidget;
class QPushButton;

namespace qv {
class ChatEngine;
}

namespace qv::netcheck {

class NetCheckWindow : public QWidget {
    Q_OBJECT
public:
    // targets: asked afresh at every run (the scanner's figures change).
    explicit NetCheckWindow(std::function<Targets()> targets, QWidget *parent = nullptr);

    void run();
    NetCheck &check() { return *m_check; }

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    void showLine(int line);

    std::function<Targets()> m_targets;
    NetCheck *m_check;
    QListWidget *m_lines;
    QLabel *m_state;
    QPushButton *m_again, *m_copy, *m_close;
};

// Shows the network check window of the client of `engine` (made on first
// use) and starts a check.
void openNetCheckWindow(ChatEngine &engine, QWidget *parent = nullptr);

} // namespace qv::netcheck
