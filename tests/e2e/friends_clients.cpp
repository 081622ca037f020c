// Friends between real client processes, logged in through the reference
// home site and gateways: 加为好友 on every route (own gateway, direct, a
// new and a shared socket to a foreign gateway) and again to edit the row,
// 对方信息页, 删除好友, 上线好友 ⇄ 所有好友; the friend-data text written to a
// file, mailed to a real SMTP server (aiosmtpd) and read in by another
// account; the friends stored at a game station and read back by another
// installation of the same account.
// Clients and gateways on 127.0.13.x, the SMTP server on 127.0.13.61.
#include "account_sites.h"
#include "login_flow.h"
#include "smtp_server.h"

#include "platform/gbk.h"

using namespace accounttest;
using qvtest::ClientProcess;
using qvtest::DriverClient;

namespace {

const QString kGateway1 = QStringLiteral("127.0.13.201");
const QString kGateway2 = QStringLiteral("127.0.13.202");
const QString kSmtp = QStringLiteral("127.0.13.61");
constexpr int kSmtpPort = 2525;

const User kA{{QStringLiteral("F1001"), QStringLiteral("pwa"), QStringLiteral("甲")}, QStringLiteral("127.0.13.11")};
const User kB{{QStringLiteral("F1002"), QStringLiteral("pwb"), QStringLiteral("乙")}, QStringLiteral("127.0.13.12")};
const User kC{{QStringLiteral("F1003"), QStringLiteral("pwc"), QStringLiteral("丙")}, QStringLiteral("127.0.13.13")};
const User kE{{QStringLiteral("F1004"), QStringLiteral("pwe"), QStringLiteral("戊")}, QStringLiteral("127.0.13.14")};

// Column list shared by the friend-row comparisons. Ordering by rowid makes each compared list
// follow insertion order, so a read-in must add rows in the order the text gives them.
const char kFriendColumns[] = "select MYZH, zh, YHM, NL, XCW, DH, LX, LP, DZ from DATA_F order by rowid";

class FriendsClients : public ::testing::Test {
protected:
    // Starts the home site with the four accounts and the two stations S3001 on kGateway1 and
    // S3002 on kGateway2. A non-empty return is the reason it failed, and it stops the test before
    // any installation is made.
    void SetUp() override
    {
        const QString failed = sites.start({kA, kB, kC, kE},
                                           {{QStringLiteral("S3001"), QStringLiteral("一号网吧"), kGateway1, QStringLiteral("北京")},
                                            {QStringLiteral("S3002"), QStringLiteral("二号网吧"), kGateway2, QStringLiteral("上海")}});
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }

    // An installation on the user's address with rows written before the
    // client starts (sql, values).
    std::unique_ptr<qvtest::Installation> installFor(const User &u, const QList<QPair<QString, QStringList>> &rows = {},
                                                     const QString &ip = QString())
    {
        auto inst = install(sites, ip.isEmpty() ? u.ip : ip);
        EXPECT_TRUE(inst->ok()) << inst->error().toStdString();
        // The SMTP host, port and sender are edited into the settings before any rows are written
        // or any client starts, so they are already in place at launch.
        inst->editSettings([](qv::Settings &s) {
            s.smtpHost = kSmtp;
            s.smtpPort = kSmtpPort;
            s.mailSender = QStringLiteral("qelvara@qelvara.example");
        });
        // Rows go into DATA.LDA one at a time in list order, so their rowids follow the order of
        // the list.
        for (const auto &r : rows)
            exec(*inst, QStringLiteral("DATA.LDA"), r.first, r.second);
        return inst;
    }

    // Runs one prepared statement against a database file of the installation, binding the values
    // by position in order. A failing statement is reported through EXPECT and does not end the
    // test.
    static void exec(qvtest::Installation &inst, const QString &file, const QString &sql, const QStringList &values)
    {
        const QString conn = QStringLiteral("friendstest-write");
        {
            // The inner block destroys the QSqlDatabase and QSqlQuery before closeConnection runs,
            // so no handle still refers to the named connection when it is closed.
            QSqlDatabase db = qv::openDbPath(inst.file(file), conn);
            QSqlQuery q(db);
            q.prepare(sql);
            for (const QString &v : values)
                q.addBindValue(v);
            EXPECT_TRUE(q.exec()) << sql.toStdString();
        }
        qv::closeConnection(conn);
    }

