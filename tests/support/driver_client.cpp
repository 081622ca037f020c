/*
 * Speaks a line-based JSON protocol to the test driver over a local socket. connectTo retries the
 * connection until a ping is answered. call writes one compact JSON object per line, tagged with a
 * fresh id, then runs qv::waitUntil until a line with that id arrives, the connection drops or
 * time runs out. The reading, acting, box and wait helpers each build one request and read fields
 * from call's reply; get and cell also record a gtest failure when the read fails. waitFor keeps
 * the driver's last-seen snapshot, which waitBox then searches.
 */
#include "driver_client.h"

#include "platform/wait.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QLocalSocket>

#include <gtest/gtest.h>

namespace qvtest {

DriverClient::DriverClient() = default;
DriverClient::~DriverClient() = default;

bool DriverClient::connectTo(const QString &socketName, double timeoutSeconds, const std::function<bool()> &giveUp)
{
    // A reconnect starts clean: the old socket is aborted and any buffered partial lines are
    // dropped before a new socket replaces it.
    disconnectFromDriver();
    m_socket = std::make_unique<QLocalSocket>();
    // One deadline covers all tries; e.g. 20 s gives 20000 ms, and each wait below uses only what
    // remains of it.
    QDeadlineTimer deadline(qint64(timeoutSeconds * 1000));
    for (;;) {
        m_socket->connectToServer(socketName);
        // Waits until this attempt settles either way; the wait never drops below 0.05 s, so a
        // nearly expired deadline still gets one short look.
        const bool settled = qv::waitUntil([&] {
            return m_socket->state() == QLocalSocket::ConnectedState || m_socket->state() == QLocalSocket::UnconnectedState;
        }, qMax(0.05, deadline.remainingTime() / 1000.0));
        if (settled && m_socket->state() == QLocalSocket::ConnectedState) {
            // Being connected is not enough: the driver must also answer a ping, which gets at
            // least one second even when the deadline is nearly spent.
            const QJsonObject r = call(QStringLiteral("ping"), {}, qMax(1.0, deadline.remainingTime() / 1000.0));
            if (r.value(QStringLiteral("ok")).toBool())
                return true;
            // A connection that does not answer the ping is dropped and retried; lastError then
            // holds call's reason.
            m_socket->abort();
        } else {
            m_lastError = QStringLiteral("cannot connect to driver ") + socketName + QStringLiteral(": ") + m_socket->errorString();
            m_socket->abort();
        }
        // This check comes after a failed try, so at least one attempt is always made; giveUp lets
        // the caller stop early, e.g. once the client process has ended.
        if (deadline.hasExpired() || (giveUp && giveUp()))
            return false;
        // Short pause between tries while the server is not yet listening.
        qv::waitSeconds(0.05);
    }
}

bool DriverClient::isConnected() const
{
    return m_socket && m_socket->state() == QLocalSocket::ConnectedState;
}

void DriverClient::disconnectFromDriver()
{
    if (m_socket)
        m_socket->abort();
    // Bytes of a partial reply belong to the old connection and must not be parsed as the start of
    // the next one.
    m_buffer.clear();
}

QJsonObject DriverClient::call(const QString &cmd, const QJsonObject &args, double timeoutSeconds)
{
    // Every local failure returns the same shape as a driver error, so callers only need to test
    // "ok".
    auto failure = [&](const QString &error) {
        m_lastError = cmd + QStringLiteral(": ") + error;
        return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
    };
    if (!isConnected())
        return failure(QStringLiteral("not connected to the driver"));
    // Ids start at 1 and grow with each call, so a late reply to an abandoned request cannot be
    // taken for this one.
    const qint64 id = m_nextId++;
    QJsonObject req = args;
    req[QStringLiteral("cmd")] = cmd;
    req[QStringLiteral("id")] = id;
    // One request per line: compact JSON holds no raw newline, so the trailing newline frames the
    // request.
    m_socket->write(QJsonDocument(req).toJson(QJsonDocument::Compact) + '\n');
    m_socket->flush();

    QJsonObject reply;
    bool have = false;
    // Polls while running the event loop; each pass appends whatever has arrived and takes
    // complete lines out of the buffer.
    qv::waitUntil([&] {
        if (!m_socket)
            return true;
        m_buffer += m_socket->readAll();
        int nl;
        // Stops at the first match; any lines after it stay in the buffer for the next call.
        while (!have && (nl = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(nl);
            m_buffer.remove(0, nl + 1);
            // A line that is not a JSON object yields an empty object, whose id reads as -1 and so
            // never matches.
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value(QStringLiteral("id")).toInteger(-1) == id) {
                reply = o;
                have = true;
            }
            // Anything else answers an earlier request that timed out here.
        }
        // Ends early when the socket leaves the connected state instead of waiting out the full
        // timeout.
        return have || m_socket->state() != QLocalSocket::ConnectedState;
    }, timeoutSeconds);
    // When no reply came, a dropped connection is told apart from a slow driver for the error
    // message.
    if (!have) {
        if (!isConnected())
            return failure(QStringLiteral("driver connection lost (process ended?)"));
        return failure(QStringLiteral("no answer within %1 s").arg(timeoutSeconds));
    }
    // A driver-side error is recorded with the command and the path argument, if one was given, so
    // failure messages name the control.
    if (!reply.value(QStringLiteral("ok")).toBool())
        m_lastError = cmd + QStringLiteral(" ") + args.value(QStringLiteral("path")).toString() + QStringLiteral(": ")
            + reply.value(QStringLiteral("error")).toString();
    return reply;
}

// ---- reading

QList<WindowInfo> DriverClient::windows(bool all)
{
    QList<WindowInfo> list;
    const QJsonObject r = call(QStringLiteral("windows"), {{QStringLiteral("all"), all}});
    for (const QJsonValue &v : r.value(QStringLiteral("windows")).toArray()) {
        const QJsonObject o = v.toObject();
        list.append({o.value(QStringLiteral("name")).toString(), o.value(QStringLiteral("caption")).toString(),
                     o.value(QStringLiteral("class")).toString(), o.value(QStringLiteral("enabled")).toBool()});
    }
    return list;
}

QStringList DriverClient::windowNames()
{
    QStringList names;
    for (const WindowInfo &w : windows())
        names << w.name;
    return names;
}

bool DriverClient::exists(const QString &path)
{
    // A failed find call carries no "found" field and reads as false, without the test failure
    // that get would add.
    return call(QStringLiteral("find"), {{QStringLiteral("path"), path}}).value(QStringLiteral("found")).toBool();
}

QJsonObject DriverClient::get(const QString &path)
{
    QJsonObject r = call(QStringLiteral("get"), {{QStringLiteral("path"), path}});
    if (!r.value(QStringLiteral("ok")).toBool()) {
        // A read that cannot be done is no answer: "" or false for a
        // misspelled path would pass every negative check made on it.
        ADD_FAILURE() << m_lastError.toStdString();
        return {};
    }
    return r;
}

// The string and bool getters each read one field of get's reply; a failed read gives "" or false,
// but get has already recorded it as a test failure.
QString DriverClient::text(const QString &path) { return get(path).value(QStringLiteral("text")).toString(); }
QString DriverClient::caption(const QString &path) { return get(path).value(QStringLiteral("caption")).toString(); }
bool DriverClient::enabled(const QString &path) { return get(path).value(QStringLiteral("enabled")).toBool(); }
bool DriverClient::visible(const QString &path) { return get(path).value(QStringLiteral("visible")).toBool(); }
bool DriverClient::checked(const QString &path) { return get(path).value(QStringLiteral("checked")).toBool(); }
QString DriverClient::fg(const QString &path) { return get(path).value(QStringLiteral("fg")).toString(); }
QString DriverClient::bg(const QString &path) { return get(path).value(QStringLiteral("bg")).toString(); }
// Number getters fall back to -1 when the field is missing, which includes the empty object get
// returns after a failed read.
int DriverClient::currentIndex(const QString &path) { return get(path).value(QStringLiteral("index")).toInt(-1); }
int DriverClient::rowCount(const QString &path) { return get(path).value(QStringLiteral("rows")).toInt(-1); }
int DriverClient::currentRow(const QString &path) { return get(path).value(QStringLiteral("row")).toInt(-1); }

QStringList DriverClient::items(const QString &path)
{
    QStringList l;
    for (const QJsonValue &v : get(path).value(QStringLiteral("items")).toArray())
        l << v.toString();
    return l;
}

QString DriverClient::cell(const QString &path, int row, int col)
{
    // A cell is read with the same get command plus row and col; a failed read is a test failure,
    // and the missing "cell" field then gives an empty string.
    const QJsonObject r = call(QStringLiteral("get"), {{QStringLiteral("path"), path}, {QStringLiteral("row"), row}, {QStringLiteral("col"), col}});
    if (!r.value(QStringLiteral("ok")).toBool())
        ADD_FAILURE() << m_lastError.toStdString();
    return r.value(QStringLiteral("cell")).toString();
}

QList<QStringList> DriverClient::cells(const QString &path)
{
    QList<QStringList> rows;
    // Rows arrive as arrays of cells; a row that is not an array reads as an empty row.
    for (const QJsonValue &r : get(path).value(QStringLiteral("cells")).toArray()) {
        QStringList line;
        for (const QJsonValue &c : r.toArray())
            line << c.toString();
        rows << line;
    }
    return rows;
}

// ---- acting

bool DriverClient::act(const QString &cmd, QJsonObject args, bool force)
{
    if (force)
        args[QStringLiteral("force")] = true;
    return call(cmd, args).value(QStringLiteral("ok")).toBool();
}

bool DriverClient::setText(const QString &path, const QString &text, bool force)
{
    return act(QStringLiteral("set_text"), {{QStringLiteral("path"), path}, {QStringLiteral("text"), text}}, force);
}

bool DriverClient::type(const QString &path, const QString &text, bool force)
{
    return act(QStringLiteral("type"), {{QStringLiteral("path"), path}, {QStringLiteral("text"), text}}, force);
}

bool DriverClient::click(const QString &path, bool force)
{
    return act(QStringLiteral("click"), {{QStringLiteral("path"), path}}, force);
}

bool DriverClient::rightClick(const QString &path, bool force)
{
    // A right click is the click command with an extra button field.
    return act(QStringLiteral("click"), {{QStringLiteral("path"), path}, {QStringLiteral("button"), QStringLiteral("right")}}, force);
}

bool DriverClient::dblclick(const QString &path, bool force)
{
    return act(QStringLiteral("dblclick"), {{QStringLiteral("path"), path}}, force);
}

bool DriverClient::key(const QString &path, const QString &key, bool force, int repeats)
{
    QJsonObject args{{QStringLiteral("path"), path}, {QStringLiteral("key"), key}};
    // The repeat field is sent only when positive, so 0 leaves it out.
    if (repeats > 0)
        args[QStringLiteral("repeat")] = repeats;
    return act(QStringLiteral("key"), args, force);
}

bool DriverClient::chooseRow(const QString &path, int row, bool dbl, bool force)
{
    return act(QStringLiteral("choose_row"), {{QStringLiteral("path"), path}, {QStringLiteral("row"), row}, {QStringLiteral("double"), dbl}}, force);
}

bool DriverClient::clickCell(const QString &path, int row, int col, bool dbl, bool force)
{
    return act(QStringLiteral("click_cell"),
               {{QStringLiteral("path"), path}, {QStringLiteral("row"), row}, {QStringLiteral("col"), col}, {QStringLiteral("double"), dbl}}, force);
}

bool DriverClient::choose(const QString &path, const QString &text, bool force)
{
    return act(QStringLiteral("choose"), {{QStringLiteral("path"), path}, {QStringLiteral("text"), text}}, force);
}

bool DriverClient::chooseIndex(const QString &path, int index, bool force)
{
    return act(QStringLiteral("choose"), {{QStringLiteral("path"), path}, {QStringLiteral("index"), index}}, force);
}

bool DriverClient::menu(const QString &text, const QString &window, bool force)
{
    QJsonObject args{{QStringLiteral("text"), text}};
    // With an empty window name the field is omitted.
    if (!window.isEmpty())
        args[QStringLiteral("window")] = window;
    return act(QStringLiteral("menu"), args, force);
}

bool DriverClient::close(const QString &window, bool force)
{
    return act(QStringLiteral("close"), {{QStringLiteral("path"), window}}, force);
}

bool DriverClient::focus(const QString &path)
{
    return act(QStringLiteral("focus"), {{QStringLiteral("path"), path}}, false);
}

bool DriverClient::grab(const QString &path, const QString &file)
{
    return act(QStringLiteral("grab"), {{QStringLiteral("path"), path}, {QStringLiteral("file"), file}}, false);
}

// ---- message boxes

BoxInfo DriverClient::toBox(const QJsonObject &o)
{
    BoxInfo b;
    // Fields the driver leaves out keep neutral values: id -1, empty strings, false.
    b.id = o.value(QStringLiteral("id")).toInt(-1);
    b.text = o.value(QStringLiteral("text")).toString();
    b.title = o.value(QStringLiteral("title")).toString();
    for (const QJsonValue &v : o.value(QStringLiteral("buttons")).toArray())
        b.buttons << v.toString();
    b.defaultButton = o.value(QStringLiteral("default")).toString();
    b.answer = o.value(QStringLiteral("answer")).toString();
    b.pending = o.value(QStringLiteral("pending")).toBool();
    b.automatic = o.value(QStringLiteral("auto")).toBool();
    return b;
}

QList<BoxInfo> DriverClient::pendingBoxes()
{
    QList<BoxInfo> l;
    // pendingBoxes and boxHistory each send their own boxes request and read a different list from
    // its reply.
    for (const QJsonValue &v : call(QStringLiteral("boxes")).value(QStringLiteral("pending")).toArray())
        l << toBox(v.toObject());
    return l;
}

QList<BoxInfo> DriverClient::boxHistory()
{
    QList<BoxInfo> l;
    for (const QJsonValue &v : call(QStringLiteral("boxes")).value(QStringLiteral("history")).toArray())
        l << toBox(v.toObject());
    return l;
}

std::optional<BoxInfo> DriverClient::waitBox(const QString &contains, double timeoutSeconds)
{
    // The driver does the waiting; the match is then looked up in the boxes list of the snapshot
    // waitFor kept, so the id comes from the same state that met the wait.
    if (!waitFor({{QStringLiteral("box"), contains}}, timeoutSeconds))
        return std::nullopt;
    for (const QJsonValue &v : m_lastSeen.value(QStringLiteral("boxes")).toArray()) {
        const BoxInfo b = toBox(v.toObject());
        if (b.pending && b.text.contains(contains))
            return b;
    }
    return std::nullopt;
}

bool DriverClient::answer(const QString &button, int boxId)
{
    QJsonObject args{{QStringLiteral("button"), button}};
    // A negative id leaves the box field out, so the driver chooses which pending box to answer.
    if (boxId >= 0)
        args[QStringLiteral("box")] = boxId;
    return call(QStringLiteral("answer"), args).value(QStringLiteral("ok")).toBool();
}

bool DriverClient::answerBox(const QString &contains, const QString &button, double timeoutSeconds)
{
    const std::optional<BoxInfo> b = waitBox(contains, timeoutSeconds);
    // Answers by the id that was found, so a different box that opens in the meantime is not
    // answered instead.
    return b && answer(button, b->id);
}

bool DriverClient::setAutoAnswer(bool on)
{
    return call(QStringLiteral("auto"), {{QStringLiteral("on"), on}}).value(QStringLiteral("ok")).toBool();
}

// ---- waits

bool DriverClient::waitFor(const QJsonObject &condition, double timeoutSeconds)
{
    QJsonObject args = condition;
    // The driver does the waiting with this timeout, and the local call allows 15 s more so that
    // the driver's own "not met" reply arrives first; e.g. 10 s on the driver means 25 s here.
    args[QStringLiteral("timeout")] = timeoutSeconds;
    const QJsonObject r = call(QStringLiteral("wait_for"), args, timeoutSeconds + 15);
    // Stored even when the call failed, in which case it becomes an empty object.
    m_lastSeen = r.value(QStringLiteral("last")).toObject();
    if (!r.value(QStringLiteral("ok")).toBool())
        return false;
    // A reply with ok true and met false means the driver timed out; the message then holds the
    // condition and at most 2000 characters of what was last seen.
    if (r.value(QStringLiteral("met")).toBool())
        return true;
    m_lastError = QStringLiteral("wait_for %1 not met within %2 s; last seen %3")
                      .arg(QString::fromUtf8(QJsonDocument(condition).toJson(QJsonDocument::Compact)))
                      .arg(timeoutSeconds)
                      .arg(QString::fromUtf8(QJsonDocument(m_lastSeen).toJson(QJsonDocument::Compact)).left(2000));
    return false;
}

bool DriverClient::waitWindow(const QString &name, double timeoutSeconds)
{
    return waitFor({{QStringLiteral("window"), name}}, timeoutSeconds);
}

bool DriverClient::waitWindowGone(const QString &name, double timeoutSeconds)
{
    // Gone means the named window is no longer visible: the same condition as waitWindow plus
    // visible false.
    return waitFor({{QStringLiteral("window"), name}, {QStringLiteral("visible"), false}}, timeoutSeconds);
}

bool DriverClient::waitText(const QString &path, const QString &text, double timeoutSeconds)
{
    return waitFor({{QStringLiteral("path"), path}, {QStringLiteral("text"), text}}, timeoutSeconds);
}

bool DriverClient::waitContains(const QString &path, const QString &part, double timeoutSeconds)
{
    return waitFor({{QStringLiteral("path"), path}, {QStringLiteral("contains"), part}}, timeoutSeconds);
}

bool DriverClient::waitEnabled(const QString &path, bool enabled, double timeoutSeconds)
{
    return waitFor({{QStringLiteral("path"), path}, {QStringLiteral("enabled"), enabled}}, timeoutSeconds);
}

bool DriverClient::waitVisible(const QString &path, bool visible, double timeoutSeconds)
{
    return waitFor({{QStringLiteral("path"), path}, {QStringLiteral("visible"), visible}}, timeoutSeconds);
}

bool DriverClient::waitNoBox(double timeoutSeconds)
{
    return waitFor({{QStringLiteral("no_box"), true}}, timeoutSeconds);
}

} // namespace qvtest
