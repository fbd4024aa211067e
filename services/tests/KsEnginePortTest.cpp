/*
 * Exercises the port pool behind KsEngine's static AllocatePort and ReleasePort. The pool belongs
 * to the whole process, so both tests start from an untouched pool and give back every port they
 * took.
 */
#include "services/KsEngine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(KsEnginePortTest, LowestFreePortFirstAndReleasedPortsAreReused)
{
    EXPECT_EQ(KsEngine::AllocatePort(), 6001);
    EXPECT_EQ(KsEngine::AllocatePort(), 6002);
    EXPECT_EQ(KsEngine::ReleasePort(6001), 1);
    EXPECT_EQ(KsEngine::AllocatePort(), 6001);
    EXPECT_EQ(KsEngine::ReleasePort(6001), 1);
    EXPECT_EQ(KsEngine::ReleasePort(6002), 1);
    // Releasing what is not held removes nothing; the management port is never held.
    EXPECT_EQ(KsEngine::ReleasePort(6002), 0);
    EXPECT_EQ(KsEngine::ReleasePort(5000), 0);
}

TEST(KsEnginePortTest, ExhaustedRangeYieldsNoPortAndRecovers)
{
    std::vector<quint16> taken;
    for (quint16 port = KsEngine::AllocatePort(); port != 0; port = KsEngine::AllocatePort())
        taken.push_back(port);
    // The loop stops at 0, the answer of an empty pool. Ports 6001 to 7023 inclusive make 7023 -
    // 6001 + 1 = 1023.
    ASSERT_EQ(taken.size(), 1023u);
    EXPECT_EQ(taken.front(), 6001);
    EXPECT_EQ(taken.back(), 7023);
    EXPECT_EQ(KsEngine::AllocatePort(), 0);
    EXPECT_EQ(KsEngine::ReleasePort(6500), 1);
    EXPECT_EQ(KsEngine::AllocatePort(), 6500);
    for (quint16 port : taken)
        EXPECT_EQ(KsEngine::ReleasePort(port), 1);
}

} // namespace
