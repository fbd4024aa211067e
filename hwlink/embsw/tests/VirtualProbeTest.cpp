/*
 * Checks the hardware link at three places: a USB virtual probe on the simulated bus, the KCom
 * reader alone on a mailbox, and the cutting of frames into packets on a recording board. In the
 * USB tests a command encoded by the probe's KCom interface goes through SendToProbe into
 * SendEmbSwCmd, and its answer comes back as a message to ProbeSink on the KCom thread while the
 * test thread waits. The sink's lists are thus shared between threads and guarded by its mutex.
 * The driver has to be open before a probe opens on it, and the probe is destroyed before the
 * driver closes.
 */
#include "common/KsDbgCfg.h"
#include "hwlink/core/KComIntf.h"
#include "hwlink/core/LinkPacket.h"
#include "hwlink/embsw/FpgaLinkUsb.h"
#include "hwlink/embsw/KComReader.h"
#include "hwlink/embsw/VirtualProbeLocal.h"
#include "hwlink/embsw/VirtualProbeRemote.h"
#include "hwlink/msg/HwCmdMmrAccess.h"
#include "hwlink/msg/HwMsgCmdAck.h"
#include "hwlink/msg/HwMsgSystemInfo.h"
#include "hwlink/pcie/PciBoardAccess.h"
#include "hwlink/unit/HwUnit.h"
#include "hwlink/usb/UsbDriverIntfFtdi.h"
#include "hwlink/usb/tests/UsbTestSupport.h"
#include "kcom/BsonWriter.h"
#include "kcom/KComCommands.h"
#include "kcom/KComMessages.h"
#include "probesw/core/HostMboxDrvSw.h"
#include "probesw/core/HostMboxMsg.h"

#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The context is the pointer Make registers with the callback, so it has to be exactly a
// VirtualProbeLocal and outlive the last command sent. The result of SendEmbSwCmd goes back
// unchanged.
int SendToProbe(void* context, const uint8_t* bytes, uint32_t length)
{
    return static_cast<VirtualProbeLocal*>(context)->SendEmbSwCmd(bytes, length);
}

// What a virtual probe emits, kept on the emitting thread.
struct ProbeSink : UsbSink
{
    struct Seen
    {
        qint32 type;
        quint32 seqNr;
        QString thread;
    };
    // The sink owns the message and frees it on return, so a handler gets a pointer valid only
    // during its call. Recording comes first, so the message is in the list before the handler
    // sees it.
    void TakeMsg(std::unique_ptr<HwMsg> msg) override
    {
        Take(msg.get());
        std::function<void(HwMsg*)> offer;
        {
            // The handler is copied under the lock but called without it: the mutex is not
            // recursive, and a handler that came back to the sink would otherwise block itself.
            std::lock_guard<std::mutex> lock(mutex);
            offer = alsoOffer;
        }
        if (offer)
            offer(msg.get());
    }
    void Take(HwMsg* msg)
    {
        OnMsg(msg);
        std::lock_guard<std::mutex> lock(mutex);
        // Runs on the emitting thread, so the name kept here tells which thread delivered the
        // message.
        seen.push_back({msg->getType(), msg->getSequenceNr(), QThread::currentThread()->objectName()});
        if (const auto* info = dyn_cast<HwMsgSystemInfo>(msg))
            serial = info->getSystemInfo().getSerialNumber();
        changed.notify_all();
    }
    void AlsoOffer(std::function<void(HwMsg*)> to)
    {
        std::lock_guard<std::mutex> lock(mutex);
        alsoOffer = std::move(to);
    }
    // Searches the whole list rather than its last entry, so an answer still counts when other
    // messages arrived behind it. The sequence number tells it from messages of the same type that
    // answer another command.
    bool WaitFor(qint32 type, quint32 seqNr, std::chrono::milliseconds timeout = 30s)
    {
        return Wait(
            [&] {
                for (const Seen& s : seen)
                    if (s.type == type && s.seqNr == seqNr)
                        return true;
                return false;
            },
            timeout);
    }
    std::vector<Seen> seen;
    std::string serial;
    std::function<void(HwMsg*)> alsoOffer; // each message, after it is recorded
};

