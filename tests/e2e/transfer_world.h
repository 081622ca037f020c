#pragma once
// File transfer between real client processes, for the end-to-end tests and
// the benchmark: installations with short transfer waits, the user's steps
// on both sides (open a chat, offer a file in Form12, accept and choose the
// target in ToFile), test data and checks. Every step returns false with
// the reason in *why when it did not happen.
#include "account_sites.h"

#include "transfer/names.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <functional>

namespace transfertest {

using accounttest::Sites;
using accounttest::User;
using qvtest::ClientProcess;
using qvtest::DriverClient;

inline constexpr int kBlock = 5995;

// Every byte value, "(" + the receiver's account inside the data (also
// followed by the heads of a chat message, a block and a lock notice),
// "(" + another account followed by a head, then filler that repeats
// nothing in step with the blocks. The sender ends a block after each
// "(" + account; behind them come full blocks: "(" + the account and a head
// also stand across the border of the first full block and right before
// the border of the second.
inline QByteArray binaryData(qsizetype size, const QString &receiver)
{
    const QByteArray to = "(" + receiver.toLatin1();
    QByteArray data;
    for (int i = 0; i < 256; ++i)
        data.append(char(i));
    data += to + to + "QV!01LST" + to + "FILE3" + to + "SYSTEM-LOCK-!!!1(ZZ99ZQV!01" + to;
    const qsizetype border = data.size() + kBlock;
    quint32 x = 12345;
    while (data.size() < size) {
        x = x * 1103515245u + 12345u;
        data.append(char(x >> 24));
    }
    if (size > border + kBlock + 5) {
        data.replace(border - 3, 11, to + "FILE4");
        data.replace(border + kBlock - 6, 11, to + "QV!01");
    }
    data.truncate(size);
    return data;
}

inline QByteArray sha256(const QByteArray &b)
{
    return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex();
}

// Tests the condition every few milliseconds (a file growing on disk raises
// no event in the test process).
inline bool poll(const std::function<bool()> &pred, double seconds)
{
    return qvtest::pollUntil(pred, seconds, 0.005);
}

inline bool fail(QString *why, const QString &what, DriverClient &d)
{
    if (why)
        *why = what + QStringLiteral(": ") + d.lastError();
    return false;
}

// An installation on the user's address with the found-users rows; `fast`
// shortens the transfer waits so that time-outs come in seconds.
inline std::unique_ptr<qvtest::Installation> installFor(const Sites &sites, const User &u,
                                                        const QList<QStringList> &found, bool fast)
{
    auto inst = accounttest::install(sites, u.ip);
    if (!inst->ok())
        return inst;
    if (fast)
        inst->editSettings([](qv::Settings &s) {
            s.transferOfferWaitSeconds = 20;
            s.transferAckWaitSeconds = 4;
            s.transferReceiveIdleSeconds = 2;
            s.transferReceiveCheckSeconds = 1;
        });
    accounttest::addFoundUsers(*inst, found);
    return inst;
}

inline std::unique_ptr<ClientProcess> logIn(qvtest::Installation &inst, const User &u, const QString &station,
                                            QString *why)
{
    return qvtest::startLoggedIn(inst.dir(), u, {station}, why);
}

// Opens a chat with the user from the list shown (the found list when
// `found`), and waits until slot `slot` shows the name.
inline bool startChat(DriverClient &d, const User &u, bool found, int slot, QString *why)
{
    if (found && !d.click(QStringLiteral("Form1/Command9")))
        return fail(why, QStringLiteral("找到网友"), d);
    if (!qv::waitUntil([&] { return accounttest::gridRow(d, u.account) >= 0; }, 15))
        return fail(why, QStringLiteral("no row for ") + u.account, d);
    if (!d.chooseRow(QStringLiteral("Form1/GLIST1"), accounttest::gridRow(d, u.account))
        || !d.waitVisible(QStringLiteral("Form2")) || !d.click(QStringLiteral("Form2/Command1")))
        return fail(why, QStringLiteral("聊天"), d);
    if (!d.waitText(QStringLiteral("Form1/L_t%1").arg(slot), u.name, 20))
        return fail(why, QStringLiteral("slot %1").arg(slot), d);
    return true;
}

// 传送/接收文件, the file name, 点对点方式传送, 开始传送.
inline bool offer(DriverClient &d, const QString &name, QString *why)
{
    if (!d.click(QStringLiteral("Form1/Command12")) || !d.waitVisible(QStringLiteral("Form12"))
        || !d.setText(QStringLiteral("Form12/Text1"), name) || !d.click(QStringLiteral("Form12/Option2"))
        || !d.click(QStringLiteral("Form12/Command1")))
        return fail(why, QStringLiteral("offer ") + name, d);
    return true;
}

// The name in the save-location window, then 确  定.
inline bool chooseName(DriverClient &d, const QString &name, QString *why)
{
    if (!d.waitVisible(QStringLiteral("ToFile")) || !d.setText(QStringLiteral("ToFile/Text1"), name)
        || !d.click(QStringLiteral("ToFile/Command1")))
        return fail(why, QStringLiteral("ToFile ") + name, d);
    return true;
}

// Yes to the question (a box containing `question`), then the target name.
inline bool accept(DriverClient &d, const QString &question, const QString &name, QString *why)
{
    if (!d.answerBox(question, QStringLiteral("Yes"), 20))
        return fail(why, QStringLiteral("question ") + question, d);
    return chooseName(d, name, why);
}

// The receiver reports the whole file and the sender's status line says so.
inline bool finished(DriverClient &sender, DriverClient &receiver, QString *why, double seconds = 60)
{
    if (!receiver.answerBox(QStringLiteral("文件接收完成"), QStringLiteral("Ok"), seconds))
        return fail(why, QStringLiteral("文件接收完成"), receiver);
    if (!sender.waitText(QStringLiteral("Form1/Label4"), QStringLiteral("发送文件完成"), 20))
        return fail(why, QStringLiteral("发送文件完成"), sender);
    return true;
}

// Puts a file into the installation's kdat2 (where Form12 starts).
inline bool put(qvtest::Installation &inst, const QString &name, const QByteArray &data)
{
    QFile f(inst.file(QStringLiteral("kdat2/") + name));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace transfertest