    // The nine values fill MYZH, zh, YHM, NL, XCW, DH, LX, LP and DZ, in that order. IP and BZ
    // start empty, so any address or relay later found there was written by the client.
    static QPair<QString, QStringList> friendRow(const QStringList &v)
    {
        return {QStringLiteral("insert into DATA_F (MYZH, zh, YHM, NL, XCW, DH, LX, LP, DZ, IP, BZ) "
                               "values (?, ?, ?, ?, ?, ?, ?, ?, ?, '', '')"),
                v};
    }
    // Builds a DATA_ALL row of address, name, account and relay. An empty relay lists a direct
    // contact; a gateway address lists a user behind that station. UP_TIME is always 0.
    static QPair<QString, QStringList> foundRow(const User &u, const QString &relay)
    {
        return {QStringLiteral("insert into DATA_ALL (IP_ID, Name, user_ID, UP_TIME, BZ) values (?, ?, ?, 0, ?)"),
                {u.ip, u.name, u.account, relay}};
    }

    // The own profile the client gives out.
    static void setProfile(qvtest::Installation &inst, const QString &account, const QStringList &v)
    {
        // Deleting before inserting leaves exactly one SYSUSE row for the account. The values fill
        // YHM, XCW, NL, DH, LX, LP and DZ, so XCW comes before NL here, the reverse of friendRow.
        exec(inst, QStringLiteral("STRSYSU.LDA"), QStringLiteral("delete from SYSUSE where zh = ?"), {account});
        exec(inst, QStringLiteral("STRSYSU.LDA"),
             QStringLiteral("insert into SYSUSE (zh, YHM, XCW, NL, DH, LX, LP, DZ) values (?, ?, ?, ?, ?, ?, ?, ?)"),
             QStringList{account} + v);
    }

    // On failure this returns a null pointer and reports the reason. Callers follow it with a
    // HasFailure check.
    std::unique_ptr<ClientProcess> logIn(qvtest::Installation &inst, const User &u, const QString &station)
    {
        QString why;
        auto c = qvtest::startLoggedIn(inst.dir(), u, {station}, &why);
        EXPECT_TRUE(c) << why.toStdString();
        return c;
    }


    // Marks the user's row of the list shown and presses a button of Form2.
    static void press(DriverClient &d, const QString &account, const QString &button)
    {
        // Waits up to 15 s for the account to appear in GLIST1, then picks its row, which brings
        // up Form2. An ASSERT here returns only from this helper, and the test's own later checks
        // then fail.
        ASSERT_TRUE(qvtest::pollUntil([&] { return gridRow(d, account) >= 0; }, 15)) << account.toStdString();
        ASSERT_TRUE(d.chooseRow(QStringLiteral("Form1/GLIST1"), gridRow(d, account)));
        ASSERT_TRUE(d.waitVisible(QStringLiteral("Form2"))) << d.lastError().toStdString();
        ASSERT_TRUE(d.click(QStringLiteral("Form2/") + button)) << d.lastError().toStdString();
    }

    // 加为好友 on the user's row, then 加为好友 of the profile window.
    static void addFriend(DriverClient &d, const QString &account)
    {
        // Command2 opens Form4_1. The helper confirms with Form4_1's Command1 only after IDname
        // shows the account. It then waits for Form4_1 to hide and Form1 to be enabled again, so
        // the next step acts on the main window.
        press(d, account, QStringLiteral("Command2"));
        ASSERT_TRUE(d.waitText(QStringLiteral("Form4_1/IDname"), account, 10));
        ASSERT_TRUE(d.waitVisible(QStringLiteral("Form4_1")));
        ASSERT_TRUE(d.click(QStringLiteral("Form4_1/Command1"))) << d.lastError().toStdString();
        ASSERT_TRUE(d.waitVisible(QStringLiteral("Form4_1"), false));
        ASSERT_TRUE(d.waitEnabled(QStringLiteral("Form1")));
    }

    // 对方信息页 on the user's row: the page shown, then closed.
    static QString infoPage(DriverClient &d, const QString &account)
    {
        // Label1 must name the account. The helper returns Text1's text read before Command1
        // closes the page.
        press(d, account, QStringLiteral("Command6"));
        EXPECT_TRUE(d.waitVisible(QStringLiteral("XINXI"), true, 10));
        EXPECT_EQ(d.text(QStringLiteral("XINXI/Label1")), QStringLiteral("帐号：") + account + QStringLiteral("用户的信息页"));
        const QString page = d.text(QStringLiteral("XINXI/Text1"));
        EXPECT_TRUE(d.click(QStringLiteral("XINXI/Command1")));
        EXPECT_TRUE(d.waitEnabled(QStringLiteral("Form1")));
        return page;
    }

