// The qelvara program.
//   qelvara [--folder DIR] [--driver NAME]
//   qelvara --setup DIR [--loopback ADDR] [--home HOST[:PORT]] [--probe HOST] [--user ACCOUNT:NAME]
// --user records ACCOUNT as having logged in with the display name NAME, so
// that the log-in window of the new installation comes up with both filled.
#include "account/login.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "start/services.h"
#include "start/startup.h"
#include "client/session.h"
#include "account/ui/accountui.h"
#include "cards/ui/cardsui.h"
#include "infoboard/ui/infoboardwindow.h"
#include "friends/ui/friendsui.h"
#include "presence/ui/presenceui.h"
#include "shell/boxpresenter.h"
#include "shell/loginwindow.h"
#include "shell/forms.h"
#include "store/install.h"
#include "shell/cursorblink.h"
#include "transfer/ui/transferwindow.h"
#include "testdriver/driver.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace {

struct CommandLine {
    QString folder;
    QString driver;
    bool setup = false;
    QString setupDir;
    QString loopback;
    QString home;
    QString probe;
    QString user;
    QString error;
};

CommandLine parse(int argc, char **argv)
{
    CommandLine c;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        auto value = [&](QString &out) {
            if (i + 1 >= argc || QString::fromLocal8Bit(argv[i + 1]).startsWith(QLatin1String("--")))
                c.error = arg + QStringLiteral(" needs a value");
            else
                out = QString::fromLocal8Bit(argv[++i]);
        };
        if (arg == QLatin1String("--folder"))
            value(c.folder);
        else if (arg == QLatin1String("--driver"))
            value(c.driver);
        else if (arg == QLatin1String("--setup")) {
            c.setup = true;
            value(c.setupDir);
        } else if (arg == QLatin1String("--loopback"))
            value(c.loopback);
        else if (arg == QLatin1String("--home"))
            value(c.home);
        else if (arg == QLatin1String("--probe"))
            value(c.probe);
        else if (arg == QLatin1String("--user"))
            value(c.user);
        else
            c.error = QStringLiteral("unknown argument: ") + arg;
        if (!c.error.isEmpty())
            break;
    }
    if (c.error.isEmpty() && !c.setup && (!c.loopback.isEmpty() || !c.home.isEmpty() || !c.probe.isEmpty() || !c.user.isEmpty()))
        c.error = QStringLiteral("--loopback, --home, --probe and --user go with --setup");
    if (c.error.isEmpty() && c.setup && (!c.folder.isEmpty() || !c.driver.isEmpty()))
        c.error = QStringLiteral("--setup cannot be combined with --folder or --driver");
    return c;
}

void usage(const QString &error)
{
    std::fprintf(stderr,
                 "qelvara: %s\n"
                 "usage: qelvara [--folder DIR] [--driver NAME]\n"
                 "       qelvara --setup DIR [--loopback ADDR] [--home HOST[:PORT]] [--probe HOST] [--user ACCOUNT:NAME]\n",
                 error.toLocal8Bit().constData());
}

// ACCOUNT:NAME as a log-in on the new installation would store it; both
// parts must pass the log-in window's rules.
bool recordUser(const QString &folder, const QString &user, QString *error)
{
    const int colon = int(user.indexOf(QLatin1Char(':')));
    const QString account = user.left(colon);
    const QString name = user.mid(colon + 1);
    if (colon != 5 || !qv::loginAccountRule(account).ok || name.isEmpty() || !qv::loginNameRule(name).ok) {
        *error = QStringLiteral("--user wants ACCOUNT:NAME (five of 0-9 A-Z, a display name the log-in window accepts)");
        return false;
    }
    qv::setInstallFolder(QDir(folder).absolutePath());
    if (!qv::storeLoginRow(account, name)) {
        *error = QStringLiteral("cannot store the user in STRSYSU.LDA");
        return false;
    }
    return true;
}

