#pragma once
// A small loopback world for the account tests: the reference home site
// (127.0.9.1), game-station gateways, and client installations pointed at
// them. Header-only; used by the account and message-board tests.
#include "client_process.h"
#include "login_flow.h"
#include "platform/wait.h"
#include "qvtest.h"
#include "store/db.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace accounttest {

inline const QString kHome = QStringLiteral("127.0.9.1");

using qvtest::serverProgram;

// A server process that prints "listening" once it is ready. A prefix runs
// it through another command (e.g. inside a network namespace).
class ServerProcess {
public:
    ~ServerProcess() { stop(); }
    bool start(const QString &program, const QStringList &args, const QStringList &prefix = {})
    {
        m_proc = std::make_unique<QProcess>();
        m_proc->setProcessChannelMode(QProcess::MergedChannels);
        if (prefix.isEmpty())
            m_proc->start(program, args);
        else
            m_proc->start(prefix.first(), prefix.mid(1) + QStringList{program} + args);
        if (!m_proc->waitForStarted(5000))
            return false;
        qv::waitUntil([&] {
            m_out += m_proc->readAll();
            return m_out.contains("listening") || m_proc->state() == QProcess::NotRunning;
        }, 15);
        return m_out.contains("listening");
    }
    void stop()
    {
        if (!m_proc)
            return;
        qvtest::endProcess(*m_proc);
        m_proc.reset();
    }
    QString output()
    {
        if (m_proc)
            m_out += m_proc->readAll();
        return QString::fromUtf8(m_out);
    }
private:
    std::unique_ptr<QProcess> m_proc;
    QByteArray m_out;
};

struct Station {
    QString account, name, address, place;
};

// A user of the home site whose client runs on its own loopback address.
struct User : qvtest::LoginUser {
    QString ip;
};

