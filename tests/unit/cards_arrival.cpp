// Cards and icons arriving at a chat engine from a peer, the bad ones
// included: a card of 10,000 lines (refused), 600 cards (the 501st and later replace
// 500.ka after one message at a time), an icon that names a file outside
// pic. Nothing is written outside kdat1 and every line is answered.
// Address 127.0.14.40, port 30410.
#include "cards/card.h"
#include "cards/icons.h"
#include "chat/engine.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/socket.h"
#include "platform/wait.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qv;

namespace {

const QString kOwnIp = QStringLiteral("127.0.14.40");
const QString kPeerIp = QStringLiteral("127.0.14.41");
constexpr int kPort = 30410;

QStringList filesUnder(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

QString cardMessage(const QString &text)
{
    cards::Card c;
    c.picture = QStringLiteral("pic\\ka\\ka01.bmp");
    c.text = text;
    return wire::buildCardMessage(QStringLiteral("PEER2"), kPeerIp, QStringLiteral("小乙"), cards::buildPayload(c),
                                  QStringLiteral("OWN01"));
}

} // namespace

TEST(CardsArrival, LongCardsManyCardsAndIconsFromAPeer)
{
    QTemporaryDir dir;
    setInstallFolder(dir.path());
    QDir(dir.path()).mkpath(QStringLiteral("pic"));
    QStringList boxes;
    setBoxPresenter([&](const BoxRequest &r) {
        boxes << r.text;
        return r.defaultAnswer;
    });
    Identity id{QStringLiteral("OWN01"), QStringLiteral("自己"), kOwnIp};
    SlotData table;
    EngineOptions o;
    o.bindAddress = kOwnIp;
    o.peerPort = kPort;
    o.gatewayPort = kPort + 1;
    o.textHoldMs = 500;
    ChatEngine engine(id, table, o);
    ASSERT_TRUE(engine.startListening());
    int handled = 0;
    QObject::connect(&engine, &ChatEngine::messageHandled, &engine, [&](int, const QString &) { ++handled; });
    QvSocket peer;
    peer.setBindAddress(kPeerIp);
    QString received;
    QObject::connect(&peer, &QvSocket::dataArrival, &peer, [&](qint64) { received += peer.getText(); });
    peer.connectTo(kOwnIp, kPort);
    ASSERT_TRUE(waitUntil([&] { return peer.isConnected(); }, 5));
    auto send = [&](const QString &text) {
        const int target = handled + 1;
        ASSERT_TRUE(peer.sendText(text));
        ASSERT_TRUE(waitUntil([&] { return handled >= target; }, 20));
    };

    // 2,000 lines: stored whole as 001.ka.
    auto manyLines = [](int n) {
        QStringList lines;
        for (int i = 0; i < n; ++i)
            lines << QStringLiteral("第%1行;(%1)").arg(i);
        return lines.join(QLatin1String("\r\n"));
    };
    send(cardMessage(manyLines(2000)));
    const cards::CardFile first = cards::readCardFile(installPath(QStringLiteral("kdat1\\001.ka")));
    ASSERT_EQ(first.error, cards::ReadError::None);
    EXPECT_EQ(first.card.text, manyLines(2000));
    // 10,000 lines arrive in parts (longer than a message may be held): a
    // cut card is not stored.
    send(cardMessage(manyLines(10000)));
    waitSeconds(1.5);
    EXPECT_EQ(QDir(installPath(QStringLiteral("kdat1"))).entryList(QDir::Files), QStringList{QStringLiteral("001.ka")});

    // 599 more: 500 files, the later ones replace 500.ka; every card is
    // queued and answered.
    for (int i = 2; i <= 600; ++i)
        send(cardMessage(QStringLiteral("卡%1").arg(i)));
    EXPECT_EQ(QDir(installPath(QStringLiteral("kdat1"))).entryList(QDir::Files).size(), 500);
    EXPECT_EQ(cards::readCardFile(installPath(QStringLiteral("kdat1\\500.ka"))).card.text, QStringLiteral("卡600"));
    EXPECT_EQ(engine.cardQueue().count(QLatin1Char('\n')), 600);
    EXPECT_EQ(boxes.size(), 100);
    EXPECT_TRUE(boxes.isEmpty() || boxes.first() == QStringLiteral("文件太多了，将替换“文件名=500” 的文件"));
    ASSERT_TRUE(waitUntil([&] { return received.count(QStringLiteral("QV!01S(PEER2")) >= 600; }, 10));

    // An icon naming a file outside pic is kept as text and never shown.
    send(wire::buildIconMessage(QStringLiteral("PEER2"), kPeerIp, QStringLiteral("小乙"),
                                QStringLiteral("..\\..\\etc\\passwd"), QStringLiteral("嘿"), QStringLiteral("OWN01")));
    QString tag = table.boxes[table.box[1]].tag;
    EXPECT_EQ(tag, QStringLiteral(":(..\\..\\etc\\passwd)嘿"));
    EXPECT_EQ(cards::iconToShow(&tag).result, cards::IconToShow::Result::Missing);

    // Nothing but card files was written.
    for (const QString &f : filesUnder(dir.path()))
        EXPECT_TRUE(f.startsWith(QStringLiteral("kdat1/")) && f.endsWith(QStringLiteral(".ka"))) << f.toStdString();
    setBoxPresenter({});
}
