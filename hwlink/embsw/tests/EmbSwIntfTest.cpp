/*
 * Checks how the runner starts and stops the probe software on its thread, using small functions
 * in place of the real main function. The two sides meet in two flags: the software sets started
 * and running, and a stop clears running. The fixture supplies the queue, register windows and
 * mailboxes. Delays are chosen on either side of the 1000 ms start time-out, so results, elapsed
 * time and log lines tell which path was taken.
 */
#include "hwlink/embsw/EmbSwIntf.h"
#include "common/KsErrorCodes.h"
#include "hwlink/usb/tests/UsbTestSupport.h"
#include "probesw/core/HostMboxDrvSw.h"
#include "probesw/core/IpMboxDrvSw.h"
#include "probesw/core/IpRegBlock.h"
#include "probesw/core/RegBlock.h"
#include "probesw/core/StatusMsgSender.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A probe software of the test's making: how long its start-up takes, whether it then runs
// (until its flag is cleared) and how long it takes to end after that.
struct FakeSoftware
{
    std::chrono::milliseconds startUp{0};
    bool runs = true;
    std::chrono::milliseconds lingers{0};
    std::atomic<int> calls{0};
    std::atomic<bool> sawStop{false};

    // The returned function refers back to this object, so the object must outlive the runner; the
    // tests declare it first.
    EmbSwIntfWorker::MainFunction Function()
    {
        return [this](HostTxQueue&, RegBlock&, HostMboxDrv&, IpMboxDrv&, IpRegBlock&,
                      std::atomic<uint8_t>& started, std::atomic<uint8_t>& running,
                      const EmbSwHooks& hooks) -> uint32_t {
            ++calls;
            std::this_thread::sleep_for(startUp);
            if (!runs) {
                // Reports a start without setting running, then returns an error code.
                started = 1;
                std::this_thread::sleep_for(lingers);
                return 0xF0070001;
            }
            // running is set before started, so a thread that sees started finds running already
            // set.
            running = 1;
            started = 1;
            hooks.running();
            while (running)
                std::this_thread::sleep_for(1ms);
            sawStop = true;
            std::this_thread::sleep_for(lingers);
            return 0;
        };
    }
};

class EmbSwIntfTest : public ::testing::Test
{
protected:
    // The queue is constructed before this body runs and destroyed after the destructor's body, so
    // it is alive at both calls.
    EmbSwIntfTest() { StatusMsgSender::Instance(&txQueue); }
    ~EmbSwIntfTest() override { StatusMsgSender::Release(&txQueue); }

    VelRes Start(EmbSwIntf& runner) { return runner.Start(&txQueue, &regs, &host, &ip, &ipRegs); }

    HostTxQueue txQueue;
    RegBlock regs;
    HostMboxDrvSw host;
    IpMboxDrvSw ip;
    IpRegBlock ipRegs;
};

TEST_F(EmbSwIntfTest, StartReturnsOnceTheLoopRunsAndASecondStartDoesNothing)
{
    FakeSoftware software;
    software.startUp = 400ms;
    EmbSwIntf runner(software.Function());
    const auto start = Clock::now();
    EXPECT_TRUE(Start(runner).IsEmpty());
    const auto took = Clock::now() - start;
    // The lower bound leaves 10 ms of slack under the 400 ms start-up; the upper one shows that
    // Start did not wait out the 1000 ms.
    EXPECT_GE(took, 390ms);
    EXPECT_LT(took, 950ms);
    EXPECT_TRUE(Start(runner).IsEmpty());
    EXPECT_EQ(software.calls, 1);

    // The sink is connected after the start, so it gathers only what the stop logs.
    UsbSink sink;
    ConnectSink(&runner, sink);
    runner.Stop();
    EXPECT_TRUE(software.sawStop);
    EXPECT_FALSE(runner.IsStarted());
    EXPECT_EQ(sink.lines, std::vector<QString>{"UsbEngineThread stopped."});
    runner.Stop();
    EXPECT_EQ(sink.lines.size(), 1u);
}

TEST_F(EmbSwIntfTest, SoftwareThatNeverRunsFailsTheStartAfter1000Ms)
{
    FakeSoftware software;
    software.runs = false;
    // The function needs about 1200 ms to return, so the time-out at 1000 ms comes first and ends
    // the wait.
    software.lingers = 1200ms;
    EmbSwIntf runner(software.Function());
    const auto start = Clock::now();
    const VelRes res = Start(runner);
    EXPECT_GE(Clock::now() - start, 1000ms);
    ASSERT_EQ(res.Count(), 1);
    EXPECT_EQ(res.At(0)->getCode(), 0x80032001u);
    EXPECT_EQ(res.At(0)->getText(),
              "The hardware kernel failed to start.\nTry to disconnect and reconnect the "
              "probe to try to solve the problem.");
    EXPECT_EQ(res.At(0)->getSeverity(), VelResEntry::Error);
    EXPECT_FALSE(runner.IsStarted());
    // Stopped, so it may start again.
    software.runs = true;
    software.lingers = 0ms;
    EXPECT_TRUE(Start(runner).IsEmpty());
}

