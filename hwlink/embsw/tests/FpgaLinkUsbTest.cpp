#include "hwlink/embsw/FpgaLinkUsb.h"
#include "hwlink/core/LinkPacket.h"
#include "hwlink/usb/UsbDriverIntfFtdi.h"
#include "hwlink/usb/tests/UsbTestSupport.h"
#include "kcom/RegisterAccess.h"
#include "probesw/core/FlashDevice.h"
#include "probesw/core/IpMboxMsg.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The reply wait of the reads that get their reply: a loaded machine under the sanitizers may
// take far longer than the program's 100 ms to answer, and such a read returns at its reply.
constexpr auto kReplyWait = 30s;
// Longer than a read without reply may ever wait.
constexpr auto kAbsurdWait = 3s;

// The USB link on the simulated bus without its probe software: the test calls the windows'
// callbacks itself, as the software would on its thread.
class FpgaLinkUsbTest : public SimUsbFixture
{
protected:
    void SetUp() override
    {
        SimUsbFixture::SetUp();
        ASSERT_FALSE(driver.Open().HasError());
        link = std::make_unique<FpgaLinkUsb>();
        link->setReplyTimeout(kReplyWait);
        ConnectSink(link.get(), sink);
        link->setMsgSink(&sink);
        link->SetUsbDriver(&driver);
    }
    void TearDown() override
    {
        link.reset();
        driver.Close();
        SimUsbFixture::TearDown();
    }

    // A 1024-byte transfer as the probe sends it on 0x82: header word, words, zeros.
    static std::vector<uint8_t> ProbePacket(uint8_t type, const std::vector<uint32_t>& words)
    {
        std::vector<uint8_t> bytes(1024, 0);
        WriteLe32(bytes.data(),
                  uint32_t(4 + 4 * words.size() - 1) | 1u << 11 | 1u << 12 | uint32_t(type) << 24);
        for (std::size_t i = 0; i < words.size(); ++i)
            WriteLe32(bytes.data() + 4 + 4 * i, words[i]);
        return bytes;
    }

    // The program's reply wait, for the tests of the wait itself.
    void UseTheProgramsReplyWait()
    {
        link->setReplyTimeout(std::chrono::milliseconds(FpgaLinkUsb::kReplyTimeoutMs));
    }

    // Until the probe has received a command packet: a read in progress then waits for its reply.
    bool WaitForACommand()
    {
        return probe->WaitForHostPacket(
            [](const SimUsbProbe::HostPacket& packet) { return packet.type == FpgaLinkUsb::kCommandType; },
            std::chrono::duration_cast<std::chrono::milliseconds>(kReplyWait));
    }

    void SetFaults(const std::function<void(SimUsbProbe::Faults&)>& change)
    {
        SimUsbProbe::Faults faults = probe->GetFaults();
        change(faults);
        probe->SetFaults(faults);
    }

    UsbSink sink;
    UsbDriverIntfFtdi driver;
    std::unique_ptr<FpgaLinkUsb> link;
};

TEST_F(FpgaLinkUsbTest, RegisterWritesAndReadsReachTheModel)
{
    RegBlock& regs = link->getRegBlock();
    EXPECT_EQ(regs.Write(0x10, 0x1234, 0xFFFF), 0);
    uint16_t value = 0;
    probe->Model().Read(0x10, value);
    EXPECT_EQ(value, 0x1234);
    probe->Model().Poke(0xB0, 0xBEEF);
    int status = -1;
    EXPECT_EQ(regs.Read(0xB0, status), 0xBEEF);
    EXPECT_EQ(status, 0);
    // A block of values in one packet, all on one register.
    const uint16_t values[3] = {1, 2, 3};
    const uint16_t masks[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    const uint16_t count = 3;
    const uint8_t flag = 0;
    EXPECT_EQ(regs.WriteBlock(0x11, values, masks, &count, &flag), 0);
    EXPECT_EQ(probe->Model().WritesTo(0x11).size(), 3u);
}

TEST_F(FpgaLinkUsbTest, AReadWithoutReplyFailsAfter100MsAndItsLateReplyIsDiscarded)
{
    UseTheProgramsReplyWait();
    RegBlock& regs = link->getRegBlock();
    probe->Model().Poke(0x20, 1);
    SetFaults([](SimUsbProbe::Faults& f) { f.dropReplies = true; });
    int status = 0;
    const auto start = Clock::now();
    regs.Read(0x20, status);
    const auto took = Clock::now() - start;
    EXPECT_EQ(status, -1);
    // The wait's clock is coarse: a few milliseconds early at most.
    EXPECT_GE(took, 95ms);
    EXPECT_LT(took, kAbsurdWait);

    // Its reply, of value 1, comes late and is discarded; the next read sees only its own.
    probe->QueueMessage(ProbePacket(12, {0x01020007, 0x0001}));
    ASSERT_TRUE(sink.Wait([this] { return !sink.lines.empty(); }));
    probe->Model().Poke(0x20, 2);
    SetFaults([](SimUsbProbe::Faults& f) { f.dropReplies = false; });
    link->setReplyTimeout(kReplyWait);
    EXPECT_EQ(regs.Read(0x20, status), 2);
    EXPECT_EQ(status, 0);
}

TEST_F(FpgaLinkUsbTest, AReplyNamingAnotherRegisterIsRefusedAndTheReadTimesOut)
{
    // Long enough for the refused reply to arrive while the read waits, on any machine; the
    // read waits all of it.
    constexpr auto wait = 2s;
    link->setReplyTimeout(wait);
    SetFaults([](SimUsbProbe::Faults& f) { f.dropReplies = true; });
    probe->ClearHostPackets();
    const auto start = Clock::now();
    auto read = std::async(std::launch::async, [this] {
        int status = 0;
        link->getRegBlock().Read(0x100, status);
        return status;
    });
    ASSERT_TRUE(WaitForACommand());
    probe->QueueMessage(ProbePacket(12, {0x01101007, 0x5555}));
    EXPECT_EQ(read.get(), -1);
    EXPECT_GE(Clock::now() - start, wait);
    ASSERT_TRUE(sink.Wait([this] { return !sink.lines.empty(); }));
    EXPECT_TRUE(
        sink.lines[0].startsWith("The received MMR read address (0x00000101) does not match the requested "
                                 "address (0x00000100."))
        << sink.lines[0].toStdString();
}

TEST_F(FpgaLinkUsbTest, AFailedWriteFailsTheCallback)
{
    // The read after the failed write waits for a reply that never comes.
    UseTheProgramsReplyWait();
    Fail(SimUsbProbe::Call::WritePipe);
    EXPECT_EQ(link->getRegBlock().Write(0x10, 1, 0xFFFF), -1);
    int status = 0;
    link->getRegBlock().Read(0x10, status);
    EXPECT_EQ(status, -1);
}

TEST_F(FpgaLinkUsbTest, DrpWritesGoInOneBatchEndedByLast)
{
    IpRegBlock& drp = link->getIpRegBlock();
    // Unit 0, quad 0, lane 0.
    drp.SetSelectors(0, 0, 1);
    probe->ClearHostPackets();
    const uint16_t addresses[3] = {5, 6, 7};
    const uint16_t value = 0x1234, mask = 0xFFFF;
    const uint8_t yes = 1, no = 0;
    drp.Write(&addresses[0], &value, &mask, &yes, &no);
    drp.Write(&addresses[1], &value, &mask, &no, &no);
    EXPECT_TRUE(probe->HostPackets().empty());
    drp.Write(&addresses[2], &value, &mask, &no, &yes);
    const auto packets = probe->HostPackets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].type, 11);
    EXPECT_EQ(packets[0].payload.size() * 4, 24u);

    int status = -1;
    EXPECT_EQ(drp.Read(&addresses[1], status), 0x1234);
    EXPECT_EQ(status, 0);
}

