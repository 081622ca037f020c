#pragma once
// Helpers shared by the presence end-to-end tests.
#include "driver_client.h"
#include "login_flow.h"
#include "platform/wait.h"

#include <QElapsedTimer>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

namespace presencetest {

// Accounts (column 2) of the rows the main window's user grid shows, sorted.
inline QStringList accountsShown(qvtest::DriverClient &d)
{
    QStringList out;
    for (const QStringList &row : d.cells(QStringLiteral("Form1/GLIST1")))
        if (row.size() > 2 && !row.at(2).trimmed().isEmpty())
            out << row.at(2).trimmed();
    out.sort();
    return out;
}

// Shows 找到网友 afresh until the grid lists exactly the expected accounts;
// *shown: what it listed last.
inline bool waitShown(qvtest::DriverClient &d, const QStringList &expected, double seconds, QStringList *shown)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000) {
        d.click(QStringLiteral("Form1/Command9"));
        *shown = accountsShown(d);
        if (*shown == expected)
            return true;
        qv::waitSeconds(0.5);
    }
    return false;
}

// Logs the user in at the station; boxes after the log-in (the ends of scan
// cycles) are answered at once. A failed log-in is a test failure.
inline std::unique_ptr<qvtest::ClientProcess> logInScanning(const QString &folder, const qvtest::LoginUser &u,
                                                            const QString &station)
{
    QString why;
    qvtest::LoginOptions o{station};
    o.autoAnswerAfter = true;
    auto c = qvtest::startLoggedIn(folder, u, o, &why);
    EXPECT_TRUE(c) << why.toStdString();
    return c;
}

} // namespace presencetest
