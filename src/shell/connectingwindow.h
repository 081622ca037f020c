#pragma once
// Form3: the connecting window with its moving bar. Shown before every
// network wait (through the ClientUi's showConnecting()) and hidden on every
// way out of it.
#include <QWidget>

class QLabel;
class QLineEdit;
class QFrame;
class QTimer;

namespace qv::ui {

class ConnectingWindow : public QWidget {
    Q_OBJECT
public:
    explicit ConnectingWindow(QWidget *parent = nullptr);

    static constexpr int kDesignWidthTwips = 4680;
    static constexpr int kTickTwips = 60;
    static constexpr int kWrapTwips = 2890;
    static constexpr int kTickMs = 90;

    // Bar width 0, timer 90 ms, shown on top.
    void showWindow();
    // Timer stopped, hidden and cleared.
    void hideWindow();
    // One timer tick: the bar widens by 60 twips and starts again at 0 once
    // it is wider than 2890 twips.
    void tick();
    int barWidthTwips() const { return m_barTwips; }

    QLabel *Label1;
    QLineEdit *Text1;     // the bar's track (disabled)
    QFrame *Picture1;     // the bar
    QTimer *Timer1;

private:
    void setBar(int twips);
    int m_barTwips = 0;
};

} // namespace qv::ui