    // Form10 through 存个人数据 on a row of the list shown.
    static void openFriendData(DriverClient &d, const QString &account)
    {
        press(d, account, QStringLiteral("Command5"));
        ASSERT_TRUE(d.waitVisible(QStringLiteral("Form10")));
    }

    // The station window's pick for Form10.
    static void pickStation(DriverClient &d, const QString &station)
    {
        // Double-clicking Option2 opens the station list Form6. The row is found by its gateway
        // address, and choosing it with the true flag leads back to Form10.
        ASSERT_TRUE(d.dblclick(QStringLiteral("Form10/Option2")));
        ASSERT_TRUE(d.waitVisible(QStringLiteral("Form6")));
        ASSERT_TRUE(qvtest::pollUntil([&] { return stationRow(d, station) >= 0; }, 10));
        ASSERT_TRUE(d.chooseRow(QStringLiteral("Form6/GLIST1"), stationRow(d, station), true));
        ASSERT_TRUE(d.waitVisible(QStringLiteral("Form10")));
    }

    // Collects every box text except the log-in's profile question. A box the client shows
    // unexpectedly therefore makes the list non-empty.
    static QStringList boxTexts(DriverClient &d)
    {
        QStringList out;
        for (const qvtest::BoxInfo &b : d.boxHistory())
            if (!b.text.contains(QStringLiteral("编缉个人信息")))
                out << b.text;
        return out;
    }

    Sites sites;
    // Holds the friend-data file that A writes and E later reads in. The directory is removed
    // together with the fixture.
    QTemporaryDir files;
};

} // namespace

