/*
 * Exercises the simulated USB bus and probe through the FT600 C calls, so packets take the same
 * path as those of the probe software: bytes written to pipe 0x02 run against the model, and
 * answers come back from 0x82 or sample data from 0x83. The fixture puts a fresh probe on the
 * shared bus for each test and takes it off afterwards; tests then set faults or look at the model
 * directly through the probe. The helpers turn 32-bit words into link bytes and back. The last two
 * tests leave the fixture aside and check the real library's loader when its file is absent and
 * the choice of the simulated backend, which depends on ULS_USB being set before the first FT600
 * call.
 */
#include "platform/ft600/SimUsbBus.h"
#include "platform/ft600/D3xxLibrary.h"
#include "platform/ft600/Ft600.h"
#include "platform/probe/SimTargetIp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using Call = SimUsbProbe::Call;
using Clock = std::chrono::steady_clock;

// Lowest byte first whatever the host's byte order: 0xB6CCB6CC becomes CC B6 CC B6, the sync word
// as it stands on the link.
std::vector<uint8_t> Bytes(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> bytes;
    for (uint32_t word : words)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(uint8_t(word >> shift));
    return bytes;
}

// The inverse of Bytes for one word; index counts words, not bytes, and bytes must hold at least 4
// * (index + 1) of them. Each byte is widened before its shift, so a top byte of 0x80 or more does
// not shift into the sign bit of an int.
uint32_t Word(const std::vector<uint8_t>& bytes, std::size_t index)
{
    const uint8_t* p = bytes.data() + 4 * index;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A host packet as the USB link writes it: sync word, header, payload.
std::vector<uint8_t> HostPacket(uint8_t type, const std::vector<uint32_t>& payload)
{
    // Header and payload without the sync word, less one: two payload words give 4 + 8 - 1 = 11.
    const uint32_t field = uint32_t(4 + 4 * payload.size() - 1);
    // Bit 11 is the last flag, bit 12 first and bit 15 fromHost. With type 11 and two payload
    // words the header is 0x0B00980B. Both first and last are set because each message here fits
    // in one packet.
    std::vector<uint32_t> words{0xB6CCB6CC, field | 1u << 11 | 1u << 12 | 1u << 15 | uint32_t(type) << 24};
    words.insert(words.end(), payload.begin(), payload.end());
    return Bytes(words);
}

// Tests share one handle and one overlapped, so only one read may be outstanding at a time.
class SimUsbBusTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        probe = std::make_shared<SimUsbProbe>();
        SimUsbBus::Instance().Attach(probe);
    }
    // Runs after a failed assertion too. The overlapped is released while the handle is still
    // open, and the bus is emptied last because it outlives the test: a probe left attached could
    // be opened by the next one.
    void TearDown() override
    {
        if (overlapped.internal)
            FT_ReleaseOverlapped(handle, &overlapped);
        if (handle)
            FT_Close(handle);
        SimUsbBus::Instance().DetachAll();
    }

    // A failing ASSERT leaves only this function, not the test that called it, so the test would
    // go on with whatever handle it has.
    void Open()
    {
        ASSERT_EQ(FT_Create(&kFt600InterfaceGuid, FT_OPEN_BY_GUID, &handle), FT_OK);
        ASSERT_EQ(FT_InitializeOverlapped(handle, &overlapped), FT_OK);
    }

    // The null overlapped makes the write synchronous. A caller that passes written gets the count
    // taken, which can be less than the size even when the status is FT_OK.
    FT_STATUS Write(const std::vector<uint8_t>& bytes, uint32_t* written = nullptr)
    {
        uint32_t count = 0;
        const FT_STATUS status = FT_WritePipe(handle, 0x02, bytes.data(), uint32_t(bytes.size()),
                                              written ? written : &count, nullptr);
        return status;
    }

    // One transfer of the pipe; the status, and the bytes read in data.
    FT_STATUS Read(uint8_t pipe, uint32_t size, std::vector<uint8_t>& data)
    {
        // The 0xEE filling shows which bytes the probe really wrote: zero padding in a reply can
        // only be read as zero if it was transferred.
        data.assign(size, 0xEE);
        uint32_t count = 0;
        // The status is dropped on purpose: a started read reports FT_IO_PENDING, and a read that
        // failed to start gives its error again from FT_GetOverlappedResult, which is what the
        // ReadPipeEx case of the fault test relies on.
        FT_ReadPipeEx(handle, pipe, data.data(), size, &count, &overlapped);
        const FT_STATUS status = FT_GetOverlappedResult(handle, &overlapped, &count, true);
        // Cut to the count transferred, so size() tells a short transfer from a full one.
        data.resize(count);
        return status;
    }

    std::shared_ptr<SimUsbProbe> probe;
    FT_HANDLE handle = nullptr;
    FT_OVERLAPPED overlapped;
};

