/*
 * Runs a list of steps in order within the current gtest test and sorts each into passed, failed,
 * skipped or not reached. A step's outcome is read from gtest's own results after it returns,
 * since the step function gives nothing back. Each outcome is printed and, when a folder is named
 * in the environment, also written to a record file.
 */
#include "e2e/RoadSteps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace e2e {

namespace {

// Counts the failures recorded in the test so far. Comparing the count before and after a step
// shows whether that step failed, which the test's overall state cannot tell once an earlier step
// has failed.
int FailedParts()
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test)
        return 0;
    int failed = 0;
    for (int i = 0; i < test->result()->total_part_count(); ++i)
        failed += test->result()->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
}

std::string RoadName()
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("road");
}

// The road's own record beside what it prints: one line a step, as it ends.
class RoadLog
{
public:
    // With the variable unset or empty, or the file not to be opened, file stays null and lines
    // are only printed. An earlier record of the same road is overwritten.
    RoadLog()
    {
        const char* folder = std::getenv(kRoadLogFolderVariable);
        if (folder && *folder)
            file = std::fopen((std::string(folder) + "/" + RoadName() + ".road").c_str(), "w");
    }
    ~RoadLog()
    {
        if (file)
            std::fclose(file);
    }

    // Printed, and written to the record.
    void Line(const std::string& text)
    {
        std::printf("[ road     ] %s\n", text.c_str());
        // Flushed line by line so that the output is there even if the next step crashes the
        // program.
        std::fflush(stdout);
        if (file) {
            std::fprintf(file, "%s\n", text.c_str());
            std::fflush(file);
        }
    }

private:
    FILE* file = nullptr;
};

} // namespace

RoadSummary RunRoad(const std::vector<RoadStep>& steps)
{
    RoadLog log;
    const std::string road = RoadName();
    log.Line(road + ": " + std::to_string(steps.size()) + " steps");
    RoadSummary summary;
    summary.steps = int(steps.size());
    bool ended = false; // by a step's fatal failure
    for (const RoadStep& step : steps) {
        // Tested before the skip reason, so after a fatal failure a step that would have been
        // skipped counts as not reached. Of five steps with the third failing fatally, two pass,
        // one fails and two are not reached.
        if (ended) {
            ++summary.notReached;
            log.Line(step.name + ": not reached");
            continue;
        }
        if (!step.skipped.empty()) {
            ++summary.skipped;
            log.Line(step.name + ": skipped (" + step.skipped + ")");
            continue;
        }
        std::printf("[ road     ] %s\n", step.name.c_str());
        std::fflush(stdout);
        const int failedBefore = FailedParts();
        const auto start = std::chrono::steady_clock::now();
        {
            SCOPED_TRACE("road step " + step.name);
            step.run();
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        const std::string took = std::to_string(ms) + " ms";
        // A fatal assertion only returns from the function it stands in, so the loop has to ask.
        // This comes before the count comparison because a fatal failure raises that count too.
        if (::testing::Test::HasFatalFailure()) {
            ended = true;
            ++summary.failed;
            log.Line(step.name + ": failed after " + took + ": the road ends here");
        } else if (FailedParts() > failedBefore) {
            ++summary.failed;
            log.Line(step.name + ": failed (" + took + ")");
        } else {
            ++summary.ran;
            log.Line(step.name + ": passed (" + took + ")");
        }
    }
    // Without this a road whose steps were all skipped, or an empty list, would pass as a success.
    if (summary.ran + summary.failed == 0)
        ADD_FAILURE() << "the road " << road << " ran no step";
    log.Line(road + ": " + std::to_string(summary.ran) + " of " + std::to_string(summary.steps) +
             " steps passed, " + std::to_string(summary.failed) + " failed, " +
             std::to_string(summary.skipped) + " skipped, " + std::to_string(summary.notReached) +
             " not reached");
    return summary;
}

} // namespace e2e
