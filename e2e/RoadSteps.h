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

// Runs the steps in order; prints each step's name (and each skip with its reason) as it
// comes, so that a failure's output shows where the road stood.
void RunRoad(const std::vector<RoadStep>& steps);

} // namespace e2e
