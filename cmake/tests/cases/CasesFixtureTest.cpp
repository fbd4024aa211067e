/*
 * Holds one passing, one skipped and one failing GoogleTest case, so a full run ends in failure.
 */
#include <gtest/gtest.h>

TEST(Picked, Passes)
{
    SUCCEED();
}

TEST(Skipped, Skips)
{
    // Leaves the test body at once; the case counts as skipped, not as passed.
    GTEST_SKIP() << "nothing to run here";
}

TEST(Failing, Fails)
{
    // Records the failure without ending the test body, which then returns normally.
    ADD_FAILURE() << "a failure of the fixture's own";
}
