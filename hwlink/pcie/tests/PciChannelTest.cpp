/*
 * Runs one channel on a simulated board and follows packets from the board to the test's sink.
 * Messages arrive on the reader's thread and sample data on the data worker's, so the sample
 * fields have a mutex of their own. The remaining tests are about closing and failing: an idle
 * close, a close while the buffers of a class are used up, and a board whose reads keep failing.
 * They count the pool's buffers after a close to show that none is left in use.
 */
#include "hwlink/pcie/PciChannel.h"
#include "common/KsErrorCodes.h"
#include "hwlink/core/BufferPool.h"
#include "hwlink/core/LinkPacket.h"
#include "hwlink/msg/HwCmdSampleData.h"
#include "hwlink/msg/HwMsgCmdAck.h"
#include "hwlink/msg/HwMsgPciCorrupted.h"
#include "hwlink/msg/HwSink.h"
#include "hwlink/pcie/PciDriver.h"
#include "hwlink/pcie/PciReaderWorker.h"
#include "hwlink/pcie/tests/PciTestSupport.h"
#include "kcom/KComActionEncoder.h"
#include "kcom/KComMessages.h"

#include <QElapsedTimer>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// count full type-0 data packets of one capture unit, the last one flagged last; packet i
// holds the byte i + 1 throughout.
std::vector<uint8_t> DataBlock(uint32_t captureUnit, int count, uint8_t type = 0)
{
    std::vector<uint8_t> block(std::size_t(count) * LinkPacket::DataPacketSize, 0);
    for (int i = 0; i < count; ++i) {
        uint8_t* packet = block.data() + std::size_t(i) * LinkPacket::DataPacketSize;
        const uint32_t last = i == count - 1 ? 1u << 11 : 0;
        // The first header word has the type in its top byte, the last-packet flag in bit 11 and
        // the packet size less one in the low bits; the second word is the capture unit.
        WriteLe32(packet, uint32_t(type) << 24 | last | (LinkPacket::DataPacketSize - 1));
        WriteLe32(packet + 4, captureUnit);
        std::memset(packet + 8, i + 1, LinkPacket::DataPacketSize - 8);
    }
    return block;
}

// A packet with nothing but its header set, enough for tests that look at how the type is judged.
std::vector<uint8_t> MessagePacket(uint8_t type)
{
    std::vector<uint8_t> packet(LinkPacket::MsgPacketSize, 0);
    WriteLe32(packet.data(), uint32_t(type) << 24 | 1u << 12 | 1u << 11 | (LinkPacket::MsgPacketSize - 1));
    return packet;
}

class PciChannelTest : public ::testing::Test
{
protected:
    // The board must exist before the channel opens on it; tests may still set faults on it in
    // between.
    void SetUp() override
    {
        box.MakeBoards({{0, "01:00.0", ""}});
        board = SimBoardRack::Instance().Board(0);
    }

    // Opens the channel with its messages and commands taken by the test.
    void Open()
    {
        // The sink is set before the opening, as the threads may deliver as soon as they run.
        channel.setSink(&sink);
        QObject::connect(&channel, &PciChannel::Log, [this](QString text, VelLog::MessageType type, bool) {
            // The severity number goes in front of the text, so one string comparison checks both.
            logs << QString::number(type) + text;
        });
        const VelRes res = channel.Open();
        ASSERT_FALSE(res.HasError()) << VelRes(res).ToString().toStdString();
    }

    bool WaitForSamples(std::size_t count)
    {
        QElapsedTimer clock;
        clock.start();
        // The count is taken without holding the mutex across the sleep, or the data worker could
        // not add the sample waited for.
        while (SampleCount() < count && clock.elapsed() < 5000) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        return SampleCount() >= count;
    }
    // Takes the mutex itself, so a caller must not already hold it: the mutex is not recursive.
    std::size_t SampleCount()
    {
        std::lock_guard<std::mutex> lock(samplesMutex);
        return samples.size();
    }

