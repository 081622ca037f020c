#pragma once
// A main window for the status-line port (client/mainstatus.h) without
// widgets: it holds the status text and the enabled state, records every
// text shown and every enable or disable, and counts the log-unread marks.
// Attached for its lifetime.
#include "client/mainstatus.h"

#include <QList>
#include <QStringList>
#include <functional>

namespace qvtest {

struct StatusView : qv::MainStatusView {
    explicit StatusView(qv::MainStatus &port) : m_port(port)
    {
        m_port.attach(this);
        texts.clear();
        enables.clear();
    }
    ~StatusView() override { m_port.detach(); }
    StatusView(const StatusView &) = delete;
    StatusView &operator=(const StatusView &) = delete;

    QString text;           // the status line
    QStringList texts;      // every text shown, in order
    bool enabled = true;    // the window
    QList<bool> enables;    // every enable (true) or disable (false), in order
    int logUnread = 0;      // log-unread marks
    // Runs after each text is shown (a test acting at a given status).
    std::function<void(const QString &)> onText;

    QString statusText() const override { return text; }
    void showStatusText(const QString &t) override
    {
        text = t;
        texts << t;
        if (onText)
            onText(t);
    }
    bool windowEnabled() const override { return enabled; }
    void setWindowEnabled(bool on) override
    {
        enabled = on;
        enables << on;
    }
    void showLogUnread() override { ++logUnread; }

private:
    qv::MainStatus &m_port;
};

} // namespace qvtest
