// Full disks under real client processes: the receiver's download folder
// (where files and cards arrive) is a small tmpfs (small_disk.h), full
// before something arrives or filling while it arrives. Each case must
// report the failure in the client's words, never report success, and
// leave a file's resume marker saying exactly what is on disk, so that
// the receive can be resumed once there is room.
// Clients and gateway on 127.0.47.x (the home site of the account tests'
// world on its own free port). Needs root (mount); skipped otherwise.
#include "small_disk.h"
#include "transfer_world.h"

#include "platform/gbk.h"

#include <QDir>

#include <cctype>

using namespace transfertest;

namespace {

const QString kGateway = QStringLiteral("127.0.47.201");
const User kB{{QStringLiteral("F1002"), QStringLiteral("pwb"), QStringLiteral("乙")}, QStringLiteral("127.0.47.12")};
const User kC{{QStringLiteral("F1003"), QStringLiteral("pwc"), QStringLiteral("丙")}, QStringLiteral("127.0.47.13")};
const QString kWriteFailed = QStringLiteral("写入文件失败,请检查文件名是否正确或磁盘空间是否足够!");

enum class Flow { Receive, Card };

struct DiskCase {
    const char *name;
    Flow flow;
    qint64 diskBytes;   // size of the download folder's disk
    qint64 leave;       // bytes left free before the file arrives (-1: as mounted)
    qint64 fileBytes;
    qint64 resumeFrom = 0;  // bytes of the file on disk already, with their marker
};

const DiskCase kCases[] = {
    {"file fills the disk", Flow::Receive, 1024 * 1024, -1, 3 * 1024 * 1024 + 5},
    {"file on a full disk", Flow::Receive, 64 * 1024, 0, 200 * 1024},
    {"file with room for a part of a block", Flow::Receive, 64 * 1024, 8192, 200 * 1024},
    {"file resumed on a full disk", Flow::Receive, 128 * 1024, 0, 200 * 1024, 3 * kBlock},
    {"card on a full disk", Flow::Card, 64 * 1024, 0, 0},
};

class FullDisk : public ::testing::TestWithParam<DiskCase> {
protected:
    void SetUp() override
    {
        const QString why = qvtest::SmallDisk::unavailable();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        const QString failed = sites.start({kB, kC}, {{QStringLiteral("S4701"), QStringLiteral("满盘网吧"), kGateway, QStringLiteral("北京")}});
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }
    Sites sites;
    QString why;
};

} // namespace

TEST_P(FullDisk, ArrivalReportsTheFailureNeverSuccess)
{
    const DiskCase &dc = GetParam();
    auto instB = installFor(sites, kB, {{kC.ip, kC.name, kC.account, QString()}}, true);
    auto instC = installFor(sites, kC, {}, true);
    ASSERT_TRUE(instB->ok() && instC->ok());
    qvtest::SmallDisk disk(instC->file(QStringLiteral("kdat1")), dc.diskBytes);
    ASSERT_TRUE(disk.ok()) << disk.error().toStdString();
    const QByteArray data = binaryData(dc.fileBytes, kC.account);
    const QString target = instC->file(QStringLiteral("kdat1/full.bin"));
    const QString marker = qv::resumeMarkerPath(target);
    if (dc.resumeFrom > 0) {
        QFile t(target), m(marker);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly) && t.write(data.left(dc.resumeFrom)) == dc.resumeFrom);
        ASSERT_TRUE(m.open(QIODevice::WriteOnly) && m.write(QByteArray::number(dc.resumeFrom) + "\r\n") > 0);
    }
    if (dc.leave >= 0)
        ASSERT_TRUE(disk.fill(dc.leave));
    auto b = logIn(*instB, kB, kGateway, &why);
    ASSERT_TRUE(b) << why.toStdString();
    auto c = logIn(*instC, kC, kGateway, &why);
    ASSERT_TRUE(c) << why.toStdString();
    DriverClient &db = b->driver(), &dcl = c->driver();

    ASSERT_TRUE(startChat(db, kC, true, 1, &why)) << why.toStdString();
    ASSERT_TRUE(dcl.waitContains(QStringLiteral("Form1/T_t[0]"), QStringLiteral("你好"), 10));
    if (dc.flow == Flow::Card) {
        // B sends a card composed on the second picture; C cannot store it.
        ASSERT_TRUE(db.click(QStringLiteral("Form1/CmdSendCard")));
        ASSERT_TRUE(db.waitWindow(QStringLiteral("Form8W")));
        ASSERT_TRUE(db.click(QStringLiteral("Form8W/Image1[1]")));
        ASSERT_TRUE(db.waitVisible(QStringLiteral("Form8W/Text1"))) << db.lastError().toStdString();
        ASSERT_TRUE(db.setText(QStringLiteral("Form8W/Text1"), QStringLiteral("新年好")));
        ASSERT_TRUE(db.click(QStringLiteral("Form8W/Command7")));
        ASSERT_TRUE(db.answerBox(QStringLiteral("贺卡已发出!"), QStringLiteral("Ok")));
        ASSERT_TRUE(dcl.waitContains(QStringLiteral("Form1/T_t[0]"), QStringLiteral("乙:有贺卡送来,但贺卡文件夹kdat1已满或不能写入,贺卡未能保存!"), 10))
            << dcl.text(QStringLiteral("Form1/T_t[0]")).toStdString();
        EXPECT_FALSE(dcl.text(QStringLiteral("Form1/T_t[0]")).contains(QStringLiteral("请查看")));
        EXPECT_EQ(QDir(disk.folder()).entryList({QStringLiteral("*.ka")}, QDir::Files), QStringList());
        return;
    }
    ASSERT_TRUE(put(*instB, QStringLiteral("full.bin"), data));
    ASSERT_TRUE(offer(db, QStringLiteral("full.bin"), &why)) << why.toStdString();
    ASSERT_TRUE(accept(dcl, QStringLiteral("你是否接收？"), QStringLiteral("full.bin"), &why)) << why.toStdString();
    if (dc.resumeFrom > 0)
        ASSERT_TRUE(dcl.answerBox(QStringLiteral("文件已存在，你是否要替换或断点续载？"), QStringLiteral("No")));
    ASSERT_TRUE(dcl.answerBox(kWriteFailed, QStringLiteral("Ok"), 60)) << c->describe().toStdString();
    // Where nothing could be opened the save location comes back (the user
    // would choose another folder); the test stops there.

    const QByteArray got = instC->read(QStringLiteral("kdat1/full.bin"));
    EXPECT_LT(got.size(), data.size());
    EXPECT_EQ(got, data.left(got.size()));
    EXPECT_GE(got.size(), dc.resumeFrom);
    // The marker, where there is one, says what is on disk.
    if (QFile::exists(marker))
        EXPECT_EQ(qv::fromGbk(instC->read(QStringLiteral("kdat1/full.bin.！F"))), QString::number(got.size()) + QStringLiteral("\r\n"));
    // Never a success, on either side.
    EXPECT_FALSE(qvtest::pollUntil([&] { return db.text(QStringLiteral("Form1/Label4")).contains(QStringLiteral("发送文件完成")); }, 5));
    for (const qvtest::BoxInfo &box : dcl.boxHistory())
        EXPECT_FALSE(box.text.contains(QStringLiteral("文件接收完成"))) << box.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDisk, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DiskCase> &i) {
                             std::string n = i.param.name;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });
