/*
 * Runs the FT600 driver against a simulated probe and checks error codes, the message hand-off,
 * the delivery of sample data and the order of closing. The simulated probe records calls and can
 * be told to fail some of them or to write short. Blocking calls run through std::async, so a test
 * can watch them wait and then release them. Several tests compare the pool's buffers in use
 * before and after, which shows whether a message was lost on the way.
 */
#include "hwlink/usb/UsbDriverIntfFtdi.h"
#include "hwlink/core/LinkPacket.h"
#include "hwlink/usb/FtdiReader.h"
#include "hwlink/usb/tests/UsbTestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using Call = SimUsbProbe::Call;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Gives 0 for an empty result, so a comparison with an error code fails cleanly instead of reading
// a missing entry.
quint32 FirstCode(const VelRes& res)
{
    return res.IsEmpty() ? 0 : res.At(0)->getCode();
}

bool HasCode(const VelRes& res, quint32 code)
{
    for (int i = 0; i < res.Count(); ++i)
        if (res.At(i)->getCode() == code)
            return true;
    return false;
}

// Each test gets a fresh driver, not yet opened; its destructor closes whatever the test leaves
// open.
class UsbDriverTest : public SimUsbFixture
{
protected:
    // Reads one message on another thread; the future gives length, type and aborted.
    struct Read
    {
        quint32 length = 0;
        // Starts at a value ReadMsg does not give, so a check for 0 or 1 proves that the call
        // wrote it.
        qint32 type = -1;
        bool aborted = false;
        std::vector<quint8> bytes = std::vector<quint8>(1024);
    };
    // Returns once the read waits in the driver.
    std::future<Read> ReadLater()
    {
        // The async policy forces a thread of its own; a deferred call would not run until get()
        // and could not be seen waiting.
        auto read = std::async(std::launch::async, [this] {
            Read r;
            driver.ReadMsg(r.bytes.data(), r.length, r.type, r.aborted);
            return r;
        });
        // Polls in steps of 1 ms, up to 5000 times, and then goes on even if the read has not
        // begun to wait.
        for (int i = 0; i < 5000 && !driver.IsReading(); ++i)
            std::this_thread::sleep_for(1ms);
        return read;
    }

    UsbDriverIntfFtdi driver;
};

// Goes through the failures in the order a caller can meet them: not open, no device, set-up
// refused, write refused. The same driver is used throughout, so each failed Open must leave it
// able to open later.
TEST_F(UsbDriverTest, OpenAndWriteFailTheWayTheTableSays)
{
    // Write before open.
    const quint8 bytes[4] = {};
    EXPECT_EQ(FirstCode(driver.Write(bytes, 4)), 0x90018004u);

    // Open with no probe on the bus.
    SimUsbBus::Instance().DetachAll();
    EXPECT_EQ(FirstCode(driver.Open()), 0x90018002u);
    SimUsbBus::Instance().Attach(probe);

    // Suspend time-out refused: the device is closed again.
    Fail(Call::SetSuspendTimeout);
    EXPECT_EQ(FirstCode(driver.Open()), 0x90018003u);
    EXPECT_FALSE(probe->IsOpen());
    EXPECT_FALSE(driver.IsOpen());
    // Exactly one close shows that the refused handle was given back once, neither leaked nor
    // closed again.
    EXPECT_EQ(probe->CountCalls(Call::Close), 1u);
    probe->SetFaults({});

    ASSERT_FALSE(driver.Open().HasError());
    Fail(Call::WritePipe);
    EXPECT_EQ(FirstCode(driver.Write(bytes, 4)), 0x90018005u);
    probe->SetFaults({});
    EXPECT_FALSE(driver.Close().HasError());
}

TEST_F(UsbDriverTest, AShortWriteGivesOneEntryWithBothSizes)
{
    ASSERT_FALSE(driver.Open().HasError());
    SimUsbProbe::Faults faults;
    // The write call succeeds but reports 100 of the 1024 bytes, so the driver has to notice this
    // from the count and not from the status.
    faults.shortWrite = 100;
    probe->SetFaults(faults);
    std::vector<quint8> bytes(1024);
    const VelRes res = driver.Write(bytes.data(), 1024);
    ASSERT_EQ(res.Count(), 1);
    EXPECT_EQ(res.At(0)->getCode(), 0x90018006u);
    EXPECT_EQ(res.At(0)->getText(),
              "Failed to write the requested length to the USB device.\nRequested size : "
              "1024, actually written : 100.");
    EXPECT_EQ(res.At(0)->getSeverity(), VelResEntry::Error);
}