TEST_F(EmbSwIntfTest, AStopWaitsForASlowSoftwareToEndAndNeverKillsItsThread)
{
    FakeSoftware software;
    // Long enough for Stop to log both error lines while it goes on waiting for the thread.
    software.lingers = 1300ms;
    EmbSwIntf runner(software.Function());
    ASSERT_TRUE(Start(runner).IsEmpty());
    UsbSink sink;
    ConnectSink(&runner, sink);
    const auto start = Clock::now();
    runner.Stop();
    EXPECT_GE(Clock::now() - start, 1290ms);
    EXPECT_EQ(sink.lines, (std::vector<QString>{"UsbEngineThread error : failed to shutdown!",
                                                "UsbEngineThread error : waiting for it to end...",
                                                "UsbEngineThread stopped."}));
}

TEST_F(EmbSwIntfTest, TheStartTimeOutIsDisabledOnlyByTheExactLine)
{
    struct Case
    {
        QByteArray line;
        bool disabled;
    };
    const Case cases[] = {
        {"EmbSwIntfStartTimeoutDisable = true", true},
        {"EmbSwIntfStartTimeoutDisable=true", false},
        {"EmbSwIntfStartTimeoutDisable = TRUE", false},
    };
    for (const Case& c : cases) {
        // The file object lives for one pass of the loop, so each case is tried with its own line.
        ExeFolderFile file("DbgCfg.ini", c.line);
        EXPECT_EQ(EmbSwIntf::ReadStartTimeoutDisable(), c.disabled) << c.line.constData();
        FakeSoftware software;
        // 1300 ms is beyond the 1000 ms limit, so the start succeeds only where the time-out is
        // disabled.
        software.startUp = 1300ms;
        EmbSwIntf runner(software.Function());
        EXPECT_EQ(Start(runner).IsEmpty(), c.disabled) << c.line.constData();
    }
}

TEST_F(EmbSwIntfTest, WithoutTheTimeOutASoftwareThatReturnedStillEndsTheStart)
{
    ExeFolderFile file("DbgCfg.ini", "EmbSwIntfStartTimeoutDisable = true");
    FakeSoftware software;
    // With lingers at 0 the function returns at once and running stays 0. No time-out is in force,
    // so only noticing that return can end the start.
    software.runs = false;
    EmbSwIntf runner(software.Function());
    const auto start = Clock::now();
    const VelRes res = Start(runner);
    EXPECT_LT(Clock::now() - start, 3000ms);
    ASSERT_TRUE(res.HasError());
    EXPECT_EQ(res.At(0)->getCode(), 0x80032001u);
}

TEST_F(EmbSwIntfTest, TheLoopsIdleSleepEndsWhenACommandArrives)
{
    // The software sleeps as its idle loop does, far longer than a command may wait.
    std::atomic<bool> hadSleep{false};
    std::atomic<bool> slept{false};
    std::atomic<long long> sleptMs{-1};
    // The lambda uses the three locals by reference: they are declared before the runner, so they
    // outlive it, and they are atomic because two threads touch them.
    EmbSwIntf runner([&](HostTxQueue&, RegBlock&, HostMboxDrv&, IpMboxDrv&, IpRegBlock&,
                         std::atomic<uint8_t>& started, std::atomic<uint8_t>& running,
                         const EmbSwHooks& hooks) -> uint32_t {
        running = 1;
        started = 1;
        hooks.running();
        // A missing hook is recorded instead of called, so the test can report it in the assertion
        // after the stop.
        hadSleep = bool(hooks.sleepMs);
        if (hadSleep) {
            const auto from = Clock::now();
            hooks.sleepMs(20000);
            sleptMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
        }
        // Set after sleptMs, so once slept is true the measured time is final.
        slept = true;
        while (running)
            std::this_thread::sleep_for(1ms);
        return 0;
    });
    ASSERT_TRUE(Start(runner).IsEmpty());
    // Gives the software time to fall asleep before the command comes; this is why the sleep must
    // measure at least 40 ms below.
    std::this_thread::sleep_for(50ms);
    HostMboxMsg command;
    command.setType(MboxMsg::kTypeKComCmd);
    command.ResizePayload(4);
    host.HostSend(command);
    const auto sent = Clock::now();
    // The 30 s limit is longer than the full 20 s sleep, so a sleep that is not cut short still
    // gets measured and fails the upper bound.
    while (!slept && Clock::now() - sent < 30s)
        std::this_thread::sleep_for(1ms);
    // Stopping before the assertions means that a failed one, which leaves the test early, does
    // not leave the software running.
    runner.Stop();
    ASSERT_TRUE(hadSleep) << "the runner gives the loop no sleep of its own";
    EXPECT_GE(sleptMs, 40);
    EXPECT_LT(sleptMs, 10000) << "the sleep ran on although a command had come";
    // The command is still there for the loop to take.
    EXPECT_TRUE(host.RxAvailable());
}

} // namespace
