// Greeting cards and icons between real client processes logged in at one
// station: a card composed in A's workshop is stored on B as the next card
// file, queued, and opened in B's viewer with the same text, colours, size
// and position; an icon sent by A shows in B's slot and speech bubble.
// Clients and the gateway on 127.0.14.x (the home site of the account
// tests' world on its own free port).
#include "account_sites.h"

#include "cards/card.h"
#include "platform/gbk.h"

#include <QFile>
#include <QJsonArray>
#include <QRect>

using namespace accounttest;
using qvtest::ClientProcess;
using qvtest::DriverClient;

namespace {

const QString kGateway = QStringLiteral("127.0.14.201");
const qvtest::LoginUser kA{QStringLiteral("K1001"), QStringLiteral("pwa"), QStringLiteral("甲")};
const qvtest::LoginUser kB{QStringLiteral("K1002"), QStringLiteral("pwb"), QStringLiteral("乙")};

QRect geometry(DriverClient &d, const QString &path)
{
    const QJsonArray g = d.get(path).value(QStringLiteral("geometry")).toArray();
    return g.size() == 4 ? QRect(g[0].toInt(), g[1].toInt(), g[2].toInt(), g[3].toInt()) : QRect();
}

// Where the card text lies on its picture, and its size, in pixels.
QRect textOnPicture(DriverClient &d, const QString &window)
{
    const QRect text = geometry(d, window + QStringLiteral("/Label2"));
    const QRect picture = geometry(d, window + QStringLiteral("/Picture1"));
    return text.translated(-picture.topLeft());
}

} // namespace