    FakeBox box;
    std::shared_ptr<SimBoard> board;
    MsgLog msgs;
    std::mutex samplesMutex; // guards the sample fields: they come on the data worker's thread
    std::vector<std::vector<uint8_t>> samples;
    std::vector<bool> sampleLast;
    std::vector<QString> sampleThreads;
    // Set to keep the commands, and with them their pool buffers, until the test lets go.
    bool holdCommands = false;
    std::vector<std::unique_ptr<HwCmd>> held;
    HwSinkFn sink{[this](std::unique_ptr<HwMsg> msg) { msgs.Take(msg.get()); },
                  [this](std::unique_ptr<HwCmd> cmd) {
                      auto* data = dynamic_cast<HwCmdSampleData*>(cmd.get());
                      ASSERT_NE(data, nullptr);
                      std::lock_guard<std::mutex> lock(samplesMutex);
                      // The bytes are copied because the command, unless held, is destroyed when
                      // this function ends.
                      samples.push_back(
                          std::vector<uint8_t>(data->getData(), data->getData() + data->getDataLength()));
                      sampleLast.push_back(data->getLastPacket());
                      sampleThreads.push_back(QThread::currentThread()->objectName());
                      if (holdCommands)
                          held.push_back(std::move(cmd));
                  }};
    // Last: it goes first, before what its threads hand things to.
    PciChannel channel{0, nullptr};
    QStringList logs;
};

TEST_F(PciChannelTest, AKComMessageLeavesOnTheReaderThread)
{
    Open();
    SendAck(*board, 77);
    ASSERT_TRUE(msgs.WaitFor(1));
    const MsgLog::Entry entry = msgs.Entries().at(0);
    EXPECT_EQ(entry.type, HwMsgCmdAck::kType);
    EXPECT_EQ(entry.sequenceNr, 77u);
    // A channel by itself has no message queue in between, so the sink runs on the thread that
    // read the packet.
    EXPECT_EQ(entry.thread, "PciReaderWorker");
}

TEST_F(PciChannelTest, AMessagePacketOfAnotherTypeIsReportedCorrupted)
{
    std::vector<quint32> codes;
    // Set before the opening, since from then on the reader's thread may call it.
    msgs.inspect = [&codes](const HwMsg& msg) {
        const auto* corrupted = dynamic_cast<const HwMsgPciCorrupted*>(&msg);
        ASSERT_NE(corrupted, nullptr);
        for (int i = 0; i < corrupted->getResult().Count(); ++i)
            codes.push_back(corrupted->getResult().At(i)->getCode());
    };
    Open();
    // None of these types is valid in a message packet, and each yields its own report.
    for (uint8_t type : {11, 13, 0})
        board->PushMessagePacket(MessagePacket(type).data());
    ASSERT_TRUE(msgs.WaitFor(3));
    EXPECT_EQ(codes, std::vector<quint32>(3, KsErr::PciPacketTypeInvalid));
    for (const MsgLog::Entry& entry : msgs.Entries())
        EXPECT_EQ(entry.type, HwMsgPciCorrupted::kType);
    QCoreApplication::processEvents();
    EXPECT_EQ(logs.count(QString::number(VelLog::CriticalError) + "Discarded corrupted PCI packet"), 3);
}

TEST_F(PciChannelTest, DataBlocksBecomeSampleCommandsOnTheDataWorkersThread)
{
    Open();
    const std::vector<uint8_t> block = DataBlock(5, 2);
    board->PushDataBlock(block.data(), uint32_t(block.size()));
    ASSERT_TRUE(WaitForSamples(1));
    std::lock_guard<std::mutex> lock(samplesMutex);
    // Two packets without their 8-byte headers join into 2 * 1024 bytes: the first byte is packet
    // 0's fill of 1, the last is packet 1's fill of 2.
    ASSERT_EQ(samples.at(0).size(), 2048u);
    EXPECT_EQ(samples.at(0).front(), 1);
    EXPECT_EQ(samples.at(0).back(), 2);
    EXPECT_TRUE(sampleLast.at(0));
    EXPECT_EQ(sampleThreads.at(0), "PciChannelDataWorker");
}