class Sites {
public:
    Sites()
    {
        m_db = m_dir.filePath(QStringLiteral("site.db"));
        homePort = qvtest::freePort(kHome, 29100, 29399);
        gatewayPort = qvtest::freePort(QStringLiteral("127.0.9.2"), 29400, 29699);
    }
    QString admin(const QStringList &args, int *rc = nullptr)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(serverProgram(QStringLiteral("qelvara-homesite")),
                QStringList{QStringLiteral("--db"), m_db, QStringLiteral("--hash-ops"), QStringLiteral("1"), QStringLiteral("--hash-memory"), QStringLiteral("8"),
                            QStringLiteral("admin")} + args);
        p.waitForStarted(5000);
        qv::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 30);
        if (rc)
            *rc = p.exitCode();
        return QString::fromUtf8(p.readAll());
    }
    bool addUser(const QString &account, const QString &password, const QString &name)
    {
        int rc = -1;
        admin({QStringLiteral("add-user"), account, password, name}, &rc);
        return rc == 0;
    }
    bool addStation(const Station &s)
    {
        int rc = -1;
        admin({QStringLiteral("add-station"), s.account, s.name, s.address, s.place}, &rc);
        return rc == 0;
    }
    bool startHome()
    {
        return home.start(serverProgram(QStringLiteral("qelvara-homesite")),
                          {QStringLiteral("--db"), m_db, QStringLiteral("--hash-ops"), QStringLiteral("1"), QStringLiteral("--hash-memory"), QStringLiteral("8"),
                           QStringLiteral("--listen"), QStringLiteral("%1:%2").arg(kHome).arg(homePort)});
    }
    // adminPort > 0: the gateway also takes admin commands there.
    bool startGateway(const QString &address, int adminPort = 0)
    {
        gateways.push_back(std::make_unique<ServerProcess>());
        QStringList args{QStringLiteral("--listen"), QStringLiteral("%1:%2").arg(address).arg(gatewayPort),
                         QStringLiteral("--store"), m_dir.filePath(QStringLiteral("gw-%1.sqlite").arg(address))};
        if (adminPort > 0)
            args << QStringLiteral("--admin") << QStringLiteral("%1:%2").arg(address).arg(adminPort);
        return gateways.back()->start(serverProgram(QStringLiteral("qelvara-gateway")), args);
    }
    // The world most client tests run in: the users and stations added, the
    // home site started and a gateway running for every station (the first
    // also taking admin commands on adminPort when that is > 0). Returns ""
    // when all runs, else what failed with the server's output.
    QString start(const QList<qvtest::LoginUser> &users, const QList<Station> &stations, int adminPort = 0)
    {
        if (serverProgram(QStringLiteral("qelvara-homesite")).isEmpty()
            || serverProgram(QStringLiteral("qelvara-gateway")).isEmpty())
            return QStringLiteral("the servers are not built");
        for (const qvtest::LoginUser &u : users)
            if (!addUser(u.account, u.password, u.name))
                return QStringLiteral("add-user ") + u.account;
        for (const Station &s : stations)
            if (!addStation(s))
                return QStringLiteral("add-station ") + s.account;
        if (!startHome())
            return QStringLiteral("home site: ") + home.output();
        for (const Station &s : stations)
            if (!startGateway(s.address, &s == &stations.first() ? adminPort : 0))
                return QStringLiteral("gateway %1: %2").arg(s.address, gateways.back()->output());
        return QString();
    }
    // The site's lock command, passed to the gateway's admin port.
    bool lock(const QString &account, const QString &reason, const QString &gatewayAdmin)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(serverProgram(QStringLiteral("qelvara-homesite")),
                {QStringLiteral("--db"), m_db, QStringLiteral("--gateway-admin"), gatewayAdmin, QStringLiteral("admin"),
                 QStringLiteral("lock"), account, reason});
        p.waitForStarted(5000);
        qv::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 30);
        return p.exitCode() == 0;
    }
    // Accounts the site lists as on line.
    QString online() { return admin({QStringLiteral("online")}); }
    bool waitOnline(const QString &account, bool on, double seconds)
    {
        return qvtest::pollUntil([&] { return online().contains(account) == on; }, seconds);
    }

    int homePort = 0;
    int gatewayPort = 0;
    ServerProcess home;
    std::vector<std::unique_ptr<ServerProcess>> gateways;
    // The folder of the home site's database and the gateways' stores.
    QString folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_db;
};

// A client installation on its own loopback address, home site and probe
// as given. Its status report goes out half a second after the main window
// shows rather than nine, so that the site lists the user on line soon.
inline std::unique_ptr<qvtest::Installation> install(const Sites &sites, const QString &own,
                                                     const QString &probe = kHome)
{
    auto inst = std::make_unique<qvtest::Installation>(qvtest::InstallOptions{own, kHome, probe, sites.homePort});
    if (inst->ok())
        inst->editSettings([&](qv::Settings &s) {
            s.gatewayPort = sites.gatewayPort;
            s.scanEnabled = false;
            s.statusReportSeconds = 0.5;
        });
    return inst;
}

// Rows of a table in one of the installation's database files.
inline QList<QStringList> tableRows(const qvtest::Installation &inst, const QString &file, const QString &sql)
{
    QList<QStringList> out;
    const QString conn = QStringLiteral("accounttest-read");
    {
        QSqlDatabase db = qv::openDbPath(inst.file(file), conn);
        if (db.isOpen()) {
            QSqlQuery q(db);
            q.exec(sql);
            while (q.next()) {
                QStringList row;
                for (int i = 0; i < q.record().count(); ++i)
                    row << q.value(i).toString();
                out << row;
            }
        }
    }
    qv::closeConnection(conn);
    return out;
}

