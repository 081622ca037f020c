// Test driver: a local socket speaking JSON lines (docs/test-driver.md).
// This file is the protocol: connections, the order of requests, and which
// part answers which command (lookup.h, describe.h, actions.h, boxes.h,
// waits.h).
//
// Order and re-entrancy. Every request line is handled from a queued call,
// one line per call, in arrival order. A request that acts on the program
// (click, set_text, key, choose, menu, close, ...) is checked, answered at
// once, and its action is then queued behind the answer. The action may open
// a message box or a wait (a nested event loop); the driver keeps serving
// inside it, because it never blocks: the next request line is handled by the
// next queued call, which runs inside whatever loop is running. Since the
// client sends its next request only after it has the answer, the action has
// always started before the next request is looked at.
#include "testdriver/driver.h"

#include "testdriver/actions.h"
#include "testdriver/boxes.h"
#include "testdriver/describe.h"
#include "testdriver/lookup.h"
#include "testdriver/waits.h"

#include <QAction>
#include <QApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace qv {

namespace {

using namespace qv::driver;

constexpr int kProtocolVersion = 1;

class Driver : public QObject {
public:
    explicit Driver(QObject *parent)
        : QObject(parent),
          m_boxes([this] { m_waits.schedule(); }),
          m_waits(m_boxes, [this](QLocalSocket *s, const QJsonValue &id, const QJsonObject &r) { send(s, id, r); })
    {
        connect(&m_server, &QLocalServer::newConnection, this, [this] { accept(); });
    }

    bool listen(const QString &name, QString *error)
    {
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        if (m_server.listen(name))
            return true;
        if (m_server.serverError() == QAbstractSocket::AddressInUseError) {
            // A socket file left by a process that died: take it over only
            // when nobody answers on it.
            QLocalSocket probe;
            probe.connectToServer(name);
            const bool alive = probe.waitForConnected(300);
            probe.abort();
            if (!alive) {
                QLocalServer::removeServer(name);
                if (m_server.listen(name))
                    return true;
            }
        }
        *error = m_server.errorString();
        return false;
    }

    QString fullName() const { return m_server.fullServerName(); }

    Answer present(const BoxRequest &req) { return m_boxes.present(req); }

private:
    struct Conn {
        QByteArray buffer;
        QList<QByteArray> lines;
        bool pumpQueued = false;
    };

    void accept()
    {
        while (QLocalSocket *s = m_server.nextPendingConnection()) {
            m_conns.insert(s, Conn());
            connect(s, &QLocalSocket::readyRead, this, [this, s] { readFrom(s); });
            connect(s, &QLocalSocket::disconnected, this, [this, s] {
                m_conns.remove(s);
                s->deleteLater();
            });
            if (s->bytesAvailable())
                readFrom(s);
        }
    }

    void readFrom(QLocalSocket *s)
    {
        auto it = m_conns.find(s);
        if (it == m_conns.end())
            return;
        it->buffer += s->readAll();
        int nl;
        while ((nl = it->buffer.indexOf('\n')) >= 0) {
            QByteArray line = it->buffer.left(nl).trimmed();
            it->buffer.remove(0, nl + 1);
            if (!line.isEmpty())
                it->lines.append(line);
        }
        queuePump(s);
    }

    void queuePump(QLocalSocket *s)
    {
        auto it = m_conns.find(s);
        if (it == m_conns.end() || it->pumpQueued || it->lines.isEmpty())
            return;
        it->pumpQueued = true;
        QPointer<QLocalSocket> ps(s);
        QMetaObject::invokeMethod(this, [this, ps] { pump(ps); }, Qt::QueuedConnection);
    }

    // Handles one line; the next one gets its own queued call, behind any
    // action this one queued.
    void pump(QPointer<QLocalSocket> ps)
    {
        if (!ps)
            return;
        auto it = m_conns.find(ps.data());
        if (it == m_conns.end())
            return;
        it->pumpQueued = false;
        if (it->lines.isEmpty())
            return;
        const QByteArray line = it->lines.takeFirst();
        handle(ps, line);
        if (ps)
            queuePump(ps);
    }

    void send(QLocalSocket *s, const QJsonValue &id, QJsonObject reply)
    {
        if (!s || s->state() != QLocalSocket::ConnectedState)
            return;
        reply[QStringLiteral("id")] = id;
        if (!reply.contains(QStringLiteral("ok")))
            reply[QStringLiteral("ok")] = true;
        s->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
        s->flush();
    }