TEST_F(PciChannelTest, ClosingAnIdleChannelEndsWithinTheReadersWaitAndFreesEveryBuffer)
{
    Open();
    // Let the reader block in its read.
    QThread::msleep(50);
    QElapsedTimer clock;
    clock.start();
    channel.Close();
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_FALSE(channel.isOpen());
    EXPECT_EQ(BufferPool::Instance().InUse(PciDriver::kReadBufferSize), 0u);
}

TEST_F(PciChannelTest, ClosingWhileTheDecoderWaitsForCommandBuffersFinishesTheBlockInFlight)
{
    // Set before any thread runs, so it needs no lock here; the later change is made under the
    // mutex.
    holdCommands = true;
    Open();
    // The receiver keeps the commands, so they pile up holding their buffers until their
    // class is full and the decoder waits; the reader then waits for the hand-off.
    const std::vector<uint8_t> block = DataBlock(9, 1);
    // Each block is one packet and becomes one command with one buffer, so the first
    // kMaxBuffersPerClass blocks use up the class and the 8 more have to back up.
    const int blocks = int(BufferPool::kMaxBuffersPerClass) + 8;
    for (int i = 0; i < blocks; ++i)
        board->PushDataBlock(block.data(), uint32_t(block.size()));
    std::size_t pending = board->PendingReads();
    // Ten looks in a row with the same number, about 100 ms without progress, count as a
    // standstill; a change starts the count again.
    for (int stable = 0; stable < 10;) {
        QThread::msleep(10);
        const std::size_t now = board->PendingReads();
        stable = now == pending ? stable + 1 : 0;
        pending = now;
    }
    // Reads left on the board prove that the full class has held up the reader too.
    EXPECT_GT(pending, 0u);
    // The receiver catches up while the channel closes: the block in flight is finished.
    std::thread receiver([this] {
        // The delay lets the close begin while the decoder is still waiting for a buffer.
        QThread::msleep(100);
        std::lock_guard<std::mutex> lock(samplesMutex);
        // Flag and list change under one lock, so no command can be kept after the list has been
        // cleared.
        holdCommands = false;
        held.clear();
    });
    QElapsedTimer clock;
    clock.start();
    channel.Close();
    EXPECT_LT(clock.elapsed(), 2000);
    receiver.join();
    EXPECT_EQ(BufferPool::Instance().InUse(PciDriver::kReadBufferSize), 0u);
    // At least the commands that filled the class must have arrived; blocks still on the board at
    // the close need not.
    EXPECT_GE(SampleCount(), std::size_t(BufferPool::kMaxBuffersPerClass));
    EXPECT_EQ(BufferPool::Instance().InUse(1024), 0u);
}

TEST_F(PciChannelTest, ABoardThatKeepsFailingReadsIsReadAgainAfterAPause)
{
    // The second flag makes the board's reads fail while it still opens.
    board->SetFaults(SimBoard::Faults{false, true, false, false});
    Open();
    QThread::msleep(400);
    channel.Close();
    // Without the pause the reader would have tried some ten thousand times.
    const std::size_t reads = board->CountAccesses(SimBoard::Access::Read);
    EXPECT_GE(reads, 4u);
    EXPECT_LE(reads, 40u);
    EXPECT_EQ(PciReaderWorker::BackOff(1), 10ms);
    EXPECT_EQ(PciReaderWorker::BackOff(4), 80ms);
    // Without the cap, 40 failures would shift an int by 39 bits, which is undefined.
    EXPECT_EQ(PciReaderWorker::BackOff(40), 80ms);
}

} // namespace
