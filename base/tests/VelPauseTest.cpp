/*
 * Checks that a pause returns true after its full time and false once Stop has been called, for a
 * wait under way and for later ones.
 */
#include "base/VelPause.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono;

TEST(VelPause, WaitsItsTimeUntilStopEndsItAndEveryLaterOneAtOnce)
{
    VelPause pause;
    auto t0 = steady_clock::now();
    EXPECT_TRUE(pause.Wait(milliseconds(30)));
    EXPECT_GE(steady_clock::now() - t0, milliseconds(30));
    EXPECT_FALSE(pause.Stopped());

    // A stop from another thread ends a long pause under way.
    std::thread stopper([&] {
        std::this_thread::sleep_for(milliseconds(50));
        pause.Stop();
    });
    t0 = steady_clock::now();
    EXPECT_FALSE(pause.Wait(seconds(60)));
    EXPECT_LT(steady_clock::now() - t0, seconds(30));
    stopper.join();

    EXPECT_TRUE(pause.Stopped());
    t0 = steady_clock::now();
    EXPECT_FALSE(pause.Wait(seconds(60)));
    // Even a wait of no length reports the stop, so false means stopped and not merely a short
    // wait.
    EXPECT_FALSE(pause.Wait(milliseconds(0)));
    EXPECT_LT(steady_clock::now() - t0, seconds(30));
}
