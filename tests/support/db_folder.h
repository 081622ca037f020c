#pragma once
// A fixture base for tests of the core on the process's database files: the
// suite's installation folder is a temporary one holding fresh database
// files (DATA.LDA unless the suite names others), closed and removed after
// the suite. Every test collects the texts of its message boxes in `boxes`,
// each answered with its default.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qvtest {

class DbFolderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { makeDbFolder({QStringLiteral("DATA.LDA")}); }
    static void TearDownTestSuite();
    // A suite with other files calls this from its own SetUpTestSuite.
    static void makeDbFolder(const QStringList &files);
    static QString folder();

    void SetUp() override;
    void TearDown() override;

    QStringList boxes;

private:
    static inline QTemporaryDir *s_dir = nullptr;
};

} // namespace qvtest
