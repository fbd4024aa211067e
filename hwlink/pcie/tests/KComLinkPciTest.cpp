/*
 * Opens a whole PCIe link on simulated boards and checks what leaves it, on which thread and in
 * what order. Packets pushed into a board travel through its channel to the link's own queues and
 * end in a test sink, which records messages in a log and commands in a list guarded by a mutex.
 * The tests wait for a count before they look at an entry. Two further tests make the opening
 * fail, once for lack of boards and once for lack of a command engine.
 */
#include "hwlink/pcie/KComLinkPci.h"
#include "common/KsErrorCodes.h"
#include "hwlink/core/LinkPacket.h"
#include "hwlink/msg/HwCmdSampleData.h"
#include "hwlink/msg/HwMsgCmdAck.h"
#include "hwlink/msg/HwMsgPciCorrupted.h"
#include "hwlink/msg/HwSink.h"
#include "hwlink/pcie/PciChannel.h"
#include "hwlink/pcie/PciIntf.h"
#include "hwlink/pcie/tests/PciTestSupport.h"
#include "kcom/KComActionEncoder.h"
#include "kcom/KComMessages.h"
#include "services/KsEnginePci.h"

#include <QElapsedTimer>

#include <cstring>
#include <thread>

namespace {

class KComLinkPciTest : public ::testing::Test
{
protected:
    // Repeated before each test, because the link needs a command engine to open and one test here
    // takes the factory away.
    void SetUp() override { KsEnginePci::Install(); }

    void Connect()
    {
        link.setSink(&sink);
        QObject::connect(&link, &KComLink::Log,
                         [this](QString text, VelLog::MessageType, bool) { logs << text; });
    }

    // Gives up after five seconds. The mutex is taken anew on each turn, so the thread that
    // delivers commands can append between two looks.
    bool WaitForCommands(std::size_t count)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5000) {
            QCoreApplication::processEvents();
            std::lock_guard<std::mutex> lock(mutex);
            if (commands.size() >= count)
                return true;
        }
        return false;
    }

    FakeBox box;
    MsgLog msgs;
    std::mutex mutex; // guards commands
    std::vector<std::pair<quint32, QString>> commands;
    HwSinkFn sink{
        [this](std::unique_ptr<HwMsg> msg) { msgs.Take(msg.get()); },
        [this](std::unique_ptr<HwCmd> cmd) {
            std::lock_guard<std::mutex> lock(mutex);
            // A command of another kind is recorded with length 0, so it still counts but fails
            // the length check.
            auto* data = dynamic_cast<HwCmdSampleData*>(cmd.get());
            commands.push_back({data ? data->getDataLength() : 0, QThread::currentThread()->objectName()});
        }};
    // Goes before the sink it hands things to.
    KComLinkPci link;
    QStringList logs;
};

TEST_F(KComLinkPciTest, EverythingABoardSendsLeavesOnTheLinksThreads)
{
    box.MakeBoards({{0, "01:00.0", ""}});
    std::shared_ptr<SimBoard> board = SimBoardRack::Instance().Board(0);
    Connect();
    const VelRes res = link.Open();
    ASSERT_FALSE(res.HasError()) << VelRes(res).ToString().toStdString();

    // Waiting for the acknowledgement before anything else is pushed fixes its place as entry 0
    // and that of the corrupted report as entry 1.
    SendAck(*board, 41);
    ASSERT_TRUE(msgs.WaitFor(1));
    EXPECT_EQ(msgs.Entries().at(0).type, HwMsgCmdAck::kType);
    EXPECT_EQ(msgs.Entries().at(0).thread, "ProbeMsgQueueWorker");

    // Three full data packets of one capture unit.
    std::vector<uint8_t> block(3 * LinkPacket::DataPacketSize, 0xAB);
    for (int i = 0; i < 3; ++i) {
        // The low bits hold the packet size less one, 1031 for 1032 bytes, and bit 11 marks the
        // last packet. Without the 8 header bytes each packet leaves 1024, hence the 3 * 1024
        // expected below.
        WriteLe32(block.data() + i * LinkPacket::DataPacketSize, (i == 2 ? 1u << 11 : 0) | 1031);
        WriteLe32(block.data() + i * LinkPacket::DataPacketSize + 4, 8);
    }
    board->PushDataBlock(block.data(), uint32_t(block.size()));
    ASSERT_TRUE(WaitForCommands(1));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(commands.at(0).first, 3u * 1024);
        EXPECT_EQ(commands.at(0).second, "VelCmdQueueWorker");
    }

    std::vector<uint8_t> command(LinkPacket::MsgPacketSize, 0);
    // The top byte makes this type 11, which the channel does not accept as a message; the report
    // about it takes the same queue and thread as a good message.
    WriteLe32(command.data(), 11u << 24 | 1u << 15 | 1u << 12 | 1u << 11 | 1023);
    board->PushMessagePacket(command.data());
    ASSERT_TRUE(msgs.WaitFor(2));
    EXPECT_EQ(msgs.Entries().at(1).type, HwMsgPciCorrupted::kType);
    EXPECT_EQ(msgs.Entries().at(1).thread, "ProbeMsgQueueWorker");
}

