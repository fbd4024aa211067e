#pragma once

// A road as one ordered list of named steps run against one server: each step's checks are
// gtest assertions, a fatal failure ends the road there (later steps build on earlier ones),
// and a step that cannot be taken against this server is skipped with its reason printed.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct RoadStep
{
    RoadStep(std::string stepName, std::function<void()> stepRun, std::string skipReason = std::string())
        : name(std::move(stepName)), run(std::move(stepRun)), skipped(std::move(skipReason))
    {
    }

    std::string name;
    std::function<void()> run;
    // Not empty: the step is skipped, and this says why.
    std::string skipped;
};

// The folder that RunRoad writes each road's record into, when the environment names one: a
// file "<test suite>.<test>.road" with one line a step as it ends (passed, failed, skipped with
// its reason, not reached) and the summary last. ctest's run of the roads names it and prints
// the records after the tests, so that a log of a passing run shows what the roads did.
constexpr const char* kRoadLogFolderVariable = "ULS_ROAD_LOG_FOLDER";

struct RoadSummary
{
    int steps = 0;
    int ran = 0; // and passed
    int failed = 0;
    int skipped = 0;
    int notReached = 0; // after a fatal failure
};

// Runs the steps in order; prints each step's name as it starts and its outcome as it ends (and
// each skip with its reason), so that a failure's output shows where the road stood, and last
// the summary "<road>: N of M steps passed, F failed, S skipped, U not reached". A road that
// runs no step at all fails.
RoadSummary RunRoad(const std::vector<RoadStep>& steps);

} // namespace e2e
