// The save-location window ToFile and its tag protocol.
#include "platform/paths.h"
#include "shell/common.h"
#include "transfer/ui/filelists.h"
#include "transfer/ui/tofile.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace qv;
using namespace qv::ui;

namespace {

struct ToFileFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        setInstallFolder(dir.path());
        QDir(dir.path()).mkpath(QStringLiteral("kdat1/sub"));
        for (const char *name : {"kdat1/a.ka", "kdat1/b.txt", "kdat1/noext"}) {
            QFile f(dir.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    QStringList files(const SaveLocationWindow &w) const
    {
        QStringList out;
        for (int i = 0; i < w.File1->count(); ++i)
            out << w.File1->item(i)->text();
        return out;
    }
    QTemporaryDir dir;
    SaveLocationWindow w;
};

} // namespace

TEST_F(ToFileFixture, ReceiveWaitsForThePathInTheStartFolder)
{
    EXPECT_EQ(w.objectName(), QStringLiteral("ToFile"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("选择文件位置"));
    EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(w.Command1->text(), QStringLiteral("确  定"));

    // The user confirms the proposed name once the window is up.
    QTimer::singleShot(50, &w, [this] {
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(w.Text1->text(), QStringLiteral("offered.bin"));
        // "*.*" lists every file, also one without a dot.
        EXPECT_EQ(files(w), (QStringList{"a.ka", "b.txt", "noext"}));
        EXPECT_EQ(w.Dir1->property("path").toString(), QDir(dir.filePath("kdat1")).absolutePath());
        w.Command1->click();
    });
    const QString path = w.choosePath(QStringLiteral("*.*"), QStringLiteral("offered.bin"));
    EXPECT_EQ(path, dir.filePath(QStringLiteral("kdat1/offered.bin")));
    EXPECT_FALSE(w.isVisible());
}

TEST_F(ToFileFixture, TypedNameStaysInTheChosenFolder)
{
    QTimer::singleShot(50, &w, [this] {
        // Into the sub-folder, then a name that tries to leave it.
        auto items = w.Dir1->findItems(QStringLiteral("sub"), Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        emit w.Dir1->itemDoubleClicked(items.first());
        w.Text1->setText(QStringLiteral("../../escape.bin"));
        w.Command1->click();
    });
    const QString path = w.choosePath(QStringLiteral("*.*"), QStringLiteral("x"));
    EXPECT_EQ(path, dir.filePath(QStringLiteral("kdat1/sub/escape.bin")));
}

TEST_F(ToFileFixture, CardViewerModeEnablesTheViewerAndLeavesThePathInTheTag)
{
    QWidget viewer;
    viewer.setObjectName(QStringLiteral("Form9"));
    viewer.setEnabled(false);
    w.open(QStringLiteral("Form9"), QStringLiteral("*.ka"));
    EXPECT_EQ(files(w), QStringList{"a.ka"});
    // A click in the file list copies the name into the name box.
    emit w.File1->itemClicked(w.File1->item(0));
    EXPECT_EQ(w.Text1->text(), QStringLiteral("a.ka"));
    w.Command1->click();
    EXPECT_TRUE(viewer.isEnabled());
    EXPECT_EQ(tagOf(&w), dir.filePath(QStringLiteral("kdat1/a.ka")));
    EXPECT_FALSE(w.isVisible());

    // Any other tag: the window only hides.
    w.open(QStringLiteral("other"), QStringLiteral("*.*"));
    w.Command1->click();
    EXPECT_EQ(tagOf(&w), QStringLiteral("other"));
    EXPECT_FALSE(w.isVisible());
}

// Keys entering at the window: Esc leaves it up (only 确  定 ends it), Enter
// in the name box is 确  定.
TEST_F(ToFileFixture, EnterConfirmsAndEscLeavesTheWindowUp)
{
    QTimer::singleShot(50, &w, [this] {
        w.Text1->setFocus();
        QTest::keyClick(w.windowHandle(), Qt::Key_Escape);
        EXPECT_TRUE(w.isVisible());
        w.Text1->setText(QStringLiteral("typed.bin"));
        QTest::keyClick(w.windowHandle(), Qt::Key_Return);
        // Without Enter the window would wait for ever: end it then.
        QTimer::singleShot(10000, &w, [this] {
            if (!w.isVisible())
                return;
            ADD_FAILURE() << "Enter did not confirm";
            w.Command1->click();
        });
    });
    const QString path = w.choosePath(QStringLiteral("*.*"), QStringLiteral("offered.bin"));
    EXPECT_EQ(path, QDir(dir.filePath(QStringLiteral("kdat1"))).absoluteFilePath(QStringLiteral("typed.bin")));
    EXPECT_FALSE(w.isVisible());
}
