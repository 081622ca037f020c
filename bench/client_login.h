#pragma once
// A client process logged in at a station of its own on loopback: the home
// site and the station's gateway started, the client installed and started,
// logged in with the password "pwd" and the name "测".
#include "../tests/e2e/account_sites.h"

#include "platform/wait.h"

#include <cstdio>
#include <memory>

// Logs a started client in and chooses the station whose gateway is at
// gatewayAddr; false when the main window does not come.
inline bool logInAtStation(qvtest::ClientProcess &client, const QString &account, const QString &gatewayAddr)
{
    using namespace accounttest;
    qvtest::DriverClient &d = client.driver();
    d.waitWindow(QStringLiteral("ALogin"), 30);
    fillLogin(d, account, QStringLiteral("pwd"), QStringLiteral("测"));
    d.click(QStringLiteral("ALogin/cmdOK"));
    d.answerBox(QStringLiteral("编缉个人信息"), QStringLiteral("No"), 30);
    d.waitWindow(QStringLiteral("Form6"), 10);
    qv::waitUntil([&] { return stationRow(d, gatewayAddr) >= 0; }, 10);
    d.chooseRow(QStringLiteral("Form6/GLIST1"), stationRow(d, gatewayAddr), true);
    if (!d.waitWindow(QStringLiteral("Form1"), 30)) {
        std::fprintf(stderr, "log-in failed\n%s\n", client.describe().toUtf8().constData());
        return false;
    }
    return true;
}

struct LoggedInClient {
    accounttest::Sites sites;
    std::unique_ptr<qvtest::Installation> inst;
    std::unique_ptr<qvtest::ClientProcess> client;

    // False, with the reason on stderr, when any step fails.
    bool start(const QString &account, const QString &station, const QString &gatewayAddr, const QString &clientIp)
    {
        const QString failed = sites.start({{account, QStringLiteral("pwd"), QStringLiteral("测")}},
                                           {{station, QStringLiteral("测试站"), gatewayAddr, QStringLiteral("本地")}});
        if (!failed.isEmpty()) {
            std::fprintf(stderr, "servers did not start: %s\n", qPrintable(failed));
            return false;
        }
        inst = accounttest::install(sites, clientIp);
        client = std::make_unique<qvtest::ClientProcess>(inst->dir());
        if (!client->start()) {
            std::fprintf(stderr, "client did not start\n");
            return false;
        }
        return logInAtStation(*client, account, gatewayAddr);
    }
};
