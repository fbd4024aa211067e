#include "e2e/RoadSteps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace e2e {

void RunRoad(const std::vector<RoadStep>& steps)
{
    for (const RoadStep& step : steps) {
        if (!step.skipped.empty()) {
            std::printf("[ road     ] %s: skipped (%s)\n", step.name.c_str(), step.skipped.c_str());
            std::fflush(stdout);
            continue;
        }
        std::printf("[ road     ] %s\n", step.name.c_str());
        std::fflush(stdout);
        const auto start = std::chrono::steady_clock::now();
        {
            SCOPED_TRACE("road step " + step.name);
            step.run();
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        if (::testing::Test::HasFatalFailure()) {
            std::printf("[ road     ] %s failed after %lld ms: the road ends here\n", step.name.c_str(),
                        static_cast<long long>(ms));
            return;
        }
        if (ms >= 1000)
            std::printf("[ road     ] %s took %lld ms\n", step.name.c_str(), static_cast<long long>(ms));
    }
}

} // namespace e2e