    void fail(QLocalSocket *s, const QJsonValue &id, const QString &error)
    {
        send(s, id, QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}});
    }

    // Answers, then runs the action after the answer has gone out.
    void perform(QLocalSocket *s, const QJsonValue &id, Action action)
    {
        if (!action.error.isEmpty()) {
            fail(s, id, action.error);
            return;
        }
        send(s, id, {});
        QMetaObject::invokeMethod(this, [this, run = std::move(action.run)] {
            run();
            m_waits.schedule();
        }, Qt::QueuedConnection);
    }

    // Why a user could not act on this object now, or empty.
    QString blocked(QObject *o, bool force) const
    {
        if (force)
            return QString();
        if (Box *b = m_boxes.pending())
            return QStringLiteral("a message box is pending: ") + b->request.text;
        if (auto *a = qobject_cast<QAction *>(o))
            return a->isEnabled() ? QString() : QStringLiteral("disabled");
        auto *w = qobject_cast<QWidget *>(o);
        if (!w)
            return QStringLiteral("not a control");
        if (!w->isVisible())
            return QStringLiteral("not visible");
        if (!w->isEnabled())
            return QStringLiteral("disabled");
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal != w->window() && !modal->isAncestorOf(w))
            return QStringLiteral("blocked by modal window ") + modal->objectName();
        return QString();
    }

    void handle(QLocalSocket *s, const QByteArray &line)
    {
        QJsonParseError perr;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &perr);
        if (!doc.isObject()) {
            fail(s, QJsonValue(), QStringLiteral("bad request: ") + perr.errorString());
            return;
        }
        const QJsonObject req = doc.object();
        const QJsonValue id = req.value(QStringLiteral("id"));
        const QString cmd = req.value(QStringLiteral("cmd")).toString();
        const bool force = req.value(QStringLiteral("force")).toBool(false);

        if (cmd == QLatin1String("ping")) {
            send(s, id, QJsonObject{{QStringLiteral("pid"), qint64(::getpid())}, {QStringLiteral("protocol"), kProtocolVersion}});
            return;
        }
        if (cmd == QLatin1String("windows")) {
            send(s, id, QJsonObject{{QStringLiteral("windows"), windowsJson(req.value(QStringLiteral("all")).toBool(false))}});
            return;
        }
        if (cmd == QLatin1String("boxes")) {
            send(s, id, QJsonObject{{QStringLiteral("pending"), m_boxes.pendingJson()}, {QStringLiteral("history"), m_boxes.historyJson()}});
            return;
        }
        if (cmd == QLatin1String("answer")) {
            int answered = 0;
            const QString error = m_boxes.answer(req, &answered);
            if (error.isEmpty())
                send(s, id, QJsonObject{{QStringLiteral("box"), answered}});
            else
                fail(s, id, error);
            return;
        }
        if (cmd == QLatin1String("auto")) {
            m_boxes.setAutomatic(req.value(QStringLiteral("on")).toBool(true));
            send(s, id, QJsonObject{{QStringLiteral("on"), m_boxes.automatic()}});
            return;
        }
        if (cmd == QLatin1String("wait_for")) {
            m_waits.start(s, id, req);
            return;
        }
        if (cmd == QLatin1String("menu")) {
            if (Box *b = m_boxes.pending(); b && !force)
                fail(s, id, QStringLiteral("a message box is pending: ") + b->request.text);
            else
                perform(s, id, prepareMenu(req, force));
            return;
        }

        // The rest name an object by path.
        const QString path = req.value(QStringLiteral("path")).toString();
        QString err;
        QObject *o = resolvePath(path, &err);
        if (cmd == QLatin1String("find")) {
            if (!o) {
                send(s, id, QJsonObject{{QStringLiteral("found"), false}});
                return;
            }
            QJsonObject r{{QStringLiteral("found"), true}, {QStringLiteral("class"), QString::fromLatin1(o->metaObject()->className())}};
            if (auto *w = qobject_cast<QWidget *>(o))
                r[QStringLiteral("visible")] = w->isVisible();
            send(s, id, r);
            return;
        }
        if (!o) {
            fail(s, id, err);
            return;
        }
        if (cmd == QLatin1String("get")) {
            send(s, id, describe(o, req));
            return;
        }
        if (cmd == QLatin1String("grab")) {
            auto *w = qobject_cast<QWidget *>(o);
            const QString file = req.value(QStringLiteral("file")).toString();
            if (!w || file.isEmpty() || !w->grab().save(file))
                fail(s, id, QStringLiteral("cannot grab ") + path + QStringLiteral(" into ") + file);
            else
                send(s, id, {});
            return;
        }
        if (cmd == QLatin1String("focus")) {
            perform(s, id, prepareAction(cmd, o, req));
            return;
        }
        const QString why = blocked(o, force);
        if (!why.isEmpty()) {
            fail(s, id, why + QStringLiteral(": ") + path);
            return;
        }
        perform(s, id, prepareAction(cmd, o, req));
    }

    QLocalServer m_server;
    QHash<QLocalSocket *, Conn> m_conns;
    BoxBoard m_boxes;
    Waits m_waits;
};

Driver *g_driver = nullptr;

} // namespace

void startTestDriver(const QString &socketName)
{
    if (g_driver)
        return;
    g_driver = new Driver(qApp);
    QString error;
    if (!g_driver->listen(socketName, &error)) {
        std::fprintf(stderr, "[driver] cannot listen on %s: %s\n", socketName.toUtf8().constData(), error.toUtf8().constData());
        std::fflush(stderr);
        std::exit(3);
    }
    setBoxPresenter([](const BoxRequest &req) { return g_driver->present(req); });
    std::fprintf(stderr, "[driver] listening on %s\n", g_driver->fullName().toUtf8().constData());
    std::fflush(stderr);
}

bool testDriverActive() { return g_driver != nullptr; }

} // namespace qv
