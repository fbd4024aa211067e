#include "e2e/RoadSteps.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using e2e::RoadStep;
using e2e::RunRoad;

// The record each road writes when ctest names the folder, which ctest prints after the tests.
class RoadStepsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        setenv(e2e::kRoadLogFolderVariable, QFile::encodeName(folder.path()).constData(), 1);
    }
    void TearDown() override { unsetenv(e2e::kRoadLogFolderVariable); }

    // The record's lines, its times taken out.
    QStringList Record() const
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        QFile file(folder.filePath(QString("%1.%2.road").arg(test->test_suite_name(), test->name())));
        if (!file.open(QIODevice::ReadOnly))
            return {"(no record)"};
        QString text = QString::fromUtf8(file.readAll());
        text.replace(QRegularExpression("\\d+ ms"), "N ms");
        return text.split('\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir folder;
};

TEST_F(RoadStepsTest, TheRecordHoldsEveryStepAndTheSummary)
{
    int runs = 0;
    const e2e::RoadSummary summary = RunRoad({
        {"Version", [&] { ++runs; }},
        {"ProgramFlash", [&] { ++runs; }, "it would program the probe of someone else's server"},
        {"ShutDown", [&] { ++runs; }},
    });
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(summary.ran, 2);
    EXPECT_EQ(summary.skipped, 1);
    EXPECT_EQ(
        Record(),
        (QStringList{"RoadStepsTest.TheRecordHoldsEveryStepAndTheSummary: 3 steps", "Version: passed (N ms)",
                     "ProgramFlash: skipped (it would program the probe of someone else's server)",
                     "ShutDown: passed (N ms)",
                     "RoadStepsTest.TheRecordHoldsEveryStepAndTheSummary: 2 of 3 steps passed, 0 failed, "
                     "1 skipped, 0 not reached"}));
}

// The failures are the road's own: they are looked at in a child process, where they count
// as in a real road (a failure caught by EXPECT_FATAL_FAILURE never reaches the test's result,
// which the road reads).
TEST_F(RoadStepsTest, AFatalFailureEndsTheRoadAndTheRecordSaysWhere)
{
    EXPECT_EXIT(
        {
            const e2e::RoadSummary summary = RunRoad({
                {"Version", [] {}},
                {"ConnectUser", [] { FAIL() << "refused"; }},
                {"EnableIrq", [] { std::exit(3); }},
            });
            std::exit(summary.ran == 1 && summary.failed == 1 && summary.notReached == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    const QStringList record = Record();
    ASSERT_EQ(record.size(), 5) << record.join('\n').toStdString();
    EXPECT_EQ(record[2], "ConnectUser: failed after N ms: the road ends here");
    EXPECT_EQ(record[3], "EnableIrq: not reached");
    EXPECT_TRUE(record[4].endsWith(": 1 of 3 steps passed, 1 failed, 0 skipped, 1 not reached"))
        << record[4].toStdString();
}

TEST_F(RoadStepsTest, AStepWithAFailureThatGoesOnIsMarkedFailed)
{
    EXPECT_EXIT(
        {
            const e2e::RoadSummary summary = RunRoad({
                {"Version", [] { ADD_FAILURE() << "no version"; }},
                {"ConnectUser", [] {}},
            });
            std::exit(summary.ran == 1 && summary.failed == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    const QStringList record = Record();
    ASSERT_EQ(record.size(), 4) << record.join('\n').toStdString();
    EXPECT_EQ(record[1], "Version: failed (N ms)");
    EXPECT_EQ(record[2], "ConnectUser: passed (N ms)");
}

// Every step skipped: the road ran nothing, which is no pass.
TEST_F(RoadStepsTest, ARoadThatRunsNoStepFails)
{
    EXPECT_NONFATAL_FAILURE(RunRoad({{"ProgramFlash", [] {}, "not here"}}), "ran no step");
}

} // namespace