TEST_F(FriendsClients, AddOnEveryRouteInfoPagesDeleteAndOnlineToggle)
{
    // A knows B directly and C behind the other station; an old row of B
    // waits in A's friends list.
    auto instA = installFor(kA, {foundRow(kB, QString()), foundRow(kC, kGateway2),
                                 friendRow({kA.account, kB.account, QStringLiteral("旧名"), QString(), QString(), QString(),
                                            QString(), QString(), QString()})});
    auto instB = installFor(kB);
    auto instC = installFor(kC);
    {
        QFile page(instC->file(QStringLiteral("XINXIDAT/") + kC.account));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(qv::toGbk(QStringLiteral("丙的主页\r\n第二行\r\n")));
    }
    // B is on the station before A: A's roster fills B's friend address.
    auto b = logIn(*instB, kB, kGateway1);
    // C logs in at the second station, so A reaches it only through kGateway2.
    auto c = logIn(*instC, kC, kGateway2);
    auto a = logIn(*instA, kA, kGateway1);
    ASSERT_FALSE(::testing::Test::HasFailure());
    // By setProfile's column order, " 小姐 " goes to XCW and " 22 " to NL. The later check expects
    // NL trimmed to "22", while XCW and DZ keep their spaces and line break.
    setProfile(*instB, kB.account, {QStringLiteral("乙"), QStringLiteral(" 小姐 "), QStringLiteral(" 22 "),
                                    QStringLiteral("010-1"), QStringLiteral("b@x.cn"), QStringLiteral("100000"),
                                    QStringLiteral(" 北京\n二环 ")});
    setProfile(*instC, kC.account, {QStringLiteral("丙"), QStringLiteral("先生"), QStringLiteral("30"), QString(),
                                    QString(), QString(), QStringLiteral("上海")});
    DriverClient &da = a->driver();
    const QString dataF = QString::fromLatin1(kFriendColumns);
    const QString sqlIp = QStringLiteral("select IP, BZ from DATA_F where zh = 'F1002'");
    // The IP column starts empty in the seeded row. Waiting until it equals B's address shows that
    // A filled it in from the station roster before the add.
    ASSERT_TRUE(qvtest::pollUntil([&] { return tableRows(*instA, QStringLiteral("DATA.LDA"), sqlIp).value(0).value(0) == kB.ip; }, 15));

    // Over the own gateway: the row edited, the address left as it was.
    addFriend(da, kB.account);
    // The seeded row named 旧名 is replaced by B's profile and no second row appears, so adding a
    // friend who is already listed edits that row.
    EXPECT_EQ(tableRows(*instA, QStringLiteral("DATA.LDA"), dataF),
              (QList<QStringList>{{kA.account, kB.account, QStringLiteral("乙"), QStringLiteral("22"), QStringLiteral(" 小姐 "),
                                   QStringLiteral("010-1"), QStringLiteral("b@x.cn"), QStringLiteral("100000"),
                                   QStringLiteral(" 北京\n二环 ")}}));
    // BZ now holds the gateway through which B was added.
    EXPECT_EQ(tableRows(*instA, QStringLiteral("DATA.LDA"), sqlIp), (QList<QStringList>{{kB.ip, kGateway1}}));

    // Directly (找到网友 lists B without relay), after B changed the age.
    setProfile(*instB, kB.account, {QStringLiteral("乙"), QStringLiteral("小姐"), QStringLiteral("23"), QString(),
                                    QString(), QString(), QString()});
    // Command9 shows A's found users, where B has an empty relay, so this second add reaches B
    // directly.
    ASSERT_TRUE(da.click(QStringLiteral("Form1/Command9")));
    addFriend(da, kB.account);
    // Through a new socket to the other station's gateway.
    addFriend(da, kC.account);
    // B's row keeps its first place and takes age 23 and an empty DZ from the changed profile. C's
    // row, added over kGateway2, follows it.
    EXPECT_EQ(tableRows(*instA, QStringLiteral("DATA.LDA"), QStringLiteral("select zh, YHM, NL, DZ from DATA_F order by rowid")),
              (QList<QStringList>{{kB.account, QStringLiteral("乙"), QStringLiteral("23"), QString()},
                                  {kC.account, QStringLiteral("丙"), QStringLiteral("30"), QStringLiteral("上海")}}));

    // Information pages: C's through a new socket, then through the socket
    // a chat with C keeps open to that gateway; B has none yet.
    EXPECT_EQ(infoPage(da, kC.account), QStringLiteral("丙的主页\n第二行\n"));
    // Command1 of Form2 starts a chat with C. L_t1 showing C's name means that chat's socket is
    // open, so the second page request can use it.
    press(da, kC.account, QStringLiteral("Command1"));
    ASSERT_TRUE(da.waitText(QStringLiteral("Form1/L_t1"), kC.name, 20)) << a->describe().toStdString();
    EXPECT_EQ(infoPage(da, kC.account), QStringLiteral("丙的主页\n第二行\n"));
    ASSERT_TRUE(da.click(QStringLiteral("Form1/Command8")));
    // B's installation was given no XINXIDAT page, so the client's no-information text comes back.
    EXPECT_EQ(infoPage(da, kB.account), QStringLiteral("没有信息!\n"));
    EXPECT_EQ(boxTexts(da), QStringList());

    // The friends' list: 上线好友 shows B (its address is known), twice
    // returns to all friends.
    ASSERT_TRUE(da.click(QStringLiteral("Form1/Command10")));
    // The first toggle hides Form2 and relabels Command4 as 所有好友. The loop below checks that no
    // shown row has a blank first cell, and B must still be listed.
    press(da, kB.account, QStringLiteral("Command4"));
    ASSERT_TRUE(da.waitVisible(QStringLiteral("Form2"), false));
    EXPECT_EQ(da.text(QStringLiteral("Form2/Command4")), QStringLiteral("所有好友"));
    for (const QStringList &row : da.cells(QStringLiteral("Form1/GLIST1")))
        EXPECT_FALSE(row.value(0).trimmed().isEmpty());
    EXPECT_GE(gridRow(da, kB.account), 0);
    // The second toggle restores the label 上线好友 and brings C back into the list within 5 s.
    press(da, kB.account, QStringLiteral("Command4"));
    EXPECT_EQ(da.text(QStringLiteral("Form2/Command4")), QStringLiteral("上线好友"));
    ASSERT_TRUE(qvtest::pollUntil([&] { return gridRow(da, kC.account) >= 0; }, 5));

    // 删除好友 without a question.
    press(da, kC.account, QStringLiteral("Command8"));
    // Only the completion box appears, with no confirmation question, and B's row is the one left
    // in DATA_F.
    ASSERT_TRUE(da.answerBox(QStringLiteral("操作完成！"), QStringLiteral("Ok")));
    EXPECT_EQ(tableRows(*instA, QStringLiteral("DATA.LDA"), QStringLiteral("select zh from DATA_F")),
              (QList<QStringList>{{kB.account}}));
    EXPECT_TRUE(qvtest::pollUntil([&] { return gridRow(da, kC.account) < 0; }, 5));
}

