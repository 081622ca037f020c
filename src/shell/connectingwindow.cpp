/*
 * Builds the frameless connecting window and animates its bar. A 90 ms timer widens a filled frame
 * across a disabled line edit and wraps it back to zero. showWindow resets the bar and starts the
 * timer, and hideWindow stops it. setBar is the one place where the width and visibility change.
 */
#include "shell/connectingwindow.h"

#include "shell/common.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace qv::ui {

ConnectingWindow::ConnectingWindow(QWidget *parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("Form3"));
    // The height is 60 pixels; the width is 4680 twips, that is 312 pixels.
    setFixedSize(px(kDesignWidthTwips), 60);
    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("Line1"));
    frame->setFrameShape(QFrame::Box);
    frame->setGeometry(0, 0, width(), height());

    Label1 = new QLabel(QStringLiteral("正在连接中，请等待........"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
    Label1->setGeometry(twipsRect(240, 60, 4200, 300));

    Text1 = new QLineEdit(this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setEnabled(false);
    Text1->setGeometry(twipsRect(240, 420, 2960, 300));

    Picture1 = new QFrame(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setAutoFillBackground(true);
    Picture1->setStyleSheet(QStringLiteral("background-color: rgb(0, 0, 128);"));
    // The bar starts at zero width at the track's left edge.
    Picture1->setGeometry(twipsRect(240, 420, 0, 300));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connect(Timer1, &QTimer::timeout, this, &ConnectingWindow::tick);
}

void ConnectingWindow::setBar(int twips)
{
    m_barTwips = twips;
    Picture1->setGeometry(twipsRect(240, 420, twips, 300));
    // A zero width hides the frame altogether.
    Picture1->setVisible(twips > 0);
}

void ConnectingWindow::showWindow()
{
    setBar(0);
    Timer1->start(kTickMs);
    show();
    raise();
    setFixedWidth(px(kDesignWidthTwips));
    centreOnScreen(this);
}

void ConnectingWindow::hideWindow()
{
    Timer1->stop();
    hide();
    setBar(0);
}

void ConnectingWindow::tick()
{
    // The widths run 0, 60, …, 2880. From 2880 the next step gives 2940, which is over 2890, so it
    // returns to 0.
    int w = m_barTwips + kTickTwips;
    if (w > kWrapTwips)
        w = 0;
    setBar(w);
}

} // namespace qv::ui