int runSetup(int argc, char **argv, const CommandLine &c)
{
    QCoreApplication app(argc, argv);
    qv::InstallOptions opt;
    opt.loopbackAddress = c.loopback;
    opt.probeHost = c.probe;
    if (!c.home.isEmpty()) {
        // HOST[:PORT] — the port is taken off when it is all digits.
        QString host = c.home;
        const int colon = int(host.lastIndexOf(QLatin1Char(':')));
        if (colon > 0) {
            bool ok = false;
            const int port = host.mid(colon + 1).toInt(&ok);
            if (ok && port > 0 && port < 65536) {
                opt.homePort = port;
                host = host.left(colon);
            }
        }
        opt.homeHost = host;
    }
    QString error;
    if (!qv::installTo(c.setupDir, opt, &error)) {
        std::fprintf(stderr, "qelvara: setup failed: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    if (!c.user.isEmpty() && !recordUser(c.setupDir, c.user, &error)) {
        std::fprintf(stderr, "qelvara: setup failed: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    std::printf("%s\n", QDir(c.setupDir).absolutePath().toLocal8Bit().constData());
    return 0;
}

// A message the user sees before leaving: a box, and the text on stderr.
int fail(const QString &text, int code)
{
    std::fprintf(stderr, "qelvara: %s\n", text.toUtf8().constData());
    qv::msgOk(text);
    return code;
}

int runClient(int argc, char **argv, const CommandLine &c)
{
    // The plain poll() event loop instead of GLib's: each wake-up (a timer,
    // a socket's data, a posted event) costs a fraction of GLib's round of
    // prepare, query, check and dispatch. Nothing here needs a GLib loop.
    // Programs started from here see the environment as it was.
    const bool noGlibGiven = qEnvironmentVariableIsSet("QT_NO_GLIB");
    if (!noGlibGiven)
        qputenv("QT_NO_GLIB", "1");
    QApplication app(argc, argv);
    if (!noGlibGiven)
        qunsetenv("QT_NO_GLIB");
    QApplication::setApplicationName(QStringLiteral("qelvara"));
    QApplication::setQuitOnLastWindowClosed(false);
    qv::ui::installCursorBlinkTimeout();

    // The test driver answers the message boxes itself.
    if (c.driver.isEmpty())
        qv::ui::installMessageBoxPresenter();
    else
        qv::startTestDriver(c.driver);

    QString folder = c.folder;
    if (folder.isEmpty()) {
        QString error;
        // An installed client copies the template installed beside it
        // (bin/../share/qelvara); one run from its build folder makes it anew.
        const QString shipped = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/qelvara"));
        folder = qv::ensureUserInstallation(QDir(shipped).exists() ? QDir::cleanPath(shipped) : QString(), &error);
        if (folder.isEmpty())
            return fail(QStringLiteral("无法建立安装目录，程序不能继续!\n") + error, qv::kExitBadInstall);
    }
    if (!QFileInfo(folder).isDir())
        return fail(QStringLiteral("安装目录不存在: ") + folder, qv::kExitBadInstall);
    folder = QDir(folder).absolutePath();
    QDir::setCurrent(folder);
    qv::setInstallFolder(folder);

    bool ok = true;
    QString error;
    qv::Settings s = qv::loadSettings(folder, &ok, &error);
    if (!ok)
        return fail(QStringLiteral("设置文件 qelvara.ini 无法读取或已损坏，程序不能继续!\n") + error,
                    qv::kExitBadInstall);
    qv::settings() = s;

    // The client's service objects live as long as the program runs.
    qv::ClientSession session;
    qv::ClientServices services(session);
    // The forms, each made from the services on its first use.
    qv::ui::Forms forms(services);
    qv::ui::installShellHooks(forms);
    qv::ui::installAccountUi(forms);
    qv::ui::installPresenceUi(forms);
    qv::ui::installCardsUi(forms);
    qv::ui::installInfoBoardUi(forms);
    qv::ui::installTransferUi(forms);
    qv::ui::installFriendsUi(forms);
    int code = forms.loginWindow()->load();
    if (code < 0) {
        forms.loginWindow()->show();
        code = app.exec();
    }
    // Every way out ends the process alike: instance lock released,
    // databases closed, no window or socket torn down one by one.
    qv::endProcess(code);
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    const CommandLine c = parse(argc, argv);
    if (!c.error.isEmpty()) {
        usage(c.error);
        return qv::kExitUsage;
    }
    if (c.setup)
        return runSetup(argc, argv, c);
    return runClient(argc, argv, c);
}