// Adds rows to the installation's found-users list (DATA_ALL), each
// {address, name, account, relay}, before the client starts.
inline bool addFoundUsers(const qvtest::Installation &inst, const QList<QStringList> &rows)
{
    bool ok = true;
    const QString conn = QStringLiteral("accounttest-found");
    {
        QSqlDatabase db = qv::openDbPath(inst.file(QStringLiteral("DATA.LDA")), conn);
        for (const QStringList &r : rows) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("insert into DATA_ALL (IP_ID, Name, user_ID, UP_TIME, BZ) values (?, ?, ?, 0, ?)"));
            for (const QString &v : r)
                q.addBindValue(v);
            ok = q.exec() && ok;
        }
    }
    qv::closeConnection(conn);
    return ok;
}

// Row of the main window's grid whose account column is the account, or -1.
inline int gridRow(qvtest::DriverClient &d, const QString &account)
{
    const QList<QStringList> cells = d.cells(QStringLiteral("Form1/GLIST1"));
    for (int r = 0; r < cells.size(); ++r)
        if (cells.at(r).size() > 2 && cells.at(r).at(2).trimmed() == account)
            return r;
    return -1;
}

// Opens a chat with the grid's row of the account: the row chosen, then the
// action window's chat button.
inline void startChat(qvtest::DriverClient &d, const QString &account)
{
    ASSERT_TRUE(qvtest::pollUntil([&] { return gridRow(d, account) >= 0; }, 15)) << account.toStdString();
    ASSERT_TRUE(d.chooseRow(QStringLiteral("Form1/GLIST1"), gridRow(d, account)));
    ASSERT_TRUE(d.waitVisible(QStringLiteral("Form2"))) << d.lastError().toStdString();
    ASSERT_TRUE(d.click(QStringLiteral("Form2/Command1")));
}

// Types a line and sends it. A chat just opened may still be settling (the
// connecting window up while the partner already shows the greeting): the
// line is typed once the box takes input, as a user would.
inline void say(qvtest::DriverClient &d, const QString &text)
{
    bool typed = d.setText(QStringLiteral("Form1/T_Send"), text);
    for (int i = 0; i < 100 && !typed; ++i) {
        qv::waitSeconds(0.1);
        typed = d.setText(QStringLiteral("Form1/T_Send"), text);
    }
    ASSERT_TRUE(typed) << d.lastError().toStdString();
    ASSERT_TRUE(d.key(QStringLiteral("Form1/T_Send"), QStringLiteral("Enter"))) << d.lastError().toStdString();
}

// Three users on line so that a test can use every route: A and B at the
// first station, C at the second; A finds C behind the second gateway, C
// finds B directly. `installFor` makes a user's installation with the rows
// of its found-users list; a failed log-in is a test failure.
struct OnEveryRoute {
    std::unique_ptr<qvtest::Installation> instA, instB, instC;
    std::unique_ptr<qvtest::ClientProcess> a, b, c;
};
using InstallFor = std::function<std::unique_ptr<qvtest::Installation>(const User &, const QList<QStringList> &)>;
inline OnEveryRoute logInOnEveryRoute(const User &a, const User &b, const User &c, const QString &gateway1,
                                      const QString &gateway2, const InstallFor &installFor)
{
    OnEveryRoute w;
    w.instA = installFor(a, {{c.ip, c.name, c.account, gateway2}});
    w.instB = installFor(b, {});
    w.instC = installFor(c, {{b.ip, b.name, b.account, QString()}});
    const auto logIn = [](qvtest::Installation &inst, const User &u, const QString &station) {
        QString why;
        auto client = qvtest::startLoggedIn(inst.dir(), u, {station}, &why);
        EXPECT_TRUE(client) << u.account.toStdString() << ": " << why.toStdString();
        return client;
    };
    w.a = logIn(*w.instA, a, gateway1);
    w.b = logIn(*w.instB, b, gateway1);
    w.c = logIn(*w.instC, c, gateway2);
    return w;
}

// Types the log-in boxes.
using qvtest::fillLogin;
using qvtest::stationRow;

} // namespace accounttest