TEST_F(FpgaLinkUsbTest, IpMailboxMessagesGoToTheTargetAndItsRepliesComeBackUnchanged)
{
    // The mailbox's plain register store answers every lane, synchronised or not.
    probe->IpMailbox().SetTarget(nullptr);
    IpMboxDrvSw& ip = link->getIpMbox();
    // A read of one register at address 5 of index 1.
    IpMboxMsg request;
    request.setIndex(1);
    request.setType(13);
    const uint8_t payload[2] = {0x45, 0x00};
    request.SetPayload(payload, 2);
    ASSERT_EQ(ip.Send(request), 0u);
    const auto end = Clock::now() + kReplyWait;
    while (!ip.RxAvailable() && Clock::now() < end)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(ip.RxAvailable());
    IpMboxMsg reply;
    ASSERT_EQ(ip.Receive(reply), 0u);
    EXPECT_EQ(reply.getIndex(), 1);
    EXPECT_EQ(reply.getType(), 13);
    EXPECT_EQ(reply.PayloadSize(), 1);
}

TEST_F(FpgaLinkUsbTest, APacketOfAnotherTypeFromTheProbeIsOneCorruptedMessage)
{
    probe->QueueMessage(ProbePacket(11, {0x01010007}));
    ASSERT_TRUE(sink.Wait([this] { return sink.types.size() == 1 && !sink.lines.empty(); }));
    std::this_thread::sleep_for(20ms);
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ(sink.types, std::vector<qint32>{HwMsgUsbCorrupted::kType});
    EXPECT_EQ(sink.codes, std::vector<quint32>{0x80031081});
    EXPECT_EQ(sink.lines, std::vector<QString>{"Discarded corrupted USB packet"});
}

TEST_F(FpgaLinkUsbTest, AReplyOfAnUnknownIdIsDroppedWithItsText)
{
    probe->QueueMessage(ProbePacket(12, {0x30000003}));
    ASSERT_TRUE(sink.Wait([this] { return !sink.lines.empty(); }));
    EXPECT_TRUE(sink.lines[0].contains("Message with id '0x00000030' (FlashErase) was not handled."))
        << sink.lines[0].toStdString();
    EXPECT_TRUE(sink.types.empty());
}

TEST_F(FpgaLinkUsbTest, TheFlashIsProgrammedAndReadThroughTheLink)
{
    const SimFlashRecord& record = probe->Model().scenario().flash[0];
    FlashDevice flash(link->getRegBlock(), {record.manufacturer, record.memoryType, record.density});
    ASSERT_EQ(flash.Identify().MsgCount(), 0u);
    ProgramFlash page;
    page.setTarget(1);
    page.setErase(true);
    page.setAddress(0x10000);
    std::vector<uint8_t> data(256);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(0xA5 ^ i);
    page.SetData(data);
    page.setLast(true);
    EXPECT_EQ(flash.ProgramPage(page).MsgCount(), 0u);
    EXPECT_EQ(probe->Model().FlashBytes(0x10000, 256), data);
    const auto read = flash.ReadPage(page);
    EXPECT_EQ(read.getValue(), data);
}

} // namespace