// Fails one set-up call on one pipe at a time. The error must come out of Open, the failed reader
// must have aborted its pipe, and the reader of the other pipe must run. This also pins down that
// Open with an error leaves both reader objects in place.
TEST_F(UsbDriverTest, AFailedPipeSetUpStopsThatReaderWithThePipeAborted)
{
    struct Case
    {
        Call call;
        uint8_t pipe;
        quint32 code;
    };
    for (const Case& c :
         {Case{Call::SetStreamPipe, 0x83, 0x9001800B}, Case{Call::SetPipeTimeout, 0x82, 0x9001800D},
          Case{Call::SetStreamPipe, 0x82, 0x9001800B}}) {
        // Drops the calls of the previous round, so that the abort found below belongs to this
        // one.
        probe->ClearCalls();
        Fail(c.call, c.pipe);
        VelRes res = driver.Open();
        EXPECT_TRUE(HasCode(res, c.code)) << res.ToString().toStdString();
        EXPECT_GE(CallIndex(Call::AbortPipe, c.pipe), 0);
        FtdiReader* failed = c.pipe == 0x83 ? static_cast<FtdiReader*>(driver.getDataReader())
                                            : static_cast<FtdiReader*>(driver.getMsgReader());
        FtdiReader* other = c.pipe == 0x83 ? static_cast<FtdiReader*>(driver.getMsgReader())
                                           : static_cast<FtdiReader*>(driver.getDataReader());
        EXPECT_FALSE(failed->IsRunning());
        // The other reader starts anyway.
        EXPECT_TRUE(other->IsRunning());
        probe->SetFaults({});
        // Without this the next Open would find the driver open and return at once without trying
        // the faulty set-up.
        driver.Close();
    }
    // The abort after the failed set-up failing too.
    Fail(Call::SetStreamPipe, 0x83);
    // Starts from the faults already set and adds a bit, so that the set-up failure stays active
    // together with the failing abort.
    SimUsbProbe::Faults faults = probe->GetFaults();
    faults.failing |= SimUsbProbe::Bit(Call::AbortPipe);
    probe->SetFaults(faults);
    EXPECT_TRUE(HasCode(driver.Open(), 0x9001800E));
    probe->SetFaults({});
}

TEST_F(UsbDriverTest, TheIdentityIsFixedWithOrWithoutADevice)
{
    EXPECT_EQ(driver.Description(), "Probe v2.0");
    EXPECT_EQ(driver.VendorId(), 0x0403);
    EXPECT_EQ(driver.ProductId(), 0x601E);
}

// Checks that "Worker" is added to the name given to Start, and that each pipe is set to stream
// its own transfer size.
TEST_F(UsbDriverTest, ReadersRunOnNamedThreadsAndAnEmptyNameGetsTheDefault)
{
    ASSERT_FALSE(driver.Open().HasError());
    EXPECT_EQ(driver.getMsgReader()->ThreadName(), "FtdiMsgReaderWorker");
    EXPECT_EQ(driver.getDataReader()->ThreadName(), "FtdiDataReaderWorker");
    EXPECT_EQ(probe->StreamSize(0x82), 1024u);
    EXPECT_EQ(probe->StreamSize(0x83), 66048u);
    // No device is needed here: the name is expected to be set even though the reader has no
    // handle to read from.
    FtdiDataReader unnamed(nullptr, nullptr);
    unnamed.Start(0x83, 66048, QString());
    EXPECT_EQ(unnamed.ThreadName(), "FtdiReaderWorker");
}