// A USB probe taken into use the way the server does it: driver opened, virtual probe made
// and opened, the unit's encoder sending into it.
class VirtualProbeLocalTest : public SimUsbFixture
{
protected:
    void SetUp() override
    {
        SimUsbFixture::SetUp();
        ASSERT_FALSE(driver.Open().HasError());
    }
    void TearDown() override
    {
        // The probe holds a pointer to the driver, so it goes first.
        virtualProbe.reset();
        driver.Close();
        SimUsbFixture::TearDown();
    }

    // Makes the probe without opening it, on whatever thread calls. The sink is connected before
    // any opening, so the lines emitted during Open are caught too.
    void Make()
    {
        virtualProbe = std::make_unique<VirtualProbeLocal>(&driver, &sink);
        // The probe software's register reads get their replies, however long a loaded
        // machine takes to give them.
        virtualProbe->getFpgaLinkUsb()->setReplyTimeout(30s);
        virtualProbe->getKComIntf()->SetSendCallback(&SendToProbe, virtualProbe.get());
        ConnectSink(virtualProbe.get(), sink);
    }
    VelRes MakeAndOpen()
    {
        Make();
        return virtualProbe->Open();
    }

    ProbeSink sink;
    UsbDriverIntfFtdi driver;
    std::unique_ptr<VirtualProbeLocal> virtualProbe;
};

TEST_F(VirtualProbeLocalTest, ARegisterReadThroughTheHardwareUnitReturnsTheModelsValue)
{
    ASSERT_FALSE(MakeAndOpen().HasError());
    probe->Model().Poke(0xB0, 0xBEEF);
    HwUnit unit(virtualProbe->getKComIntf());
    // MmrAccess holds the test thread until its reply is in, so the unit has to be fed from the
    // emitting thread.
    sink.AlsoOffer([&unit](HwMsg* msg) { unit.HwMsgHandler(msg); });
    HwCmdMmrAccess read;
    read.setProbeAccess(true);
    read.setBank(0);
    read.setAddress(0xB0);
    read.setAccessType(0);
    unit.MmrAccess(&read);
    // A read may end without a result object; only a result holding an error is a failure.
    EXPECT_FALSE(read.getResult() && read.getResult()->HasError());
    EXPECT_EQ(read.getData(), 0xBEEFu);

    HwCmdMmrAccess write;
    write.setProbeAccess(true);
    write.setBank(0);
    write.setAddress(0xB1);
    write.setAccessType(1);
    write.setData(0x1234);
    write.setMask(0xFFFF);
    unit.MmrAccess(&write);
    // The write has no answer: a read behind it shows it done.
    HwCmdMmrAccess check;
    // Type and bank keep their default 0, which makes this a read of bank 0.
    check.setProbeAccess(true);
    check.setAddress(0xB1);
    unit.MmrAccess(&check);
    EXPECT_EQ(check.getData(), 0x1234u);
    // The unit dies with this test body while the probe and the sink live on until TearDown, so
    // the handler that refers to it is taken out first.
    sink.AlsoOffer(nullptr);
}

TEST_F(VirtualProbeLocalTest, GetSystemInfoOverTheUsbPathAnswersWithinTheTimeOut)
{
    ASSERT_FALSE(MakeAndOpen().HasError());
    // Debug values that are no numbers keep the defaults.
    ExeFolderFile settings("KsDbgCfg.ini", "UsbTimeoutInMs = fast\nPciTimeoutInMs = slow");
    // Asserted because the timed round takes its limit from this value.
    ASSERT_EQ(KsDbgCfg::UsbTimeoutInMs(), 100u);
    EXPECT_EQ(KsDbgCfg::PciTimeoutInMs(), 3000u);
    // Once to let the software settle, then timed.
    for (int round = 0; round < 2; ++round) {
        quint32 seqNr = 0;
        const auto start = Clock::now();
        {
            // A KCom command holds the program-wide command lock while it lives, so it ends before
            // the wait, and its sequence number is copied out first.
            KComCmd_GetSystemInfo cmd;
            seqNr = cmd.getSequenceNr();
            virtualProbe->getKComIntf()->Encode(cmd);
        }
        ASSERT_TRUE(sink.WaitFor(HwMsgSystemInfo::kType, seqNr));
        if (round == 1) {
            EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(KsDbgCfg::UsbTimeoutInMs()));
        }
    }
    // The probe is still open and may deliver further messages while the list is read.
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_FALSE(sink.serial.empty());
    for (const auto& s : sink.seen)
        EXPECT_EQ(s.thread, "KComThread");
}