TEST(CardsClients, CardAndIconTravelFromWorkshopAndIconWindowToViewerAndSlot)
{
    Sites sites;
    const QString failed = sites.start({kA, kB}, {{QStringLiteral("S1401"), QStringLiteral("卡片网吧"), kGateway, QStringLiteral("杭州")}});
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    auto instA = install(sites, QStringLiteral("127.0.14.11"));
    auto instB = install(sites, QStringLiteral("127.0.14.12"));
    ASSERT_TRUE(instA->ok() && instB->ok());
    QString why;
    const qvtest::LoginOptions at{kGateway};
    auto a = qvtest::startLoggedIn(instA->dir(), kA, at, &why);
    ASSERT_TRUE(a) << why.toStdString();
    auto b = qvtest::startLoggedIn(instB->dir(), kB, at, &why);
    ASSERT_TRUE(b) << why.toStdString();
    DriverClient &da = a->driver(), &db = b->driver();

    // A chats with B through the station.
    ASSERT_TRUE(qvtest::pollUntil([&] { return gridRow(da, kB.account) >= 0; }, 20));
    ASSERT_TRUE(da.chooseRow(QStringLiteral("Form1/GLIST1"), gridRow(da, kB.account)));
    ASSERT_TRUE(da.waitVisible(QStringLiteral("Form2")));
    ASSERT_TRUE(da.click(QStringLiteral("Form2/Command1")));
    ASSERT_TRUE(da.waitText(QStringLiteral("Form1/L_t1"), kB.name, 20)) << a->describe().toStdString();
    ASSERT_TRUE(db.waitContains(QStringLiteral("Form1/T_t[0]"), QStringLiteral("你好"), 10));

    // A composes a card on the second picture and sends it.
    ASSERT_TRUE(da.click(QStringLiteral("Form1/CmdSendCard")));
    ASSERT_TRUE(da.waitWindow(QStringLiteral("Form8W")));
    ASSERT_TRUE(da.click(QStringLiteral("Form8W/Image1[1]")));
    ASSERT_TRUE(da.waitVisible(QStringLiteral("Form8W/Text1"))) << da.lastError().toStdString();
    ASSERT_TRUE(da.setText(QStringLiteral("Form8W/Text1"), QStringLiteral("生日快乐！\n(小乙);天天开心")));
    ASSERT_TRUE(da.setText(QStringLiteral("Form8W/Combo2"), QStringLiteral("16")));
    ASSERT_TRUE(da.setText(QStringLiteral("Form8W/Text2"), QStringLiteral("1200")));
    ASSERT_TRUE(da.click(QStringLiteral("Form8W/mnuFore[2]"), true));  // 蓝
    ASSERT_TRUE(da.click(QStringLiteral("Form8W/mnuOpaque"), true));
    ASSERT_TRUE(da.click(QStringLiteral("Form8W/mnuBack[5]"), true));  // 亮黄
    const QRect sent = textOnPicture(da, QStringLiteral("Form8W"));
    ASSERT_TRUE(da.click(QStringLiteral("Form8W/Command7")));
    ASSERT_TRUE(da.answerBox(QStringLiteral("贺卡已发出!"), QStringLiteral("Ok")));
    EXPECT_TRUE(da.text(QStringLiteral("Form1/T_t[0]")).startsWith(QStringLiteral("甲:贺卡已送出！")));

    // B stores it as kdat1\001.ka and queues it.
    const QString line = QStringLiteral("甲:有贺卡送来,请查看,文件名为: ");
    ASSERT_TRUE(db.waitContains(QStringLiteral("Form1/T_t[0]"), line, 10)) << b->describe().toStdString();
    EXPECT_TRUE(db.text(QStringLiteral("Form1/T_t[0]")).startsWith(line + instB->file(QStringLiteral("kdat1/001.ka"))));
    const qv::cards::CardFile stored = qv::cards::parseCardFile(instB->read(QStringLiteral("kdat1/001.ka")));
    ASSERT_EQ(stored.error, qv::cards::ReadError::None);
    EXPECT_EQ(stored.senderName, kA.name);
    EXPECT_EQ(stored.card.picture, QStringLiteral("pic\\ka\\ka02.bmp"));
    EXPECT_EQ(stored.card.text, QStringLiteral("生日快乐！\r\n(小乙);天天开心"));
    EXPECT_EQ(stored.card.height, 1200);
    EXPECT_EQ(stored.card.textColour, 0xFF0000);
    EXPECT_EQ(stored.card.backColour, 0xC0FFFF);

    // B's viewer opens the queued card by itself, as A composed it.
    ASSERT_TRUE(db.enabled(QStringLiteral("Form1/CmdReadCards")));
    ASSERT_TRUE(db.click(QStringLiteral("Form1/CmdReadCards")));
    ASSERT_TRUE(db.waitVisible(QStringLiteral("Form9/Label2"))) << b->describe().toStdString();
    EXPECT_EQ(db.text(QStringLiteral("Form9/Label2")), QStringLiteral("生日快乐！\n(小乙);天天开心"));
    EXPECT_EQ(db.fg(QStringLiteral("Form9/Label2")), QStringLiteral("#0000ff"));
    EXPECT_EQ(db.bg(QStringLiteral("Form9/Label2")), QStringLiteral("#ffffc0"));
    EXPECT_EQ(db.get(QStringLiteral("Form9/Label2")).value(QStringLiteral("fontSize")).toDouble(), 16);
    EXPECT_EQ(textOnPicture(db, QStringLiteral("Form9")), sent);
    // Left without a copy: the queued card's file goes.
    ASSERT_TRUE(db.click(QStringLiteral("Form9/Command4")));
    ASSERT_TRUE(db.answerBox(QStringLiteral("你是否要另存这张贺卡？"), QStringLiteral("No")));
    ASSERT_TRUE(db.waitWindowGone(QStringLiteral("Form9")));
    EXPECT_FALSE(QFile::exists(instB->file(QStringLiteral("kdat1/001.ka"))));

    // A sends the first icon with its own saying.
    ASSERT_TRUE(da.click(QStringLiteral("Form8W/Command6")));
    ASSERT_TRUE(da.click(QStringLiteral("Form8W/Command5")));
    ASSERT_TRUE(da.click(QStringLiteral("Form1/CmdSendIcon")));
    ASSERT_TRUE(da.waitWindow(QStringLiteral("Form7")));
    ASSERT_TRUE(da.click(QStringLiteral("Form7/Image1[0]")));
    ASSERT_TRUE(da.waitVisible(QStringLiteral("Form7/Text2")));
    ASSERT_TRUE(da.setText(QStringLiteral("Form7/Text2"), QStringLiteral("你好 (朋友)")));
    ASSERT_TRUE(da.click(QStringLiteral("Form7/Command7")));
    ASSERT_TRUE(da.answerBox(QStringLiteral("图标已发出!"), QStringLiteral("Ok")));
    ASSERT_TRUE(da.click(QStringLiteral("Form7/Command6")));
    ASSERT_TRUE(da.click(QStringLiteral("Form7/Command5")));

    // B sees the line, and 看图标 shows the icon with the saying.
    ASSERT_TRUE(db.waitContains(QStringLiteral("Form1/T_t[0]"), QStringLiteral("甲:有图标送来,请查看！"), 10));
    ASSERT_TRUE(db.click(QStringLiteral("Form1/CmdShowIcon")));
    ASSERT_TRUE(db.waitText(QStringLiteral("Form1/CmdShowIcon"), QStringLiteral("隐去图标")));
    EXPECT_TRUE(db.visible(QStringLiteral("Form1/IconPicture")));
    EXPECT_TRUE(db.get(QStringLiteral("Form1/IconPicture")).value(QStringLiteral("hasPicture")).toBool());
    EXPECT_EQ(db.text(QStringLiteral("Form1/IconSaying")), QStringLiteral("你好 (朋友)"));
    ASSERT_TRUE(db.click(QStringLiteral("Form1/CmdShowIcon")));
    EXPECT_TRUE(db.waitText(QStringLiteral("Form1/CmdShowIcon"), QStringLiteral("看图标")));
    EXPECT_FALSE(db.visible(QStringLiteral("Form1/IconPicture")));
    // A's own slot shows the icon it sent.
    ASSERT_TRUE(da.click(QStringLiteral("Form1/CmdShowIcon")));
    EXPECT_TRUE(da.waitText(QStringLiteral("Form1/IconSaying"), QStringLiteral("你好 (朋友)")));
}