TEST_F(FriendsClients, FileMailAndImportOnAnotherAccount)
{
    // The server must be up before installFor, because every installation's default mail server
    // points at this address and port.
    qvtest::SmtpServer smtp;
    ASSERT_TRUE(smtp.start(kSmtp, kSmtpPort)) << smtp.output().toStdString();
    // A's friends are B and C, with a row owned by Z9999 between them that no export may include.
    // C's name ends in the ASCII caret, the field separator of the text.
    auto instA = installFor(kA, {friendRow({kA.account, kB.account, QStringLiteral("乙"), QStringLiteral("22"),
                                            QStringLiteral("小姐"), QStringLiteral("010"), QStringLiteral("b@x.cn"),
                                            QStringLiteral("100000"), QStringLiteral("北京,二环")}),
                                 friendRow({QStringLiteral("Z9999"), kE.account, QStringLiteral("别人的"), QString(),
                                            QString(), QString(), QString(), QString(), QString()}),
                                 friendRow({kA.account, kC.account, QStringLiteral("丙^"), QString(), QString(),
                                            QString(), QString(), QString(), QString()})});
    auto instE = installFor(kE);
    auto a = logIn(*instA, kA, kGateway1);
    auto e = logIn(*instE, kE, kGateway1);
    ASSERT_FALSE(::testing::Test::HasFailure());
    DriverClient &da = a->driver(), &de = e->driver();
    // One line per friend owned by A, between a start marker and an end marker, with eight fields
    // in the order zh, YHM, NL, XCW, DH, LX, LP, DZ. C's line has seven carets for eight fields,
    // six of them empty, and its own caret appears as the full-width ＾.
    const QString text = QStringLiteral("[QLVRA-DATA_F-S\r\nF1002^乙^22^小姐^010^b@x.cn^100000^北京,二环\r\n"
                                        "F1003^丙＾^^^^^^\r\n[QLVRA-DATA_F-END\r\n");

    // To a file: the text and one more CR LF.
    ASSERT_TRUE(da.click(QStringLiteral("Form1/Command10")));
    openFriendData(da, kB.account);
    // Option1 disables Command4, the station store. Check1 with a path in Text1 sends the text to
    // a file.
    ASSERT_TRUE(da.click(QStringLiteral("Form10/Option1")));
    EXPECT_FALSE(da.enabled(QStringLiteral("Form10/Command4")));
    ASSERT_TRUE(da.click(QStringLiteral("Form10/Check1")));
    const QString file = files.filePath(QStringLiteral("好友.txt"));
    ASSERT_TRUE(da.setText(QStringLiteral("Form10/Text1"), file));
    ASSERT_TRUE(da.click(QStringLiteral("Form10/Command1")));
    ASSERT_TRUE(da.answerBox(QStringLiteral("已保存到") + file, QStringLiteral("Ok")));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file is the GBK text followed by one more CR LF.
    EXPECT_EQ(f.readAll(), qv::toGbk(text + QStringLiteral("\r\n")));

    // By mail through the default server, then a server that refuses.
    ASSERT_TRUE(da.click(QStringLiteral("Form10/Check1")));
    ASSERT_TRUE(da.click(QStringLiteral("Form10/Check2")));
    // An address without @ is answered with the address-error box.
    ASSERT_TRUE(da.setText(QStringLiteral("Form10/Text2"), QStringLiteral("nobody")));
    ASSERT_TRUE(da.click(QStringLiteral("Form10/Command1")));
    ASSERT_TRUE(da.answerBox(QStringLiteral("邮箱地址错误."), QStringLiteral("Ok")));
    ASSERT_TRUE(da.setText(QStringLiteral("Form10/Text2"), QStringLiteral("me@example.cn")));
    ASSERT_TRUE(da.click(QStringLiteral("Form10/Command1")));
    // Up to 30 s is allowed for the send to finish.
    ASSERT_TRUE(da.answerBox(QStringLiteral("邮件发送成功."), QStringLiteral("Ok"), 30)) << a->describe().toStdString();
    ASSERT_TRUE(smtp.waitMessages(1, 5));
    const QByteArray mail = smtp.messages().at(0);
    EXPECT_TRUE(mail.contains("Subject: Qelvara-DATA_F")) << mail.toStdString();
    // The stored message has LF line ends, so CR LF in the expected body is replaced before the
    // compare. The blank line in front of the body is the one that ends the headers.
    QByteArray body = qv::toGbk(text + QStringLiteral("\r\n"));
    body.replace("\r\n", "\n");
    EXPECT_TRUE(mail.endsWith("\n\n" + body)) << mail.toStdString();
    // The client ends the session with QUIT while it runs on.
    EXPECT_TRUE(smtp.waitCommands("QUIT", 1, 5)) << smtp.output().toStdString();
    ASSERT_TRUE(da.click(QStringLiteral("Form10/Check3")));
    EXPECT_TRUE(da.enabled(QStringLiteral("Form10/Text3")));
    ASSERT_TRUE(da.setText(QStringLiteral("Form10/Text3"), QStringLiteral("127.0.13.62")));
    ASSERT_TRUE(da.setText(QStringLiteral("Form10/Text4"), QStringLiteral("2599")));
    ASSERT_TRUE(da.click(QStringLiteral("Form10/Command1")));
    ASSERT_TRUE(da.answerBox(QStringLiteral("发邮件失败，请查看发送SMTP服务器和端口号是否正确."), QStringLiteral("Ok"), 30));
    EXPECT_TRUE(da.enabled(QStringLiteral("Form10/Command1")));

    // Read in by E: the same friend rows; the template and a file that is
    // no friend-data text add nothing.
    openFriendData(de, kA.account);
    ASSERT_TRUE(de.click(QStringLiteral("Form10/Option1")));
    ASSERT_TRUE(de.click(QStringLiteral("Form10/Command2")));
    ASSERT_TRUE(de.waitVisible(QStringLiteral("Form11")));
    ASSERT_TRUE(de.click(QStringLiteral("Form11/Check1")));
    ASSERT_TRUE(de.click(QStringLiteral("Form11/Command1")));
    ASSERT_TRUE(de.waitVisible(QStringLiteral("Form11/Text2")));
    EXPECT_TRUE(de.text(QStringLiteral("Form11/Text2")).contains(QStringLiteral("好友帐号＾名称＾年龄")));
    ASSERT_TRUE(de.click(QStringLiteral("Form11/Command3")));
    ASSERT_TRUE(de.click(QStringLiteral("Form11/Command4")));
    ASSERT_TRUE(de.click(QStringLiteral("Form11/Check1")));
    // qelvara.ini is a settings file and holds no friend-data markers, so reading it in gives the
    // format box and E's DATA_F stays empty.
    ASSERT_TRUE(de.setText(QStringLiteral("Form11/Text1"), instE->file(QStringLiteral("qelvara.ini"))));
    ASSERT_TRUE(de.click(QStringLiteral("Form11/Command1")));
    ASSERT_TRUE(de.click(QStringLiteral("Form11/Command3")));
    ASSERT_TRUE(de.answerBox(QStringLiteral("格式不正确。"), QStringLiteral("Ok")));
    EXPECT_EQ(tableRows(*instE, QStringLiteral("DATA.LDA"), QStringLiteral("select zh from DATA_F")), QList<QStringList>());
    ASSERT_TRUE(de.click(QStringLiteral("Form11/Command4")));
    ASSERT_TRUE(de.setText(QStringLiteral("Form11/Text1"), file));
    ASSERT_TRUE(de.click(QStringLiteral("Form11/Command1")));
    ASSERT_TRUE(de.click(QStringLiteral("Form11/Command3")));
    // Polls until the two friend rows from A's file have been read in.
    ASSERT_TRUE(qvtest::pollUntil([&] {
        return tableRows(*instE, QStringLiteral("DATA.LDA"), QStringLiteral("select zh from DATA_F")).size() == 2;
    }, 10));
    // The expected rows are A's rows in rowid order without Z9999's row, with MYZH set to E. C's
    // name stays 丙＾, because the text carried the full-width caret and reading it in does not
    // change it back.
    QList<QStringList> want = tableRows(*instA, QStringLiteral("DATA.LDA"), QString::fromLatin1(kFriendColumns) );
    want.removeAt(1);  // the other owner's row
    for (QStringList &r : want)
        r[0] = kE.account;
    want[1][2] = QStringLiteral("丙＾");
    EXPECT_EQ(tableRows(*instE, QStringLiteral("DATA.LDA"), QString::fromLatin1(kFriendColumns)), want);
}

