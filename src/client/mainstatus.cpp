/*
 * Keeps the status text and enabled state itself while no view is attached, and defers to the view
 * while one is. Reads come from the view, and writes go to both, so attach() can show the kept
 * values and detach() copies the view's last values back.
 */
#include "client/mainstatus.h"

namespace qv {

QString MainStatus::statusLine() const { return m_view ? m_view->statusText() : m_text; }

void MainStatus::setStatusLine(const QString &text)
{
    m_text = text;
    if (m_view)
        m_view->showStatusText(text);
}

bool MainStatus::enabled() const { return m_view ? m_view->windowEnabled() : m_enabled; }

void MainStatus::setEnabled(bool on)
{
    m_enabled = on;
    if (m_view)
        m_view->setWindowEnabled(on);
}

void MainStatus::markLogUnread()
{
    if (m_view)
        m_view->showLogUnread();
}

void MainStatus::attach(MainStatusView *view)
{
    m_view = view;
    if (!m_view)
        return;
    m_view->showStatusText(m_text);
    m_view->setWindowEnabled(m_enabled);
}

void MainStatus::detach()
{
    if (!m_view)
        return;
    m_text = m_view->statusText();
    m_enabled = m_view->windowEnabled();
    m_view = nullptr;
}

} // namespace qv
