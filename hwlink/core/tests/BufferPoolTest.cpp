#include "hwlink/core/BufferPool.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(BufferPool, RoundsSizesToAFewClasses)
{
    const struct
    {
        uint32_t size;
        uint32_t classSize;
    } cases[] = {{0, 1024},      {1, 1024},      {1024, 1024},
                 {1025, 2048},   {40000, 65536}, {65536, 65536},
                 {65537, 66560}, {66048, 66560}, {0xFFFFFFFF, 0xFFFFFFFF}};
    for (const auto& c : cases)
        EXPECT_EQ(BufferPool::ClassSize(c.size), c.classSize) << c.size;

    // Sample commands of every length up to a full stream share seven classes.
    std::vector<uint32_t> classes;
    for (uint32_t size = 1; size <= 65536; ++size) {
        const uint32_t classSize = BufferPool::ClassSize(size);
        if (classes.empty() || classes.back() != classSize)
            classes.push_back(classSize);
    }
    EXPECT_EQ(classes.size(), 7u);
}

TEST(BufferPool, ReusesReleasedBuffersFirstReleasedFirst)
{
    BufferPool pool;
    uint8_t* a = pool.Get(1000);
    uint8_t* b = pool.Get(1024);
    EXPECT_NE(a, b);
    pool.Release(b);
    pool.Release(a);
    EXPECT_EQ(pool.Get(10), b);
    EXPECT_EQ(pool.Get(10), a);
    EXPECT_EQ(pool.Allocated(1024), 2u);

    // Unknown and already released pointers change nothing.
    uint8_t stranger = 0;
    pool.Release(&stranger);
    pool.Release(a);
    pool.Release(a);
    EXPECT_EQ(pool.InUse(1024), 1u);
    EXPECT_EQ(pool.Allocated(1024), 2u);
}

TEST(BufferPool, The65thGetOfAClassWaitsForARelease)
{
    BufferPool pool;
    std::vector<uint8_t*> held;
    for (uint32_t i = 0; i < BufferPool::kMaxBuffersPerClass; ++i)
        held.push_back(pool.Get(66048));
    EXPECT_EQ(pool.Allocated(66048), 64u);

    auto waiting = std::async(std::launch::async, [&pool] { return pool.Get(66048); });
    // Should an assertion end the test early, the waiting Get still gets its buffer.
    struct ReleaseAll
    {
        ~ReleaseAll()
        {
            for (uint8_t* buffer : held)
                pool.Release(buffer);
        }
        BufferPool& pool;
        std::vector<uint8_t*>& held;
    } guard{pool, held};
    ASSERT_EQ(waiting.wait_for(100ms), std::future_status::timeout);

    // Another class, and the decoder's streams, are served at once.
    auto other = std::async(std::launch::async, [&pool] { return pool.Get(1024); });
    auto stream =
        std::async(std::launch::async, [&pool] { return pool.Get(65536, BufferPool::Use::SampleStream); });
    ASSERT_EQ(other.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(stream.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(pool.TryGet(66048, 20ms), nullptr);

    pool.Release(held[17]);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), held[17]);
    EXPECT_EQ(pool.Allocated(66048), 64u);
}

TEST(BufferPool, StreamsAndFullSampleCommandsDoNotShareAClass)
{
    // Commands waiting to be written hold every buffer of a full stream's size; a decoder
    // still gets its accumulators, so it can finish its block and emit the commands it holds.
    BufferPool pool;
    std::vector<uint8_t*> commands;
    for (uint32_t i = 0; i < BufferPool::kMaxBuffersPerClass; ++i)
        commands.push_back(pool.Get(65536));
    uint8_t* streamA = pool.TryGet(65536, 1s, BufferPool::Use::SampleStream);
    uint8_t* streamB = pool.TryGet(65536, 1s, BufferPool::Use::SampleStream);
    EXPECT_NE(streamA, nullptr);
    EXPECT_NE(streamB, nullptr);
    EXPECT_EQ(pool.InUse(65536), 64u);
    EXPECT_EQ(pool.InUse(65536, BufferPool::Use::SampleStream), 2u);
}

} // namespace