TEST_F(UsbDriverTest, AnAbortEndsTheWaitingReadAndOneBeforeTheReadEndsItAtOnce)
{
    auto read = ReadLater();
    // Still waiting after 50 ms: with no message and no abort, the read must not return by itself.
    EXPECT_EQ(read.wait_for(50ms), std::future_status::timeout);
    driver.AbortRead();
    const Read aborted = read.get();
    EXPECT_EQ(aborted.length, 0xFFFFFFFFu);
    EXPECT_EQ(aborted.type, 0);
    EXPECT_TRUE(aborted.aborted);

    // On a driver that no reader has read yet the abort comes first: the read that follows
    // returns at once.
    UsbDriverIntfFtdi fresh;
    // On its own thread, because AbortRead blocks until ReadMsg takes the abort or 2000 ms have
    // passed.
    auto abort = std::async(std::launch::async, [&fresh] { fresh.AbortRead(); });
    EXPECT_EQ(abort.wait_for(50ms), std::future_status::timeout);
    const auto start = Clock::now();
    Read r;
    fresh.ReadMsg(r.bytes.data(), r.length, r.type, r.aborted);
    EXPECT_TRUE(r.aborted);
    // Well below the 1000 ms wait slice, so the read must have seen the pending abort before it
    // began to wait.
    EXPECT_LT(Clock::now() - start, 100ms);
    abort.get();
}

// After an abort is taken, consumerGone is set: neither AbortRead nor ProbeMsgSlot may wait for a
// reader that no longer comes. The next ReadMsg clears the flag, and the hand-off works as before.
TEST_F(UsbDriverTest, OnceTheReaderHasTakenAnAbortOffersAndAbortsReturnAtOnce)
{
    BufferPool& pool = BufferPool::Instance();
    // The tests share one pool, so the count is compared with its value at the start and not with
    // zero.
    const quint32 inUse = pool.InUse(1024);
    auto read = ReadLater();
    driver.AbortRead();
    ASSERT_TRUE(read.get().aborted);

    const auto start = Clock::now();
    driver.AbortRead();
    std::vector<quint8> message(1024, 0x5A);
    driver.ProbeMsgSlot(message.data(), 1024);
    EXPECT_LT(Clock::now() - start, 100ms);
    // The dropped offer had already copied its message into a pool buffer, which must be back by
    // now.
    EXPECT_EQ(pool.InUse(1024), inUse);

    // A new reader is served again.
    auto again = ReadLater();
    // Run on another thread, as an offer may wait for its reader.
    auto offer = std::async(std::launch::async, [&] { driver.ProbeMsgSlot(message.data(), 1024); });
    const Read r = again.get();
    offer.get();
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.length, 1024u);
    EXPECT_EQ(r.bytes, std::vector<quint8>(1024, 0x5A));
    EXPECT_EQ(pool.InUse(1024), inUse);
}

// Either side may win. If the abort is seen first, the message is dropped or released by the
// reader; if the message is taken alone, the abort is still to come. Fifty rounds give both orders
// a chance, and in either case the buffer must return to the pool.
TEST_F(UsbDriverTest, AMessageRacingWithAnAbortIsFreed)
{
    BufferPool& pool = BufferPool::Instance();
    const quint32 inUse = pool.InUse(1024);
    std::vector<quint8> message(1024, 1);
    for (int round = 0; round < 50; ++round) {
        // The reader waits; an offer and an abort then arrive together.
        auto read = ReadLater();
        auto offer = std::async(std::launch::async, [&] { driver.ProbeMsgSlot(message.data(), 1024); });
        auto abort = std::async(std::launch::async, [&] { driver.AbortRead(); });
        Read r = read.get();
        // The message won, so a second read is needed to take the abort; without it AbortRead
        // would run into its time-out.
        if (!r.aborted)
            driver.ReadMsg(r.bytes.data(), r.length, r.type, r.aborted);
        EXPECT_TRUE(r.aborted);
        // 500 ms is well below the 2000 ms that AbortRead waits at most, so being ready means the
        // abort was taken and did not merely time out.
        EXPECT_EQ(abort.wait_for(500ms), std::future_status::ready);
        EXPECT_EQ(offer.wait_for(500ms), std::future_status::ready);
        EXPECT_EQ(pool.InUse(1024), inUse) << "round " << round;
    }
}

