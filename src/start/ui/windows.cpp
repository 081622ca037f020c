#include "start/ui/windows.h"

#include "start/connecting.h"
#include "start/eventlog.h"
#include "start/startup.h"
#include "start/ui/common.h"
#include "start/ui/connectingwindow.h"
#include "start/ui/loginwindow.h"
#include "start/ui/mainwindow.h"
#include "start/ui/shapedwindow.h"
#include "start/ui/shellwindows.h"
#include "store/install.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <vector>

namespace qv::ui {

namespace {
template <typename W>
struct Slot {
    QPointer<W> window;
    std::vector<std::function<void(W *)>> hooks;
};

Slot<SplashWindow> gSt;
Slot<ConnectingWindow> gForm3;
Slot<LogViewerWindow> gRz;
Slot<TextWindow> gHelp2, gHelp1, gForm14;
Slot<SysInfoWindow> gSyshtm1;
Slot<InfoPageWindow> gXinxi;
Slot<BackgroundWindow> gShouf1;
Slot<LoginWindow> gALogin;
Slot<MainWindow> gForm1;

template <typename W, typename Make>
W *get(Slot<W> &slot, Make make, bool hooksAtCreation = true)
{
    if (!slot.window) {
        slot.window = make();
        if (hooksAtCreation)
            for (auto &hook : slot.hooks)
                hook(slot.window);
    }
    return slot.window;
}

template <typename W>
void addHook(Slot<W> &slot, std::function<void(W *)> hook)
{
    slot.hooks.push_back(hook);
    if (slot.window)
        hook(slot.window);
}

QString help2Text()
{
    return QStringLiteral(
        "一、硬件环境\n"
        "    CPU 奔腾以上，内存 64M 以上，调制解调器或宽带网络，硬盘剩余空间 50M 以上。\n\n"
        "二、软件环境\n"
        "    中文 Windows 98、2000 或 XP，区域设置为\"中国\"。\n\n"
        "三 、软件安装\n"
        "    运行 SETUP.EXE；再把更新文件复制到安装目录；区域设置为\"中国\"。\n\n"
        "四 、软件使用注意事项\n"
        "    帐号是用户的唯一标识，不能更改，不能用中文；用户网名每次登入时都可更改，"
        "可与其他用户相同，可以用中文；密码最多 10 个字符。\n");
}

QString help1Text()
{
    return QStringLiteral(
        "信息的写法举例（每条信息从第一列写起）：\n\n"
        "标题：出售二手电脑\n"
        "信息类型：买卖\n"
        "内容……\n");
}

QString lawText()
{
    return QStringLiteral(
        "网络与法律\n\n"
        "用户对自己在网上的言论和发布的信息负责。\n"
        "如在网上受到攻击或看到犯罪行为，请记下对方的帐号，保存谈话内容，并发邮件给管理员"
        "（admin@qelvara.example）。管理员可以暂停该帐号，或把记录交给司法机关。\n"
        "法律问题也可发到同一邮箱。\n");
}
} // namespace

SplashWindow *stWindow()
{
    return get(gSt, [] { return new SplashWindow; });
}

ConnectingWindow *form3()
{
    return get(gForm3, [] { return new ConnectingWindow; });
}

LogViewerWindow *rzWindow()
{
    return get(gRz, [] {
        auto *w = new LogViewerWindow;
        w->onClosed = [] {
            if (form1Loaded())
                form1()->setEnabled(true);
        };
        return w;
    });
}

TextWindow *help2()
{
    return get(gHelp2, [] {
        auto *w = new TextWindow(QStringLiteral("HELP2"), QStringLiteral("软件安装与使用"), QStringLiteral("关 闭"),
                                 QString::fromLatin1(shipped::kHelp2Text), help2Text());
        w->Text1->setGeometry(twipsRect(120, 120, 7560, 4440));
        w->Label1 = new QLabel(QStringLiteral("注意：一个帐号不能同时上网，否则系统将被锁住，或发生未知错误。"), w);
        w->Label1->setObjectName(QStringLiteral("Label1"));
        w->Label1->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
        w->Label1->setGeometry(twipsRect(120, 4680, 7560, 600));
        w->Label1->setWordWrap(true);
        w->onClosed = [] { aLogin()->show(); };
        return w;
    });
}

TextWindow *help1()
{
    return get(gHelp1, [] {
        return new TextWindow(QStringLiteral("HELP1"), QStringLiteral("帮助 -- Qelvara"), QStringLiteral("关    闭"),
                              QString::fromLatin1(shipped::kHelp1Text), help1Text());
    });
}

TextWindow *form14()
{
    return get(gForm14, [] {
        auto *w = new TextWindow(QStringLiteral("Form14"), QStringLiteral("网络与法律"), QStringLiteral("关  闭"),
                                 QString::fromLatin1(shipped::kLawText), lawText());
        w->onClosed = [w] {
            centreOnScreen(w);
            if (form1Loaded())
                form1()->setEnabled(true);
        };
        return w;
    });
}

SysInfoWindow *syshtm1()
{
    return get(gSyshtm1, [] {
        auto *w = new SysInfoWindow;
        w->onClosed = [] { aLogin()->setEnabled(true); };
        return w;
    });
}

InfoPageWindow *xinxi()
{
    return get(gXinxi, [] {
        auto *w = new InfoPageWindow;
        w->onClosed = [] {
            if (form1Loaded())
                form1()->setEnabled(true);
        };
        return w;
    });
}

BackgroundWindow *shouf1()
{
    return get(gShouf1, [] {
        auto *w = new BackgroundWindow;
        // The hooks of the scanner run at the window's load (first show).
        w->onLoad = [](BackgroundWindow *self) {
            for (auto &hook : gShouf1.hooks)
                hook(self);
        };
        return w;
    }, false);
}

LoginWindow *aLogin()
{
    return get(gALogin, [] { return new LoginWindow; });
}

MainWindow *form1()
{
    return get(gForm1, [] { return new MainWindow; });
}

bool form1Loaded() { return !gForm1.window.isNull(); }

void onForm1Load(std::function<void(MainWindow *)> hook) { addHook(gForm1, std::move(hook)); }
void onALoginCreated(std::function<void(LoginWindow *)> hook) { addHook(gALogin, std::move(hook)); }

void onShouf1Load(std::function<void(BackgroundWindow *)> hook)
{
    gShouf1.hooks.push_back(hook);
    // Already loaded (shown once): run now.
    if (gShouf1.window && gShouf1.window->isLoaded())
        hook(gShouf1.window);
}

void installShellHooks()
{
    setConnectingHooks({
        [] { form3()->showWindow(); },
        [] { form3()->hideWindow(); },
    });
}

void destroyWindows()
{
    setConnectingHooks({});
    setNotifyHooks({});
    setExitHooks({});
    delete gForm1.window;
    delete gALogin.window;
    delete gShouf1.window;
    delete gXinxi.window;
    delete gSyshtm1.window;
    delete gForm14.window;
    delete gHelp1.window;
    delete gHelp2.window;
    delete gRz.window;
    delete gForm3.window;
    delete gSt.window;
}

} // namespace qv::ui
