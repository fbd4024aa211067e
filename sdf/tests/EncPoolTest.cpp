/*
 * Checks the hand-over between writers and readers in two kinds of pool, the growth of the value
 * store and the encoder depth. The ring pool passes objects on in the order they were acquired,
 * while the signals pool is addressed by signal id. Where an acquire has to block, it runs on a
 * second thread that sets an atomic flag afterwards; the test thread watches the flag, releases
 * what the writer waits for and then joins it.
 */
#include "EncTestSupport.h"

#include "sdf/encoder/EncoderDepth.h"
#include "sdf/encoder/internal/EncValueStore.h"
#include "sdf/encoder/internal/ObjectPool.h"
#include "sdf/encoder/internal/SignalsPool.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Carries its creation index, so a test can tell which object a read returned.
struct Numbered : PoolObject
{
    explicit Numbered(int n) : n(n) {}
    int n;
};

class TestPool : public ObjectPool
{
public:
    explicit TestPool(int count)
    {
        for (int i = 0; i < count; ++i)
            AddObject(new Numbered(i));
    }
    int Kind() const override { return 9; }
    QString Name() const override { return QStringLiteral("TestPool"); }
};

// True when flag becomes set within a few seconds.
bool Eventually(const std::atomic<bool>& flag)
{
    // The flag is polled about every millisecond, at most 5000 times, so a condition that is met
    // early returns early.
    for (int i = 0; i < 5000 && !flag; ++i)
        QThread::msleep(1);
    return flag;
}

} // namespace

TEST(EncRingPool, PublishesInAcquireOrderHoweverWritersFinish)
{
    TestPool pool(3);
    std::vector<int> published;
    int readable = 0;
    // A lambda connected without a context object runs directly in the emitting thread, so the
    // count is current when ReleaseWrite returns.
    QObject::connect(&pool, &ObjectPool::ReadBufferReady, [&] { ++readable; });
    int ids[3];
    for (int& id : ids)
        pool.AcquireWrite(&id);
    EXPECT_EQ(pool.getBuffersUsed(), 3);

    pool.ReleaseWrite(ids[2]);
    EXPECT_EQ(readable, 0) << "object 2 waits for 0 and 1";
    pool.ReleaseWrite(ids[0]);
    EXPECT_EQ(readable, 1);
    // Object 1 was the last gap: its release also publishes 2, which was finished earlier, so the
    // count goes from 1 to 3.
    pool.ReleaseWrite(ids[1]);
    EXPECT_EQ(readable, 3);
    for (int i = 0; i < 3; ++i) {
        int id = -1;
        published.push_back(static_cast<Numbered*>(pool.AcquireRead(&id))->n);
        pool.ReleaseRead(id);
    }
    EXPECT_EQ(published, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(pool.getBuffersUsed(), 0);
}

TEST(EncRingPool, ReleaseWriteWithoutIdPublishesTheNextObjectInTurn)
{
    TestPool pool(2);
    pool.AcquireWrite();
    pool.ReleaseWrite();
    int id = -1;
    EXPECT_EQ(static_cast<Numbered*>(pool.AcquireRead(&id))->n, 0);
}

TEST(EncRingPool, FullPoolWriterWaitsForTheOldestObjectToBeRead)
{
    TestPool pool(2);
    int a = -1, b = -1;
    pool.AcquireWrite(&a);
    pool.AcquireWrite(&b);
    pool.ReleaseWrite(a);
    pool.ReleaseWrite(b);
    int ra = -1, rb = -1;
    pool.AcquireRead(&ra);
    pool.AcquireRead(&rb);

    std::atomic<bool> got{false};
    std::thread writer([&] {
        pool.AcquireWrite();
        got = true;
    });
    pool.ReleaseRead(rb);
    // The pause gives a wrongly admitted writer time to set the flag; a slow thread cannot make
    // the next check fail.
    QThread::msleep(50);
    EXPECT_FALSE(got) << "a later object read first does not free a slot";
    pool.ReleaseRead(ra);
    EXPECT_TRUE(Eventually(got));
    writer.join();
}

TEST(EncIndexedPool, ItemCycleAndIdleCount)
{
    SignalsPool pool;
    pool.Register(4, new SignalsPoolItem(EncSignalInfo::Make(4, 8, 0)));
    const QList<qint32> ids{4};
    EXPECT_TRUE(pool.IsIdle());

    pool.AcquireWrite(ids);
    pool.ReleaseWrite(ids);
    EXPECT_FALSE(pool.IsIdle()) << "handed back unpublished, the item keeps its values and stays in use";
    pool.AcquireWrite(ids);
    pool.Publish(ids);
    EXPECT_EQ(pool.Level(), 1);

    // A writer waits while the published item is not consumed.
    std::atomic<bool> got{false};
    std::thread writer([&] {
        pool.AcquireWrite(ids);
        got = true;
    });
    QThread::msleep(50);
    EXPECT_FALSE(got);
    // Here the acquire takes a single id and the release a list; the round after the join swaps
    // the two forms.
    pool.AcquireRead(4);
    pool.ReleaseRead(ids);
    EXPECT_TRUE(Eventually(got));
    writer.join();
    EXPECT_EQ(pool.Level(), 0);
    // The writer thread acquired the item, and this thread gives it back after the join.
    pool.ReleaseWrite(ids);
    pool.Publish(ids);
    pool.AcquireRead(ids);
    pool.ReleaseRead(4);
    EXPECT_TRUE(pool.IsIdle());
}

TEST(EncValueStore, RewoundStoreRefillsItsChunksBeforeAddingOne)
{
    EncValueStore store(9);
    // The store starts on its first slot, so 383 advances reach slot 384, the last one of three
    // chunks of 128.
    for (int i = 0; i < 3 * 128 - 1; ++i)
        store.Advance();
    EXPECT_EQ(store.ChunkCount(), 3u);
    store.Rewind();
    for (int i = 0; i < 3 * 128 - 1; ++i)
        store.Advance();
    EXPECT_EQ(store.ChunkCount(), 3u);
    // Slot 385 no longer fits into three chunks.
    store.Advance();
    EXPECT_EQ(store.ChunkCount(), 4u);
}

TEST(EncDepth, IsTheIdealThreadCountOnceForTheProcess)
{
    const int ideal = QThread::idealThreadCount();
    // Qt reports -1 when it cannot detect the number of cores; the depth then falls back to 4.
    EXPECT_EQ(EncoderDepth(), ideal == -1 ? 4 : ideal);
    EXPECT_EQ(EncoderDepth(), EncoderDepth());
}
