#pragma once
// The main window's status line, its enabled state and its log label, as
// every part of the client sees them. The main window attaches itself when
// it loads; before that (and after it is gone) the port keeps what it is
// told, and the window shows the kept text and state when it attaches.
//
// The busy mark: a long task (a transfer, a board job) writes status texts
// beginning with ">"; while the status line begins with ">", such a task
// runs.
#include <QString>

namespace qv {

// What the main window does for the port.
class MainStatusView {
public:
    virtual ~MainStatusView() = default;
    virtual QString statusText() const = 0;
    virtual void showStatusText(const QString &text) = 0;
    virtual bool windowEnabled() const = 0;
    virtual void setWindowEnabled(bool on) = 0;
    // The log label turns red: an event was logged that was not shown.
    virtual void showLogUnread() = 0;
};

class MainStatus {
public:
    // True for a status text that carries the busy mark.
    static bool isBusyText(const QString &text) { return text.startsWith(QLatin1Char('>')); }

    QString statusLine() const;
    void setStatusLine(const QString &text);
    // A long task runs: the status line carries the busy mark.
    bool busy() const { return isBusyText(statusLine()); }

    bool enabled() const;
    void setEnabled(bool on);

    // Shown on the log label of an attached window; nothing before.
    void markLogUnread();

    // The window shows the kept text and state from now on; detach()
    // keeps what it showed last.
    void attach(MainStatusView *view);
    void detach();
    bool attached() const { return m_view != nullptr; }

private:
    MainStatusView *m_view = nullptr;
    QString m_text;
    bool m_enabled = true;
};

} // namespace qv