TEST_F(SimUsbBusTest, RegisterCommandsRunAgainstTheModelAndReadsAreAnsweredOnTheMessagePipe)
{
    Open();
    // MmrWrite of 0x010 := 0x1234 under 0xFFFF, then MmrRead of 0x010.
    const std::vector<uint8_t> write = HostPacket(11, {0x00010007, 0xFFFF1234});
    // Checks the HostPacket helper against bytes written out by hand, since the other tests build
    // their packets with it.
    EXPECT_EQ(write, (std::vector<uint8_t>{0xCC, 0xB6, 0xCC, 0xB6, 0x0B, 0x98, 0x00, 0x0B, 0x07, 0x00, 0x01,
                                           0x00, 0x34, 0x12, 0xFF, 0xFF}));
    ASSERT_EQ(Write(write), FT_OK);
    uint16_t value = 0;
    // Read straight from the model without waiting: the commands of a packet have run by the time
    // FT_WritePipe returns.
    probe->Model().Read(0x010, value);
    EXPECT_EQ(value, 0x1234);

    // Id 1 in the top byte, address 0x010 shifted up by 12, and 7 = (1 + 1) * 4 - 1 for one
    // register.
    ASSERT_EQ(Write(HostPacket(11, {0x01010007})), FT_OK);
    std::vector<uint8_t> reply;
    ASSERT_EQ(Read(0x82, 1024, reply), FT_OK);
    ASSERT_EQ(reply.size(), 1024u);
    // Type 12, first and last, 12 bytes; then the reply word and the value; zeros after.
    EXPECT_EQ(Word(reply, 0), 0x0C00180Bu);
    // The reply repeats the command word, so a reader can match it to its request.
    EXPECT_EQ(Word(reply, 1), 0x01010007u);
    EXPECT_EQ(Word(reply, 2), 0x00001234u);
    EXPECT_EQ(Word(reply, 3), 0u);
    EXPECT_EQ(probe->HostPackets().size(), 2u);
}

// Refusal shows only in the packet log: the write itself still returns FT_OK, as the bytes were
// taken from the bus.
TEST_F(SimUsbBusTest, APacketThatIsNotAHostPacketIsRefusedWhole)
{
    Open();
    std::vector<uint8_t> noSync = HostPacket(11, {0x00010007, 0xFFFF4321});
    noSync[0] = 0;
    std::vector<uint8_t> badLength = HostPacket(11, {0x00010007, 0xFFFF4321});
    // The header still announces 12 bytes while 8 are left.
    badLength.resize(badLength.size() - 4);
    // The third packet is well formed but has type 12, which is a reply type and not one the host
    // may send.
    for (const auto& bytes : {noSync, badLength, HostPacket(12, {0x00010007, 0xFFFF4321})})
        EXPECT_EQ(Write(bytes), FT_OK);
    uint16_t value = 0;
    probe->Model().Read(0x010, value);
    EXPECT_EQ(value, 0);
    const auto packets = probe->HostPackets();
    ASSERT_EQ(packets.size(), 3u);
    for (const auto& packet : packets)
        EXPECT_TRUE(packet.refused) << packet.note;
}