// Shows the back-pressure: with no consumer the message reader stays inside ProbeMsgSlot, so the
// second message remains in the probe until the first is taken. Both then arrive in the order they
// were queued.
TEST_F(UsbDriverTest, AProbeMessageWaitsForItsReaderAndThePipeIsNotReadMeanwhile)
{
    ASSERT_FALSE(driver.Open().HasError());
    std::vector<uint8_t> first(1024, 0x11), second(1024, 0x22);
    probe->QueueMessage(first);
    probe->QueueMessage(second);
    std::this_thread::sleep_for(50ms);
    // The first transfer waits in the hand-off; no second read has started.
    EXPECT_EQ(probe->CountCalls(Call::ReadPipeEx, 0x82), 1u);
    for (const auto& expected : {first, second}) {
        Read r;
        driver.ReadMsg(r.bytes.data(), r.length, r.type, r.aborted);
        EXPECT_EQ(r.type, 1);
        EXPECT_EQ(r.bytes, expected);
    }
    driver.Close();
}

// Queues four uploads: one full data set, a short one, one with two interleaved types and one with
// a bad slot. Three sample commands and one message must come out, all of them on the driver's
// thread.
TEST_F(UsbDriverTest, DataTransfersBecomeSampleCommandsOnTheDriversThread)
{
    UsbSink sink;
    QThread* delivering = nullptr;
    HwSinkFn recorded([&](std::unique_ptr<HwMsg> msg) { sink.TakeMsg(std::move(msg)); },
                      [&](std::unique_ptr<HwCmd> cmd) {
                          delivering = QThread::currentThread();
                          sink.TakeCmd(std::move(cmd));
                      });
    // Set before Open, since what is delivered while no sink is set is dropped.
    driver.setSink(&recorded);

    // 64 full packets of unit 3, the last flagged; then types 0 and 1 of unit 4 interleaved.
    std::vector<uint8_t> one;
    std::vector<uint8_t> all;
    for (uint32_t i = 0; i < 64; ++i) {
        PutSlot(one, i, 0, 3, PacketData(3, i), i == 63);
        const auto part = PacketData(3, i);
        all.insert(all.end(), part.begin(), part.end());
    }
    std::vector<uint8_t> two;
    // Even slots carry type 0 and odd ones type 1, so each type gets 32 packets of 1024 bytes.
    // Slot 63 is odd, so the last flag falls on type 1 only, as checked below.
    for (uint32_t i = 0; i < 64; ++i)
        PutSlot(two, i, uint8_t(i % 2), 4, PacketData(4 + i % 2, i / 2), i == 63);
    probe->QueueUpload(one);
    // A short transfer is dropped.
    probe->QueueUpload(std::vector<uint8_t>(two.begin(), two.begin() + 5000));
    probe->QueueUpload(two);
    // A transfer holding a type-12 slot gives one corrupted-packet message and no command.
    std::vector<uint8_t> bad = two;
    // A slot takes 66048 / 64 = 1032 bytes, so this overwrites the header of the second slot. The
    // top byte 0x0C is the type, 12.
    WriteLe32(bad.data() + 1032, 0x0C000407);
    probe->QueueUpload(bad);

    ASSERT_FALSE(driver.Open().HasError());
    ASSERT_TRUE(sink.Wait([&] { return sink.samples.size() >= 3 && sink.types.size() >= 1; }));
    // Close also delivers what is still queued, so the exact counts below would show a command too
    // many.
    driver.Close();
    // The sinks are locals and go before the driver, which is a member of the fixture, so the
    // driver must not keep a pointer to them.
    driver.setSink(nullptr);

    ASSERT_EQ(sink.samples.size(), 3u);
    EXPECT_EQ(sink.samples[0].uuid, 3u);
    EXPECT_EQ(sink.samples[0].data, all);
    EXPECT_TRUE(sink.samples[0].last);
    EXPECT_EQ(sink.samples[1].dataType, 0u);
    EXPECT_EQ(sink.samples[2].dataType, 1u);
    EXPECT_EQ(sink.samples[1].data.size(), 32u * 1024);
    EXPECT_EQ(sink.samples[2].data.size(), 32u * 1024);
    EXPECT_FALSE(sink.samples[1].last);
    EXPECT_TRUE(sink.samples[2].last);
    ASSERT_EQ(sink.types.size(), 1u);
    EXPECT_EQ(sink.types[0], HwMsgPciCorrupted::kType);
    EXPECT_EQ(sink.codes[0], 0x8003101Cu);
    ASSERT_NE(delivering, nullptr);
    EXPECT_EQ(delivering->objectName(), "UsbDriverThread");
}