TEST_F(VirtualProbeLocalTest, AnUnknownPacketTypeFromTheProbeGivesOneCorruptedMessageAndItsLine)
{
    ASSERT_FALSE(MakeAndOpen().HasError());
    std::vector<uint8_t> packet(1024, 0);
    // The top byte is type 5; the low bits hold the length less one, here 7 for a header and one
    // word.
    WriteLe32(packet.data(), 0x05001807);
    probe->QueueMessage(packet);
    ASSERT_TRUE(sink.Wait([this] {
        return std::count(sink.types.begin(), sink.types.end(), HwMsgUsbCorrupted::kType) == 1 &&
               std::count(sink.lines.begin(), sink.lines.end(), "Discarded corrupted USB packet") == 1;
    }));
}

TEST_F(VirtualProbeLocalTest, MessagesAndLinesArriveThoughTheProbeWasMadeOnAPoolThreadWithoutEventLoop)
{
    std::promise<void> release;
    std::promise<void> opened;
    // Objects made here belong to the pool thread, so a call queued to them would wait for an
    // event loop that never runs. Anything relying on such a call shows as a missing message or
    // line.
    QThreadPool::globalInstance()->start([&] {
        Make();
        EXPECT_FALSE(virtualProbe->Open().HasError());
        opened.set_value();
        // The pool thread stays busy and never runs an event loop.
        release.get_future().wait();
    });
    opened.get_future().wait();
    std::vector<uint8_t> packet(1024, 0);
    // Type 11 is what the host's own frames carry; coming from the probe it is refused.
    WriteLe32(packet.data(), 0x0B001807);
    probe->QueueMessage(packet);
    EXPECT_TRUE(sink.Wait([this] {
        return !sink.types.empty() &&
               std::count(sink.lines.begin(), sink.lines.end(), "Discarded corrupted USB packet") == 1;
    }));
    // The lambda uses the two promises on this stack, so the pool thread is let go and waited for
    // before the test returns.
    release.set_value();
    QThreadPool::globalInstance()->waitForDone(5000);
}

TEST_F(VirtualProbeLocalTest, DestroyingAnOpenedProbeEndsTheBlockedKComReader)
{
    ASSERT_FALSE(MakeAndOpen().HasError());
    ASSERT_TRUE(virtualProbe->IsKComReaderRunning());
    virtualProbe->Close();
    // Closed: the software is stopped, the reader still waits in the mailbox.
    EXPECT_TRUE(virtualProbe->IsKComReaderRunning());
    // Timed from after Close, so the limit covers the destructor alone, which has to wake the
    // reader.
    const auto start = Clock::now();
    virtualProbe.reset();
    EXPECT_LT(Clock::now() - start, 1000ms);
}

TEST_F(VirtualProbeLocalTest, SoftwareWhoseSelfTestFailsGivesTheKernelErrorAfterThreeAttempts)
{
    SimProbe::Faults faults;
    faults.stuckHigh = 0x0001;
    // Set before the opening, so that the first attempt meets the fault too.
    probe->Model().SetFaults(faults);
    const auto start = Clock::now();
    const VelRes res = MakeAndOpen();
    const auto took = Clock::now() - start;
    ASSERT_TRUE(res.HasError());
    EXPECT_EQ(res.LastError()->getCode(), 0x80032001u);
    EXPECT_EQ(res.LastError()->getText(),
              "The hardware kernel failed to start.\nTry to disconnect and reconnect "
              "the probe to try to solve the problem.");
    EXPECT_GE(took, 3000ms);
    std::lock_guard<std::mutex> lock(sink.mutex);
    // Each attempt leaves one such line, so the count gives the number of attempts.
    EXPECT_EQ(std::count(sink.lines.begin(), sink.lines.end(), "UsbEngineThread stopped."), 3);
}

