#pragma once
// The timer of the system's windows, with the old timer control's rules:
//   - interval 0 means STOPPED (in Qt an interval of 0 would fire whenever the
//     event loop is idle);
//   - enabled defaults to true, interval to 0: setting an interval > 0 on an
//     enabled timer starts it; setInterval restarts the count;
//   - setEnabled(false) stops it, setEnabled(true) starts it again when the
//     interval is > 0 (no restart when it was already running);
//   - it fires on the GUI thread, from the event loop.
//
// Re-entry: the old control fired again while its handler let events run
// (a nested wait or a modal box), and so does QvTimer by default: a timer of
// 10 ms whose handler waits 300 s runs its handler nested inside that wait
// every 10 ms. Handlers that must not nest either stop the timer first (as the
// system's handlers do), test isRunningHandler(), or the owner calls
// setReentrant(false): then a firing that falls while the handler is running
// is skipped (not queued up). Firings are never piled up: while one is
// waiting to be delivered, further ones are merged into it.
#include <QObject>
#include <QString>

class QTimer;

namespace qv {

class QvTimer : public QObject {
    Q_OBJECT
public:
    explicit QvTimer(QObject *parent = nullptr);
    ~QvTimer() override;

    int interval() const { return m_interval; }
    // ms; 0 (or less) stops the timer.
    void setInterval(int ms);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    // Shorthands: start(ms) = setInterval(ms) + setEnabled(true); stop() =
    // setEnabled(false).
    void start(int ms);
    void stop() { setEnabled(false); }
    // Enabled with an interval > 0.
    bool isActive() const;

    QString tag() const { return m_tag; }
    void setTag(const QString &tag) { m_tag = tag; }

    bool isReentrant() const { return m_reentrant; }
    void setReentrant(bool reentrant) { m_reentrant = reentrant; }
    // True while a timeout() handler of this timer is running.
    bool isRunningHandler() const { return m_depth > 0; }
    int handlerDepth() const { return m_depth; }

signals:
    void timeout();

private:
    void apply(bool restart);
    void onQtTimeout();

    QTimer *m_timer;
    int m_interval = 0;
    bool m_enabled = true;
    bool m_reentrant = true;
    bool m_posted = false;
    int m_depth = 0;
    quint64 m_gen = 0;
    QString m_tag;
};

} // namespace qv