// The opening thread blocks on a future and runs no event loop. If the samples were delivered
// there, none would arrive before the wait below gives up.
TEST_F(UsbDriverTest, SampleDataKeepsFlowingWhileTheThreadThatOpenedTheProbeIsBusy)
{
    UsbSink sink;
    driver.setSink(&sink);
    std::promise<void> release;
    // The opening thread then runs a long command and never returns to an event loop.
    std::thread manager([&] {
        EXPECT_FALSE(driver.Open().HasError());
        release.get_future().wait();
    });
    for (uint32_t i = 0; i < 3; ++i) {
        std::vector<uint8_t> block;
        PutSlot(block, 0, 0, 10 + i, PacketData(i, 0), true);
        // Only the first slot is filled; the zero padding brings the block to a full transfer, as
        // a shorter one would be dropped.
        block.resize(66048);
        probe->QueueUpload(block);
    }
    // An EXPECT and not an ASSERT: returning here would destroy the manager thread while it is
    // still joinable, which ends the program.
    EXPECT_TRUE(sink.Wait([&] { return sink.samples.size() == 3; }));
    release.set_value();
    manager.join();
    driver.Close();
    driver.setSink(nullptr);
}

// The order matters because the data reader's last commands are delivered before the rest is taken
// down, and the handle may go only when neither reader uses it.
TEST_F(UsbDriverTest, CloseStopsTheDataReaderThenTheMessageReaderThenTheDeviceAndOpensAgain)
{
    ASSERT_FALSE(driver.Open().HasError());
    probe->ClearCalls();
    EXPECT_FALSE(driver.Close().HasError());
    const int data = CallIndex(Call::AbortPipe, 0x83);
    const int msg = CallIndex(Call::AbortPipe, 0x82);
    const int device = CallIndex(Call::Close);
    // An abort that was not recorded gives a negative index. Together, these three checks prove
    // that all three calls happened, and in this order.
    EXPECT_GE(data, 0);
    EXPECT_LT(data, msg);
    EXPECT_LT(msg, device);
    EXPECT_FALSE(probe->IsOpen());

    // Opening again proves that Close left no closing flag or handle behind.
    EXPECT_FALSE(driver.Open().HasError());
    EXPECT_TRUE(driver.getMsgReader()->IsRunning());
    EXPECT_TRUE(driver.getDataReader()->IsRunning());
    EXPECT_FALSE(driver.Close().HasError());
}

TEST_F(UsbDriverTest, ADetachDuringAPendingReadDoesNotHangClose)
{
    ASSERT_FALSE(driver.Open().HasError());
    // Gives both readers time to have a read pending when the probe goes.
    std::this_thread::sleep_for(20ms);
    SimUsbBus::Instance().Detach(probe);
    // The readers keep asking for their failed reads, idle but alive.
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(driver.getDataReader()->IsRunning());
    const auto start = Clock::now();
    driver.Close();
    // The limit shows that Close does not wait for a reply from a device that is no longer there.
    EXPECT_LT(Clock::now() - start, 1000ms);
    // The handle must be closed even though its device is detached.
    EXPECT_EQ(SimUsbBus::Instance().OpenHandles(), 0u);
}

// No one calls ReadMsg here, so the message reader waits in ProbeMsgSlot with its copy in hand.
// Close must wake it, and the copy must go back to the pool before the reader has stopped.
TEST_F(UsbDriverTest, CloseDropsAMessageThatNobodyTook)
{
    BufferPool& pool = BufferPool::Instance();
    // Taken before Open, so buffers still held after Close would show as a difference.
    const quint32 inUse = pool.InUse(1024);
    ASSERT_FALSE(driver.Open().HasError());
    probe->QueueMessage(std::vector<uint8_t>(1024, 3));
    std::this_thread::sleep_for(30ms);
    const auto start = Clock::now();
    driver.Close();
    EXPECT_LT(Clock::now() - start, 1000ms);
    EXPECT_EQ(pool.InUse(1024), inUse);
}

} // namespace
