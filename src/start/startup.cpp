#include "start/startup.h"

#include "client/session.h"
#include "account/identity.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/wait.h"
#include "client/clientui.h"
#include "client/config.h"
#include "client/eventlog.h"
#include "client/instance.h"
#include "start/services.h"
#include "client/state.h"
#include "store/db.h"
#include "store/install.h"
#include "store/prepare.h"
#include "store/schema.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

namespace qv {

namespace {
constexpr double kExitWaitSeconds = 11;

void call(const std::function<void()> &f)
{
    if (f)
        f();
}

// Reports an unusable installation: the Chinese message in a box, the
// technical detail in the event log.
int badInstall(const QString &message, const QString &detail = QString())
{
    if (!detail.isEmpty())
        appendEventLog(detail);
    msgOk(message);
    return kExitBadInstall;
}

} // namespace

bool waitForNetwork(ClientServices &services)
{
    QvSocket *s = &services.statusReportSocket();
    // A host that accepts and closes at once still answered: the connect
    // event counts even when the closing state follows before the test.
    bool answered = false;
    const QMetaObject::Connection seen = QObject::connect(s, &QvSocket::connected, s, [&answered] { answered = true; });
    s->close();
    s->connectTo(services.session().probeHost, settings().homePort);
    for (;;) {
        if (waitUntil([&] { return answered || s->isConnected(); }, settings().networkWaitSeconds))
            break;
        if (msgYesNo(QStringLiteral("网未连上，是否等待？")) != Answer::Yes) {
            QObject::disconnect(seen);
            s->close();
            return false;
        }
        // A failed attempt can never connect: start a new one.
        if (s->state() == QvSocket::Error || s->state() == QvSocket::Closed || s->state() == QvSocket::Closing) {
            s->close();
            s->connectTo(services.session().probeHost, settings().homePort);
        }
    }
    QObject::disconnect(seen);
    s->close();
    return true;
}

int probeAndRecordIdentity(ClientSession &session)
{
    probeIdentity(session);
    writeIdentityFile(session);
    const int entries = readIdentityFile(session);
    const ClientUi &ui = ClientUi::of(session.ui);
    if (ui.fillIdentityLists)
        ui.fillIdentityLists(qMax(entries, 0));
    return entries;
}

int runStartupSequence(ClientServices &services, const StartupHooks &hooks)
{
    ClientSession &session = services.session();
    // One copy per installation folder, decided before any file is touched.
    if (!takeInstanceLock(installFolder())) {
        msgOk(alreadyRunningText());
        return kExitSecondCopy;
    }
    // The event log.
    if (!createEventLog())
        return badInstall(QStringLiteral("无法写日志文件 RZ.DAT，请检查安装目录!"));
    // Kind of system.
    probeVersion(session);
    // Welcome page and splash; no home site yet.
    call(hooks.showWelcomeAndSplash);
    session.homeHost.clear();
    session.homePath.clear();
    // Connectivity host.
    const UseDlStatus useDl = loadProbeHost(session);
    if (useDl != UseDlStatus::Ok)
        return badInstall(useDlErrorText(useDl));
    // The login window's place.
    call(hooks.prepareLoginWindow);
    // Databases prepared for a new run.
    session.slotData.socket.fill(kNoSocket);
    ensureDataFolders();
    const StoreCheck check = checkStore();
    if (!check.ok)
        return badInstall(check.message(), check.detail);
    QString error;
    if (!dataDb().isOpen())
        return badInstall(QStringLiteral("安装不完整: 无法打开数据库文件 DATA.LDA"));
    if (!prepareDatabasesForRun(&error))
        return badInstall(QStringLiteral("数据库文件损坏，程序不能继续!"), error);
    // Wait until the network answers.
    if (!waitForNetwork(services))
        return kExitNormal;
    // Identity probe and LDSYS.DAT.
    probeIdentity(session);
    writeIdentityFile(session);
    // The background window (its load runs now).
    call(hooks.showBackgroundWindow);
    // Read-back and the login window's lists.
    const int entries = readIdentityFile(session);
    if (hooks.fillIdentityLists)
        hooks.fillIdentityLists(qMax(entries, 0));
    return -1;
}

// --- exit ------------------------------------------------------------------

bool exitSequence(ClientServices &services)
{
    QvSocket *busy = &services.exitReportSocket();
    if (busy->state() != QvSocket::Closed) {
        busy->close();
        return false;
    }
    busy->close();
    const ClientUi &ui = services.ui();
    // The report goes out from the connect event.
    const QMetaObject::Connection report = QObject::connect(busy, &QvSocket::connected, busy, [&ui] {
        if (ui.exitReportSender)
            ui.exitReportSender();
    });
    busy->connectTo(services.session().homeHost, settings().homePort);
    ui.mainStatus.setEnabled(false);
    ui.mainStatus.setStatusLine(QStringLiteral("正在退出系统，请等10秒钟左右。"));
    waitUntil([busy] { return busy->state() == QvSocket::Closing || busy->state() == QvSocket::Closed; },
              kExitWaitSeconds);
    busy->close();
    QObject::disconnect(report);
    ui.end(kExitNormal);
    return true;
}

} // namespace qv