// The probe software's side of a host mailbox, for the KCom reader alone.
TEST(KComReader, EachMessageOfABurstIsEmittedInOrderAndAnEmptyOneGivesNone)
{
    HostMboxDrvSw mailbox;
    ProbeSink sink;
    KComReader reader(&mailbox, &sink);
    QThread thread;
    // Run executes on the thread the reader belongs to. Left on the test thread, which runs no
    // event loop here, it would never start.
    reader.moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, &reader, &KComReader::Run);
    thread.start();

    // Sent ahead of the burst, so a message made from it would be in the list by the time 42
    // arrives and break the count of two.
    HostMboxMsg empty;
    empty.setType(12);
    mailbox.Send(empty);
    KComMsgEncoder encoder;
    BsonWriter burst;
    for (uint32_t seqNr : {41u, 42u}) {
        KComMsg_CmdAck ack;
        ack.setSequenceNr(seqNr);
        ack.setSuccess(true);
        BsonWriter body;
        body.AppendInt32("id", ack.getId());
        encoder.WriteBody(ack, body);
        // The burst holds several documents under the same key, so their order alone tells them
        // apart.
        burst.AppendDocument("msg", kBsonDocument, body);
    }
    BsonWriter frame;
    frame.AppendDocument("burst", kBsonDocument, burst);
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    frame.GetBuffer(&bytes, &length);
    HostMboxMsg msg;
    msg.setType(12);
    msg.SetPayload(bytes, length);
    mailbox.Send(msg);

    ASSERT_TRUE(sink.WaitFor(HwMsgCmdAck::kType, 42));
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        ASSERT_EQ(sink.seen.size(), 2u);
        EXPECT_EQ(sink.seen[0].seqNr, 41u);
        EXPECT_EQ(sink.seen[1].seqNr, 42u);
    }
    // The stop is requested before the wake: a reader woken first could find no request and go
    // back to waiting.
    reader.getLoop().RequestStop();
    mailbox.WakeHostReceiver();
    EXPECT_TRUE(reader.getLoop().WaitLeft(1000ms));
    thread.quit();
    thread.wait();
}

// Keeps a copy of each packet written, also when it answers with an error status.
struct RecordingBoard : PciBoardAccess
{
    quint32 ReadRegister(quint32, quint32&) override { return 0; }
    quint32 WriteRegister(quint32, quint32) override { return 0; }
    quint32 Write(const quint8* buffer, quint32 length) override
    {
        packets.emplace_back(buffer, buffer + length);
        return status;
    }
    std::vector<std::vector<quint8>> packets;
    quint32 status = 0;
};

TEST(VirtualProbeRemote, AFrameLeavesInType11PacketsWithoutSyncWord)
{
    RecordingBoard board;
    VirtualProbeRemote remote(&board);
    std::vector<quint8> frame(2000);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = quint8(i);
    EXPECT_EQ(remote.SendEmbSwCmd(frame.data(), quint32(frame.size())), 0);
    // A packet of 1024 bytes has a 4-byte header and room for 1020 bytes of frame, so 2000 bytes
    // split into 1020 and 980.
    ASSERT_EQ(board.packets.size(), 2u);
    EXPECT_EQ(board.packets[0].size(), 1024u);
    EXPECT_EQ(board.packets[1].size(), 4u + 980u);
    EXPECT_EQ(ReadLe32(board.packets[0].data()), 0x0B0093FFu); // 1024 bytes, first, fromHost, type 11
    // The second packet goes on at frame byte 1020, whose value is 1020 modulo 256, or 252.
    EXPECT_EQ(board.packets[1][4], quint8(1020));
    EXPECT_EQ(remote.SendEmbSwCmd(frame.data(), 0), 0);
    board.status = 0x90030003;
    // The board's code comes back as a negative int, hence the cast before comparing.
    EXPECT_EQ(quint32(remote.SendEmbSwCmd(frame.data(), 10)), 0x90030003u);
    VirtualProbeRemote boardless(nullptr);
    EXPECT_NE(boardless.SendEmbSwCmd(frame.data(), 10), 0);
}

} // namespace
