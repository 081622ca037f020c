/*
 * Shows a NetCheck's lines in a list, one row per line, and rewrites a row's text and colour
 * whenever the check reports that line changed. Each run asks the targets function afresh and
 * disables 重新检测 until the check finishes, while 复制报告 copies the check's report. openNetCheckWindow
 * keeps one window, deletes it when its engine is destroyed, and starts a check on opening unless
 * one is running.
 */
#include "netcheck/ui/netcheckwindow.h"

#include "chat/engine.h"
#include "netcheck/targets.h"
#include "presence/scanner.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv::netcheck {

namespace {

// The object name lets the button be found by name, as the window and its list can be.
QPushButton *button(const QString &text, const char *name, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

// Grey stands for every outcome not listed here.
QColor colourOf(Outcome o)
{
    switch (o) {
    case Outcome::Passed: return QColor(0x00, 0x60, 0x00);
    case Outcome::Failed: return QColor(0xc0, 0x00, 0x00);
    case Outcome::Note: return QColor(0x00, 0x00, 0x80);
    default: return QColor(0x60, 0x60, 0x60);
    }
}

// The client's scanner: a child of one of the windows (the background
// window holds it); null when the client has none.
const Scanner *findScanner()
{
    // The first scanner found among the top-level widgets, in the order Qt lists them, is taken.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *s = w->findChild<Scanner *>())
            return s;
    return nullptr;
}

} // namespace

// The check is made as a child of the window, so it is deleted with it; building the window does
// not start a run.
NetCheckWindow::NetCheckWindow(std::function<Targets()> targets, QWidget *parent)
    : QWidget(parent, Qt::Window), m_targets(std::move(targets)), m_check(new NetCheck(this))
{
    setObjectName(QStringLiteral("netcheck"));
    setWindowTitle(QStringLiteral("网络检测"));
    resize(720, 330);
    m_lines = new QListWidget(this);
    m_lines->setObjectName(QStringLiteral("lines"));
    m_lines->setWordWrap(true);
    m_lines->setTextElideMode(Qt::ElideNone);
    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("state"));
    m_again = button(QStringLiteral("重新检测"), "again", this);
    m_copy = button(QStringLiteral("复制报告"), "copy", this);
    m_close = button(QStringLiteral("关闭"), "close", this);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_state, 1);
    buttons->addWidget(m_again);
    buttons->addWidget(m_copy);
    buttons->addWidget(m_close);
    auto *all = new QVBoxLayout(this);
    all->addWidget(m_lines, 1);
    all->addLayout(buttons);
    setTabOrder(m_lines, m_again);
    setTabOrder(m_again, m_copy);
    setTabOrder(m_copy, m_close);

    // Rows are made in the order of lines(), so row i shows line i; showLine relies on this and on
    // the line count not growing later.
    for (const CheckLine &l : m_check->lines())
        new QListWidgetItem(l.text(), m_lines);
    connect(m_check, &NetCheck::lineChanged, this, &NetCheckWindow::showLine);
    connect(m_check, &NetCheck::finished, this, [this] {
        m_state->setText(QStringLiteral("检测完了。"));
        m_again->setEnabled(true);
    });
    connect(m_again, &QPushButton::clicked, this, &NetCheckWindow::run);
    connect(m_copy, &QPushButton::clicked, this, [this] {
        QApplication::clipboard()->setText(m_check->report());
        m_state->setText(QStringLiteral("报告已复制，可以粘贴给网吧管理员。"));
    });
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
}

void NetCheckWindow::run()
{
    // Disabling 重新检测 keeps a second run from starting on top of one; the finished handler enables
    // it again.
    m_again->setEnabled(false);
    m_state->setText(QStringLiteral("正在检测……"));
    m_check->start(m_targets());
}

void NetCheckWindow::showLine(int line)
{
    // line indexes lines() and the list rows alike.
    const CheckLine &l = m_check->lines().at(line);
    QListWidgetItem *item = m_lines->item(line);
    item->setText(l.text());
    item->setForeground(colourOf(l.outcome));
}

void NetCheckWindow::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // Enter on a button that has the focus presses it, as in the other windows.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // A disabled button, such as 重新检测 during a run, does not take Enter, which then goes to
        // the base handler.
        if (auto *b = qobject_cast<QPushButton *>(focusWidget()); b && b->isEnabled()) {
            b->click();
            return;
        }
    }
    QWidget::keyPressEvent(e);
}

void openNetCheckWindow(ChatEngine &engine, QWidget *parent)
{
    // One window per client, made on first use and kept.
    static QPointer<NetCheckWindow> window;
    // The static QPointer becomes null once the window is deleted, so the next call builds a new
    // one; parent is used only at that point.
    if (!window) {
        QPointer<ChatEngine> e(&engine);
        // The engine is held by QPointer: once it is gone, a run gets empty Targets instead of
        // touching it.
        window = new NetCheckWindow([e] {
            return e ? targetsFor(e->identity(), findScanner()) : Targets();
        }, parent);
        QObject::connect(&engine, &QObject::destroyed, window, &QObject::deleteLater);
    }
    window->show();
    window->raise();
    window->activateWindow();
    // Reopening during a run only raises the window; otherwise a new check starts.
    if (!window->check().running())
        window->run();
}

} // namespace qv::netcheck