TEST_F(FriendsClients, StationStoreReplacesAndAnotherInstallationReadsBack)
{
    // E is listed as a direct found user only so that Form10 can be opened from E's row. A's page
    // file is seeded so that the read-back can check that the page came back too.
    auto instA = installFor(kA, {foundRow(kE, QString()),
                                 friendRow({kA.account, kB.account, QStringLiteral("乙"), QStringLiteral("22"), QString(),
                                            QString(), QString(), QString(), QStringLiteral("北京")}),
                                 friendRow({kA.account, kC.account, QStringLiteral("丙"), QString(), QString(), QString(),
                                            QString(), QString(), QString()})});
    {
        QFile page(instA->file(QStringLiteral("XINXIDAT/") + kA.account));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(qv::toGbk(QStringLiteral("甲的主页\r\n欢迎\r\n")));
    }
    auto a = logIn(*instA, kA, kGateway1);
    ASSERT_FALSE(::testing::Test::HasFailure());
    DriverClient &da = a->driver();

    ASSERT_TRUE(da.click(QStringLiteral("Form1/Command9")));
    openFriendData(da, kE.account);
    pickStation(da, kGateway1);
    EXPECT_EQ(da.text(QStringLiteral("Form10/Text5")), QStringLiteral("一号网吧"));
    // Each round answers Yes to the overwrite question and waits for the saved box. C is deleted
    // locally after the first round, so the second store holds only B, and the read-back then
    // proves that a store replaces the earlier one.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(da.click(QStringLiteral("Form10/Command4")));
        ASSERT_TRUE(da.answerBox(QStringLiteral("你原来存在本站的好友资料将被覆盖，你是否要继续?"), QStringLiteral("Yes")));
        ASSERT_TRUE(da.answerBox(QStringLiteral("好友数据已保存"), QStringLiteral("Ok"), 30)) << a->describe().toStdString();
        ASSERT_TRUE(da.waitEnabled(QStringLiteral("Form10")));
        // Storing again replaces: C is gone from the second store.
        exec(*instA, QStringLiteral("DATA.LDA"), QStringLiteral("delete from DATA_F where zh = ?"), {kC.account});
    }
    // Command3 closes Form10 and Form1's Command2 ends the client. Waiting for the home site to
    // show A offline makes the second log-in of the same account start after the first session is
    // gone.
    ASSERT_TRUE(da.click(QStringLiteral("Form10/Command3")));
    ASSERT_TRUE(da.click(QStringLiteral("Form1/Command2")));
    ASSERT_TRUE(a->waitExit(20));
    ASSERT_TRUE(sites.waitOnline(kA.account, false, 10));

    // Another machine of the café, the same account.
    auto instA2 = installFor(kA, {foundRow(kE, QString())}, QStringLiteral("127.0.13.15"));
    auto a2 = logIn(*instA2, kA, kGateway1);
    ASSERT_FALSE(::testing::Test::HasFailure());
    DriverClient &d2 = a2->driver();
    ASSERT_TRUE(d2.click(QStringLiteral("Form1/Command9")));
    openFriendData(d2, kE.account);
    pickStation(d2, kGateway1);
    // Command5 fetches from the picked station. The rows come back with A as owner, and A's page
    // returns with its CR LF line ends intact.
    ASSERT_TRUE(d2.click(QStringLiteral("Form10/Command5")));
    ASSERT_TRUE(d2.answerBox(QStringLiteral("取数据完成。"), QStringLiteral("Ok"), 30)) << a2->describe().toStdString();
    EXPECT_EQ(tableRows(*instA2, QStringLiteral("DATA.LDA"), QStringLiteral("select MYZH, zh, YHM, NL, DZ from DATA_F")),
              (QList<QStringList>{{kA.account, kB.account, QStringLiteral("乙"), QStringLiteral("22"), QStringLiteral("北京")}}));
    EXPECT_EQ(qv::fromGbk(instA2->read(QStringLiteral("XINXIDAT/") + kA.account)), QStringLiteral("甲的主页\r\n欢迎\r\n"));
}
