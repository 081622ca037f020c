#pragma once
// Client of the test driver (docs/test-driver.md). Every call is synchronous:
// it sends one request and returns when the answer is in (or on timeout, or
// when the connection breaks). While it waits it runs the calling thread's
// event loop, so servers the test runs in the same thread keep working.
//
// Calls that fail return false / empty values and leave the reason in
// lastError(). Paths are "Window/Control", arrays "Window/T_t[3]".
// A read (get and the getters built on it) that cannot be done, for an
// object not found or a process gone, is also a test failure: a negative
// read must not pass on a misspelled path. Ask exists() where the object
// may be missing.
#include "qt_print.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QLocalSocket;

namespace qvtest {

struct BoxInfo {
    int id = -1;
    QString text;
    QString title;
    QStringList buttons;
    QString defaultButton;
    QString answer;          // empty while pending
    bool pending = false;
    bool automatic = false;  // answered with its default by the driver
};

struct WindowInfo {
    QString name;
    QString caption;
    QString className;
    bool enabled = true;
};

class DriverClient {
public:
    DriverClient();
    ~DriverClient();
    DriverClient(const DriverClient &) = delete;
    DriverClient &operator=(const DriverClient &) = delete;

    // Connects to the driver socket, retrying until it listens. giveUp, when
    // given, is asked between tries (e.g. "the process has ended").
    bool connectTo(const QString &socketName, double timeoutSeconds = 20, const std::function<bool()> &giveUp = {});
    bool isConnected() const;
    void disconnectFromDriver();

    // One raw request; the reply object (with "ok"). A failed call gives
    // {"ok": false, "error": ...} and sets lastError().
    QJsonObject call(const QString &cmd, const QJsonObject &args = {}, double timeoutSeconds = 30);
    QString lastError() const { return m_lastError; }

    // --- reading
    QList<WindowInfo> windows(bool all = false);
    QStringList windowNames();                 // visible windows
    bool exists(const QString &path);
    QJsonObject get(const QString &path);      // {} if not found
    QString text(const QString &path);
    QString caption(const QString &path);
    bool enabled(const QString &path);
    bool visible(const QString &path);
    bool checked(const QString &path);
    QString fg(const QString &path);           // "#rrggbb"
    QString bg(const QString &path);
    int currentIndex(const QString &path);
    QStringList items(const QString &path);
    int rowCount(const QString &path);
    int currentRow(const QString &path);
    QString cell(const QString &path, int row, int col);
    QList<QStringList> cells(const QString &path);

    // --- acting (as a user would; force also acts on hidden or disabled
    // controls and while a box is pending)
    bool setText(const QString &path, const QString &text, bool force = false);
    bool type(const QString &path, const QString &text, bool force = false);
    bool click(const QString &path, bool force = false);
    bool rightClick(const QString &path, bool force = false);
    bool dblclick(const QString &path, bool force = false);
    // repeats: automatic repeats of the press before the release (a held key).
    bool key(const QString &path, const QString &key, bool force = false, int repeats = 0);
    bool chooseRow(const QString &path, int row, bool dbl = false, bool force = false);
    bool clickCell(const QString &path, int row, int col, bool dbl = false, bool force = false);
    bool choose(const QString &path, const QString &text, bool force = false);
    bool chooseIndex(const QString &path, int index, bool force = false);
    bool menu(const QString &text, const QString &window = QString(), bool force = false);
    bool close(const QString &window, bool force = false);
    bool focus(const QString &path);
    bool grab(const QString &path, const QString &file);

    // --- message boxes
    QList<BoxInfo> pendingBoxes();
    QList<BoxInfo> boxHistory();
    // Waits for a pending box whose text contains the part ("" = any box).
    std::optional<BoxInfo> waitBox(const QString &contains = QString(), double timeoutSeconds = 10);
    // Answers a pending box (default: the newest) with "Ok", "Yes", "No" or "Cancel".
    bool answer(const QString &button, int boxId = -1);
    // Waits for a box containing the part and answers it.
    bool answerBox(const QString &contains, const QString &button, double timeoutSeconds = 10);
    bool setAutoAnswer(bool on);

    // --- waits (server side; true when the condition was met in time)
    bool waitFor(const QJsonObject &condition, double timeoutSeconds = 10);
    bool waitWindow(const QString &name, double timeoutSeconds = 10);
    bool waitWindowGone(const QString &name, double timeoutSeconds = 10);
    bool waitText(const QString &path, const QString &text, double timeoutSeconds = 10);
    bool waitContains(const QString &path, const QString &part, double timeoutSeconds = 10);
    bool waitEnabled(const QString &path, bool enabled = true, double timeoutSeconds = 10);
    bool waitVisible(const QString &path, bool visible = true, double timeoutSeconds = 10);
    bool waitNoBox(double timeoutSeconds = 10);
    QJsonObject lastSeen() const { return m_lastSeen; } // "last" of the latest wait

private:
    bool act(const QString &cmd, QJsonObject args, bool force);
    static BoxInfo toBox(const QJsonObject &o);

    std::unique_ptr<QLocalSocket> m_socket;
    QByteArray m_buffer;
    qint64 m_nextId = 1;
    QString m_lastError;
    QJsonObject m_lastSeen;
};

} // namespace qvtest
