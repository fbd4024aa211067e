#include "testsupport/NetTestSupport.h"

#include "server/KsKeepAlive.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int GuardCode = 42;

// Runs the application's event loop until the watchdog quits it (0) or the
// guard does (GuardCode).
int RunApp(int guardMs)
{
    QTimer guard; // dies with the call, so it cannot end a later test's loop
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(GuardCode); });
    guard.start(guardMs);
    return QCoreApplication::exec();
}

struct FakeKeepAliveCmd
{
    bool start, stop, updateMaxDelay;
    qint32 maxDelay;
    bool heartBeat;
    bool getStart() const { return start; }
    bool getStop() const { return stop; }
    bool getUpdateMaxDelay() const { return updateMaxDelay; }
    qint32 getMaxDelay() const { return maxDelay; }
    bool getHeartBeat() const { return heartBeat; }
};

class KeepAliveTest : public ::testing::Test
{
protected:
    nettest::App app;
    KsKeepAlive watchdog;
};

} // namespace

TEST_F(KeepAliveTest, WithoutCommandsItNeverQuits)
{
    EXPECT_EQ(RunApp(300), GuardCode);
    EXPECT_FALSE(watchdog.isRunning());
    EXPECT_EQ(watchdog.getMaxDelay(), 10000u);
}

TEST_F(KeepAliveTest, StartWithoutHeartbeatQuitsAfterTheDelay)
{
    QElapsedTimer clock;
    clock.start();
    watchdog.Handle(FakeKeepAliveCmd{true, false, true, 300, false});
    EXPECT_TRUE(watchdog.isRunning());
    EXPECT_EQ(RunApp(3000), 0);
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_FALSE(watchdog.isRunning());
}

TEST_F(KeepAliveTest, HeartbeatsKeepItRunningUntilTheyStop)
{
    QElapsedTimer clock;
    clock.start();
    watchdog.Handle(FakeKeepAliveCmd{true, false, true, 300, false});
    // The last heartbeat's time as sent, not as planned: a timer may fire a little early or
    // late on a loaded machine, and the deadline follows the heartbeat it was given.
    qint64 lastBeat = 0;
    QTimer beats;
    QObject::connect(&beats, &QTimer::timeout, [&] {
        if (clock.elapsed() < 1200) {
            lastBeat = clock.elapsed();
            watchdog.Handle(FakeKeepAliveCmd{false, false, false, 0, true});
        }
    });
    beats.start(100);
    EXPECT_EQ(RunApp(5000), 0);
    const qint64 quitAt = clock.elapsed();
    // Heartbeats kept it running well past its first 300 ms, and it quit no sooner than
    // 300 ms after the last one.
    EXPECT_GE(lastBeat, 900);
    EXPECT_GE(quitAt, lastBeat + 300);
    EXPECT_LT(quitAt, 2500);
}

TEST_F(KeepAliveTest, StopDisarmsAndALaterStartArmsWithAFreshDeadline)
{
    watchdog.Handle(FakeKeepAliveCmd{true, false, true, 100, false});
    watchdog.Handle(FakeKeepAliveCmd{false, true, false, 0, false});
    EXPECT_FALSE(watchdog.isRunning());
    EXPECT_EQ(RunApp(600), GuardCode);

    // Long past the old deadline: a start must not quit at the first check.
    QElapsedTimer clock;
    clock.start();
    watchdog.Handle(FakeKeepAliveCmd{true, false, false, 0, false});
    EXPECT_GE(watchdog.getDeadline(), watchdog.Elapsed() + 99);
    EXPECT_EQ(RunApp(3000), 0);
    EXPECT_GE(clock.elapsed(), 100);
}

TEST_F(KeepAliveTest, CheckPeriodIsATenthOfTheDelayAndAtLeastOneMillisecond)
{
    watchdog.Handle(FakeKeepAliveCmd{false, false, false, 0, false});
    EXPECT_EQ(watchdog.getCheckInterval(), 1000);
    const struct
    {
        quint32 maxDelay;
        int interval;
    } cases[] = {{2000, 200}, {5, 1}, {9, 1}, {10, 1}, {0, 1}, {10000, 1000}};
    for (const auto& c : cases) {
        watchdog.UpdateMaxDelay(c.maxDelay);
        EXPECT_EQ(watchdog.getCheckInterval(), c.interval) << c.maxDelay;
        EXPECT_EQ(watchdog.getMaxDelay(), c.maxDelay);
    }
}

TEST_F(KeepAliveTest, OneCommandAppliesStartThenDelayThenHeartbeat)
{
    watchdog.Handle(FakeKeepAliveCmd{true, false, true, 3000, true});
    const qint64 left = watchdog.getDeadline() - watchdog.Elapsed();
    EXPECT_LE(left, 3000);
    EXPECT_GE(left, 2950);
    EXPECT_EQ(watchdog.getCheckInterval(), 300);
    EXPECT_TRUE(watchdog.isRunning());
}

TEST_F(KeepAliveTest, ANegativeDelayIsTakenUnsignedAndTheDeadlineDoesNotWrap)
{
    watchdog.Handle(FakeKeepAliveCmd{true, false, true, -1, false});
    EXPECT_EQ(watchdog.getMaxDelay(), 0xFFFFFFFFu);
    EXPECT_GE(watchdog.getDeadline(), qint64(0xFFFFFFFFu));
    EXPECT_EQ(watchdog.getCheckInterval(), 429496729);
    EXPECT_EQ(RunApp(200), GuardCode);
}

TEST_F(KeepAliveTest, CommandsFromTheQueueWorkerThreadDriveTheMainThreadsCheck)
{
    std::unique_ptr<QThread> worker(QThread::create([this] {
        watchdog.Handle(FakeKeepAliveCmd{true, false, true, 200, false});
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(2000));
    EXPECT_EQ(RunApp(3000), 0);
}