TEST_F(KComLinkPciTest, MessagesOfTwoChannelsLeaveOneAfterAnotherOnOneThread)
{
    box.MakeBoards({{0, "01:00.0", ""}, {1, "02:00.0", ""}});
    Connect();
    ASSERT_FALSE(link.Open().HasError());
    std::shared_ptr<SimBoard> first = SimBoardRack::Instance().Board(0);
    std::shared_ptr<SimBoard> second = SimBoardRack::Instance().Board(1);
    // Two threads feed the boards at once, so both channel readers compete for the one queue.
    std::thread a([&] {
        for (uint32_t i = 1; i <= 50; ++i)
            SendAck(*first, i);
    });
    std::thread b([&] {
        for (uint32_t i = 1001; i <= 1050; ++i)
            SendAck(*second, i);
    });
    a.join();
    b.join();
    ASSERT_TRUE(msgs.WaitFor(100));
    // Both counters start one below their board's first number, so 1 and 1001 pass as successors.
    uint32_t lastA = 0, lastB = 1000;
    for (const MsgLog::Entry& entry : msgs.Entries()) {
        EXPECT_EQ(entry.thread, "ProbeMsgQueueWorker");
        // The two boards may interleave freely; the order has to hold within the numbers of one
        // board.
        uint32_t& last = entry.sequenceNr > 1000 ? lastB : lastA;
        EXPECT_EQ(entry.sequenceNr, last + 1);
        last = entry.sequenceNr;
    }
}

TEST_F(KComLinkPciTest, ABoxWithoutSupportedBoardsFailsToOpenWithTheDetectionError)
{
    Connect();
    VelRes res = link.Open();
    ASSERT_EQ(res.Count(), 1);
    EXPECT_EQ(res.At(0)->getCode(), KsErr::PciSlotsFileReadFailed);
    EXPECT_TRUE(res.At(0)->isReported());
    QCoreApplication::processEvents();
    EXPECT_EQ(logs.size(), 1);
    // Detection fails before the link has made its queue or its engine, so both are still null.
    EXPECT_EQ(link.getMsgQueue(), nullptr);
    EXPECT_EQ(link.getEngine(), nullptr);
}

TEST_F(KComLinkPciTest, ALinkWithoutAnEngineSaysSo)
{
    box.MakeBoards({{0, "01:00.0", ""}});
    PciCmdEngine::SetFactory(nullptr);
    VelRes res = link.Open();
    // Put back before the assertions, since a failing ASSERT leaves the test at once and the
    // factory would stay empty.
    KsEnginePci::Install();
    ASSERT_TRUE(res.HasError());
    EXPECT_EQ(res.At(0)->getCode(), KsErr::HwPcieDriverStartFailed);
    EXPECT_TRUE(res.At(0)->getText().contains("No PCIe command engine is installed."));
}

} // namespace