TEST_F(SimUsbBusTest, OpensOnlyAnAttachedProbeNotOpenYetAndOpensAgainAfterClose)
{
    FT_HANDLE other = nullptr;
    const FT_GUID wrong{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(FT_Create(&wrong, FT_OPEN_BY_GUID, &other), FT_DEVICE_NOT_FOUND);
    Open();
    // The right GUID now, but the only probe is already open, which looks to the caller like no
    // device at all.
    EXPECT_EQ(FT_Create(&kFt600InterfaceGuid, FT_OPEN_BY_GUID, &other), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Close(handle), FT_OK);
    EXPECT_EQ(FT_Close(handle), FT_INVALID_HANDLE);
    ASSERT_EQ(FT_Create(&kFt600InterfaceGuid, FT_OPEN_BY_GUID, &other), FT_OK);
    // A reopened probe gets a new handle value, so a stale handle cannot be taken for the current
    // one.
    EXPECT_NE(other, handle);
    FT_ReleaseOverlapped(handle, &overlapped);
    // Hands the second handle to TearDown, which closes it after the probe has left the bus.
    handle = other;
    SimUsbBus::Instance().DetachAll();
    FT_HANDLE third = nullptr;
    EXPECT_EQ(FT_Create(&kFt600InterfaceGuid, FT_OPEN_BY_GUID, &third), FT_DEVICE_NOT_FOUND);
}

TEST_F(SimUsbBusTest, AnAbortEndsThePendingReadAtOnceAndAskingAgainGivesTheFailureAgain)
{
    Open();
    std::vector<uint8_t> data(1024);
    uint32_t count = 0;
    EXPECT_EQ(FT_ReadPipeEx(handle, 0x82, data.data(), 1024, &count, &overlapped), FT_IO_PENDING);
    // The wait has to block on another thread so that this one can abort it. It counts into its
    // own n, leaving count to this thread.
    auto result = std::async(std::launch::async, [&] {
        uint32_t n = 0;
        return FT_GetOverlappedResult(handle, &overlapped, &n, true);
    });
    // Still waiting after 50 ms: no time-out is set on the pipe, so nothing but the abort ends
    // this read.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    const auto start = Clock::now();
    EXPECT_EQ(FT_AbortPipe(handle, 0x82), FT_OK);
    EXPECT_EQ(result.get(), FT_OPERATION_ABORTED);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    // The outcome stays with the overlapped after it was collected; a second wait returns at once
    // instead of blocking.
    EXPECT_EQ(FT_GetOverlappedResult(handle, &overlapped, &count, true), FT_OPERATION_ABORTED);
}

TEST_F(SimUsbBusTest, ADetachFailsThePendingReadAndEveryLaterWriteButTheHandleStillCloses)
{
    Open();
    probe->SetFaults([] {
        SimUsbProbe::Faults faults;
        // The probe goes once the read is pending, so the error reaches the caller through the
        // wait on the result.
        faults.detachOnRead = 0x83;
        return faults;
    }());
    std::vector<uint8_t> data;
    EXPECT_EQ(Read(0x83, 66048, data), FT_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(probe->Attached());
    EXPECT_EQ(Write(HostPacket(11, {0x01010007})), FT_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(Read(0x82, 1024, data), FT_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(FT_Close(handle), FT_OK);
    // Keeps TearDown from closing the handle a second time.
    handle = nullptr;
    EXPECT_EQ(SimUsbBus::Instance().OpenHandles(), 0u);
}

// Each case makes one call fail and expects FT_IO_ERROR from it. SetFaults replaces the whole set,
// so the fault of one case is gone in the next.
TEST_F(SimUsbBusTest, EveryCallHasAFailureKnob)
{
    struct Case
    {
        Call call;
        std::function<FT_STATUS(SimUsbBusTest&)> run;
    };
    const std::vector<Case> cases{
        {Call::SetSuspendTimeout, [](SimUsbBusTest& t) { return FT_SetSuspendTimeout(t.handle, 0); }},
        {Call::WritePipe, [](SimUsbBusTest& t) { return t.Write(HostPacket(11, {0x01010007})); }},
        {Call::SetStreamPipe,
         [](SimUsbBusTest& t) { return FT_SetStreamPipe(t.handle, false, false, 0x83, 66048); }},
        {Call::SetPipeTimeout, [](SimUsbBusTest& t) { return FT_SetPipeTimeout(t.handle, 0x83, 0); }},
        {Call::AbortPipe, [](SimUsbBusTest& t) { return FT_AbortPipe(t.handle, 0x83); }},
        {Call::ReadPipeEx,
         [](SimUsbBusTest& t) {
             std::vector<uint8_t> data;
             return t.Read(0x83, 66048, data);
         }},
        {Call::GetOverlappedResult,
         [](SimUsbBusTest& t) {
             std::vector<uint8_t> data;
             return t.Read(0x83, 66048, data);
         }},
    };
    Open();
    for (const Case& c : cases) {
        SimUsbProbe::Faults faults;
        // Bit shifts 1 by the position in the enum: WritePipe is 3, which gives 0x08.
        faults.failing = SimUsbProbe::Bit(c.call);
        probe->SetFaults(faults);
        EXPECT_EQ(c.run(*this), FT_IO_ERROR) << int(c.call);
    }
    FT_ReleaseOverlapped(handle, &overlapped);
    // Create is tried last and with the handle closed, as an open probe would answer
    // FT_DEVICE_NOT_FOUND and hide the fault.
    FT_Close(handle);
    handle = nullptr;
    SimUsbProbe::Faults faults;
    faults.failing = SimUsbProbe::Bit(Call::Create);
    probe->SetFaults(faults);
    FT_HANDLE other = nullptr;
    EXPECT_EQ(FT_Create(&kFt600InterfaceGuid, FT_OPEN_BY_GUID, &other), FT_IO_ERROR);
}

TEST_F(SimUsbBusTest, AShortWriteSaysHowMuchWasTakenAndTheCutPacketIsRefused)
{
    Open();
    SimUsbProbe::Faults faults;
    // Of the 16 bytes only the sync word and the header arrive. The header announces 12 bytes and
    // 4 are there, so the packet is refused.
    faults.shortWrite = 8;
    probe->SetFaults(faults);
    uint32_t written = 0;
    EXPECT_EQ(Write(HostPacket(11, {0x00010007, 0xFFFF1234}), &written), FT_OK);
    EXPECT_EQ(written, 8u);
    ASSERT_EQ(probe->HostPackets().size(), 1u);
    EXPECT_TRUE(probe->HostPackets()[0].refused);
}

TEST_F(SimUsbBusTest, RepliesCanComeLateOrNever)
{
    Open();
    SimUsbProbe::Faults faults;
    faults.replyDelay = std::chrono::milliseconds(150);
    probe->SetFaults(faults);
    ASSERT_EQ(Write(HostPacket(11, {0x01010007})), FT_OK);
    const auto start = Clock::now();
    std::vector<uint8_t> reply;
    ASSERT_EQ(Read(0x82, 1024, reply), FT_OK);
    // The delay of 150 ms runs from the command, and start is taken only after the write has
    // returned, hence the 10 ms of slack.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(140));

    faults.replyDelay = std::chrono::milliseconds(0);
    faults.dropReplies = true;
    probe->SetFaults(faults);
    ASSERT_EQ(Write(HostPacket(11, {0x01010007})), FT_OK);
    // Needed before the read: without a time-out it would wait forever for the dropped reply.
    ASSERT_EQ(FT_SetPipeTimeout(handle, 0x82, 50), FT_OK);
    EXPECT_EQ(Read(0x82, 1024, reply), FT_TIMEOUT);
}

TEST_F(SimUsbBusTest, AFailingModelReadIsNotAnswered)
{
    Open();
    // A fault of the register model, not of the USB side: the write succeeds and the host notices
    // only that no reply comes.
    SimProbe::Faults faults;
    faults.readsFail = true;
    probe->Model().SetFaults(faults);
    ASSERT_EQ(Write(HostPacket(11, {0x01010007})), FT_OK);
    ASSERT_EQ(FT_SetPipeTimeout(handle, 0x82, 20), FT_OK);
    std::vector<uint8_t> reply;
    EXPECT_EQ(Read(0x82, 1024, reply), FT_TIMEOUT);
}

// Stands in for the transceivers: records each access in order and answers reads with a value made
// from the address, so a reply can be traced to its command.
struct RecordingDrpPort : SimUsbProbe::DrpPort
{
    struct Access
    {
        bool flag;
        uint8_t sel0, sel1, sel2;
        uint16_t address, value, mask;
        bool first, last;
    };
    int Write(bool flag, uint8_t sel0, uint8_t sel1, uint8_t sel2, uint16_t address, uint16_t value,
              uint16_t mask, bool first, bool last) override
    {
        writes.push_back({flag, sel0, sel1, sel2, address, value, mask, first, last});
        return 0;
    }
    int Read(bool flag, uint8_t sel0, uint8_t sel1, uint8_t sel2, uint16_t address, uint32_t& value) override
    {
        reads.push_back({flag, sel0, sel1, sel2, address, 0, 0, false, false});
        value = 0xCAFE0000u | address;
        return 0;
    }
    std::vector<Access> writes;
    std::vector<Access> reads;
};

TEST_F(SimUsbBusTest, APacketOfDrpWritesIsOneBatchAndADrpReadIsAnswered)
{
    // The probe does not own the port, so it must live until the last DRP command has run.
    RecordingDrpPort port;
    probe->SetDrpPort(&port);
    Open();
    // Selectors 2, 1, 3 at 0x05A := 0x00AB under 0x00FF, then two more at 0x05B and 0x05C.
    ASSERT_EQ(Write(HostPacket(11, {0x10012C5A, 0x00FF00AB, 0x10012C5B, 0xFFFF0001, 0x10012C5C, 0xFFFF0002})),
              FT_OK);
    ASSERT_EQ(port.writes.size(), 3u);
    EXPECT_EQ(port.writes[0].sel0, 2);
    EXPECT_EQ(port.writes[0].sel1, 1);
    EXPECT_EQ(port.writes[0].sel2, 3);
    EXPECT_EQ(port.writes[0].address, 0x05A);
    EXPECT_EQ(port.writes[0].value, 0x00AB);
    EXPECT_EQ(port.writes[0].mask, 0x00FF);
    EXPECT_TRUE(port.writes[0].first);
    EXPECT_FALSE(port.writes[0].last);
    EXPECT_FALSE(port.writes[1].first || port.writes[1].last);
    EXPECT_TRUE(port.writes[2].last);

    ASSERT_EQ(Write(HostPacket(11, {0x11012C5A})), FT_OK);
    std::vector<uint8_t> reply;
    ASSERT_EQ(Read(0x82, 1024, reply), FT_OK);
    // Only id 17 and the address come back; the selector bits of 0x11012C5A are not repeated.
    EXPECT_EQ(Word(reply, 1), 0x1100005Au);
    EXPECT_EQ(Word(reply, 2), 0xCAFE005Au);
}

TEST_F(SimUsbBusTest, DrpCommandsReachTheModelsTransceiversByDefault)
{
    Open();
    // Unit 0, quad 0, lane 0 (selector 2 is lane + 1): 0x005 := 0x1234, then read back.
    ASSERT_EQ(Write(HostPacket(11, {0x10000405, 0xFFFF1234})), FT_OK);
    ASSERT_EQ(Write(HostPacket(11, {0x11000405})), FT_OK);
    std::vector<uint8_t> reply;
    ASSERT_EQ(Read(0x82, 1024, reply), FT_OK);
    // Id 17 and address 0x005; the 0x400 in the command is selector 2 = 1, lane 0.
    EXPECT_EQ(Word(reply, 1), 0x11000005u);
    EXPECT_EQ(Word(reply, 2), 0x1234u);
}

TEST_F(SimUsbBusTest, IpMailboxRequestsReachTheTargetSideAndItsRepliesComeBackAsType13)
{
    // The model's target IP sees the request (and, its lane not synchronised, does not answer).
    Open();
    // The send counter starts at bit 14 of the mailbox header word: 0x4000 is counter 1, and the
    // later 0x1C000 and 0x20000 are 7 and 8.
    ASSERT_EQ(Write(HostPacket(13, {0x1D004005, 0x00000045})), FT_OK);
    std::size_t seen = 0;
    probe->Model().WithTargetIp([&](SimTargetIp& ip) { seen = ip.Requests().size(); });
    EXPECT_EQ(seen, 1u);

    // The transport over the mailbox's plain register store.
    probe->IpMailbox().SetTarget(nullptr);
    // Index 1, sub-index 0, send counter 7: write 0x5A to register 5; counter 8: read it.
    ASSERT_EQ(Write(HostPacket(13, {0x1D01C006, 0x005A0005})), FT_OK);
    ASSERT_EQ(Write(HostPacket(13, {0x1D020005, 0x00000045})), FT_OK);
    std::vector<uint8_t> message;
    ASSERT_EQ(Read(0x82, 1024, message), FT_OK);
    EXPECT_EQ(Word(message, 0), 0x0D00180Bu - 4); // type 13, 8 bytes: header and one word
    // The reply carries the request's send counter, 7, which shows that the first message read
    // belongs to the write and that the earlier request left none.
    EXPECT_EQ(Word(message, 1), 0x1D01C003u);
    ASSERT_EQ(Read(0x82, 1024, message), FT_OK);
    EXPECT_EQ(Word(message, 0), 0x0D00180Bu);
    EXPECT_EQ(Word(message, 1), 0x1D020004u);
    EXPECT_EQ(Word(message, 2), 0x5Au);
}

TEST_F(SimUsbBusTest, SamplesLeaveInSlotsOf1032BytesSixtyFourToATransfer)
{
    // 70 packets of 1024 bytes: 64 fill the first transfer and 6 go into the second.
    std::vector<uint8_t> data(70 * 1024);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    // Queued before the probe is opened; opening it does not clear the queue.
    probe->QueueSamples(0x55, 1, data.data(), data.size());
    EXPECT_EQ(probe->QueuedUploads(), 2u);
    Open();
    ASSERT_EQ(FT_SetStreamPipe(handle, false, false, 0x83, 66048), FT_OK);
    EXPECT_EQ(probe->StreamSize(0x83), 66048u);

    std::vector<uint8_t> first, second;
    ASSERT_EQ(Read(0x83, 66048, first), FT_OK);
    ASSERT_EQ(Read(0x83, 66048, second), FT_OK);
    ASSERT_EQ(first.size(), 66048u);
    ASSERT_EQ(second.size(), 66048u);
    // Full packets: length field 1031, type 1, the uuid, then the data; only packet 70 is last.
    EXPECT_EQ(Word(first, 0), 0x01000407u);
    EXPECT_EQ(Word(first, 1), 0x55u);
    EXPECT_EQ(first[8], data[0]);
    // A slot of 1032 bytes is 258 words, so slot n starts at word n * 258; this is the last slot
    // of the first transfer.
    EXPECT_EQ(Word(first, 63 * 258), 0x01000407u);
    // Slot 5 is the sixth of the second transfer and so packet 70. Its data starts 8 bytes in, and
    // 1023 further is the last byte of the stream.
    EXPECT_EQ(second[5 * 1032 + 8 + 1023], data[70 * 1024 - 1]);
    // 0x407 with the last flag, 0x800, added.
    EXPECT_EQ(Word(second, 5 * 258), 0x01000C07u);
    EXPECT_EQ(Word(second, 6 * 258), 0u);
}

// A transfer shorter than the read ends it with FT_OK; the read does not wait for more data to
// fill its buffer.
TEST_F(SimUsbBusTest, AShortUploadTransferCompletesWithItsOwnCount)
{
    probe->QueueUpload(std::vector<uint8_t>(2000, 1));
    Open();
    std::vector<uint8_t> data;
    ASSERT_EQ(Read(0x83, 66048, data), FT_OK);
    EXPECT_EQ(data.size(), 2000u);
}

TEST_F(SimUsbBusTest, TheUploadSourceFeedsTheDataPipeWhenNothingIsQueued)
{
    int calls = 0;
    probe->SetUploadSource([&](uint8_t* transfer, uint32_t size) {
        // The first call says there is nothing yet, which leaves the read waiting. The u suffix
        // matters: both returns must have the same type for the lambda's return type to be
        // deduced.
        if (calls++ == 0)
            return 0u;
        std::fill(transfer, transfer + size, uint8_t(calls));
        return size;
    });
    Open();
    auto later = std::async(std::launch::async, [&] {
        // Gives the read time to find the source empty and wait, so that UploadReady has to wake
        // it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        probe->UploadReady();
    });
    std::vector<uint8_t> data;
    ASSERT_EQ(Read(0x83, 66048, data), FT_OK);
    EXPECT_EQ(data.size(), 66048u);
    // The data comes from the second call, where calls is already 2.
    EXPECT_EQ(data[100], 2);
    later.get();
}

TEST_F(SimUsbBusTest, EveryCallIsLogged)
{
    Open();
    FT_SetStreamPipe(handle, false, false, 0x82, 1024);
    FT_SetPipeTimeout(handle, 0x82, 0);
    FT_AbortPipe(handle, 0x82);
    EXPECT_EQ(probe->CountCalls(Call::Create), 1u);
    EXPECT_EQ(probe->CountCalls(Call::InitializeOverlapped), 1u);
    EXPECT_EQ(probe->CountCalls(Call::SetStreamPipe, 0x82), 1u);
    EXPECT_EQ(probe->CountCalls(Call::SetPipeTimeout, 0x82), 1u);
    EXPECT_EQ(probe->CountCalls(Call::AbortPipe, 0x82), 1u);
    // The count is kept per pipe: the abort on 0x82 does not show under 0x83.
    EXPECT_EQ(probe->CountCalls(Call::AbortPipe, 0x83), 0u);
}

// Uses the library class directly, past the backend choice. It holds only on a machine where
// libftd3xx.so cannot be found.
TEST(D3xxLibraryTest, AMissingLibraryOpensNothingAndSaysWhatIsMissing)
{
    D3xxLibrary library;
    ASSERT_FALSE(library.Available());
    EXPECT_NE(library.Text().find("libftd3xx.so not found"), std::string::npos) << library.Text();
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(library.Create(&kFt600InterfaceGuid, FT_OPEN_BY_GUID, &handle), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(library.Close(handle), FT_INVALID_HANDLE);
}

// The test program's main sets ULS_USB to sim before any test runs; set after the first FT600 call
// it would have no effect.
TEST(Ft600BackendTest, TheEnvironmentChoseTheSimulatedBus)
{
    EXPECT_TRUE(Ft600BackendAvailable());
    EXPECT_EQ(Ft600BackendText(), "simulated USB bus");
}

} // namespace
