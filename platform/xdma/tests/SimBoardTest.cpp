/*
 * Tests the simulated board from the host's side: registers, command packets going in, message
 * packets and data blocks coming out, and the firmware model that answers real commands. Frames
 * are encoded and cut into packets by the helpers, written to a board, and the results are read
 * back from its queue or its counters. The rack's settings parser is tested without a board. Most
 * tests build their own board, so no state passes between them.
 */
#include "platform/xdma/SimBoard.h"
#include "common/KsErrorCodes.h"
#include "kcom/KComActionDecoder.h"
#include "kcom/KComActionEncoder.h"
#include "kcom/KComCommands.h"
#include "kcom/KComMsgDecoder.h"
#include "platform/xdma/SimBoardFirmware.h"
#include "platform/xdma/SimBoardRack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

// Builds the word from bytes, so the result does not depend on the machine's byte order. The cast
// before the shift keeps a high top byte out of signed arithmetic.
uint32_t Le32(const uint8_t* b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// A command frame cut into type-11 host packets as the host's segmenter cuts them.
std::vector<std::vector<uint8_t>> Packets(const std::vector<uint8_t>& frame, uint32_t type = 11)
{
    std::vector<std::vector<uint8_t>> packets;
    // Rounds up to whole 32-bit words: 9 bytes become 12, while 2000 stay 2000.
    const std::size_t padded = (frame.size() + 3) / 4 * 4;
    // A packet carries at most 1020 payload bytes after its 4-byte header, so 2000 bytes give
    // chunks of 1020 and 980.
    for (std::size_t at = 0; at < padded; at += 1020) {
        const std::size_t chunk = std::min<std::size_t>(1020, padded - at);
        std::vector<uint8_t> packet(4 + chunk, 0);
        // The low bits hold the packet's size less one, header included. For a 2000-byte frame of
        // type 11 the first header is 0x0B0093FF (1024 bytes, first) and the second 0x0B008BD7
        // (984 bytes, last); a frame that fits one packet carries both marks.
        const uint32_t header = type << 24 | 1u << 15 | (at == 0 ? 1u << 12 : 0) |
                                (at + chunk == padded ? 1u << 11 : 0) | uint32_t(4 + chunk - 1);
        for (int i = 0; i < 4; ++i)
            packet[i] = uint8_t(header >> (8 * i));
        // The last chunk may be longer than what is left of the frame by up to 3 bytes; these stay
        // zero from the vector's construction.
        std::memcpy(packet.data() + 4, frame.data() + at, std::min(chunk, frame.size() - at));
        packets.push_back(packet);
    }
    return packets;
}

// The frame of a command, encoded as the server encodes it.
template <class Cmd> std::vector<uint8_t> Frame(Cmd& cmd)
{
    std::vector<uint8_t> frame;
    KComCmdEncoder encoder;
    // The callback captures nothing, so the target vector reaches it through the context pointer.
    // assign replaces the content, so the vector holds the bytes of the latest callback.
    encoder.SetSendCallback(
        [](void* context, const uint8_t* bytes, uint32_t length) {
            static_cast<std::vector<uint8_t>*>(context)->assign(bytes, bytes + length);
            return 0;
        },
        &frame);
    encoder.Encode(cmd);
    return frame;
}

// Reads one item of the board's card-to-host queue.
std::vector<uint8_t> ReadItem(SimBoard& board)
{
    // 66048 bytes are 64 data packets of 1032, the largest block a read may deliver.
    std::vector<uint8_t> buffer(66048);
    // Nothing sets this flag, so a read of an empty queue would not come back; callers make sure
    // with PendingReads that an item waits.
    std::atomic<bool> stop{false};
    uint32_t length = 0;
    EXPECT_EQ(board.Read(buffer.data(), uint32_t(buffer.size()), length, stop), 0u);
    buffer.resize(length);
    return buffer;
}

// Follows one board through a kernel reset, then tries a plain register, a misaligned address and
// an injected fault.
TEST(SimBoard, RegistersShowRevisionsAndTheBootloaderAfterAKernelReset)
{
    SimBoard::Settings settings;
    settings.fpgaRevision = 0x02010003;
    settings.softwareRevision = 0x0304;
    SimBoard board(0, settings);
    uint32_t value = 0;
    EXPECT_EQ(board.ReadRegister(0x10, value), 0u);
    EXPECT_EQ(value, 0x02010003u);
    board.ReadRegister(0x0C, value);
    EXPECT_EQ(value, 0x0304u);
    board.ReadRegister(0x08, value);
    EXPECT_EQ(value, 1u);
    EXPECT_TRUE(board.SoftwareRunning());

    // After the reset the software stops, and a page goes to the bootloader, not to the
    // software's command sink.
    EXPECT_EQ(board.WriteRegister(0x04, 1), 0u);
    EXPECT_FALSE(board.SoftwareRunning());
    board.ReadRegister(0x08, value);
    EXPECT_EQ(value, 0u);
    std::vector<uint8_t> page(1024, 0);
    // In little-endian order these bytes are the header word 0x0B009BFF, a full host page; the
    // rest of the page is zeros.
    page[0] = 0xFF, page[1] = 0x9B, page[2] = 0x00, page[3] = 0x0B;
    // The bootloader was not disabled and enabled after the reset, so it is not ready for pages.
    // The write still returns 0 and the page is counted, as the count includes failed pages.
    EXPECT_EQ(board.Write(page.data(), uint32_t(page.size())), 0u);
    EXPECT_EQ(board.Bootloader().PagesReceived(), 1);
    EXPECT_TRUE(board.ReceivedFrames().empty());

    board.WriteRegister(0x40, 0x21);
    board.ReadRegister(0x40, value);
    EXPECT_EQ(value, 0x21u);
    // Registers lie 4 bytes apart, so 0x06 is no register address.
    EXPECT_EQ(board.ReadRegister(0x06, value), KsErr::HwPcieBoardRegisterAccessFailed);
    // Faults is filled by position: the fourth flag makes register reads fail.
    board.SetFaults(SimBoard::Faults{false, false, false, true});
    EXPECT_EQ(board.ReadRegister(0x10, value), KsErr::HwPcieBoardRegisterAccessFailed);
    // The reads were 0x10, 0x0C, 0x08 twice, 0x40, 0x06 and 0x10 again: seven, the two failing
    // ones included.
    EXPECT_EQ(board.CountAccesses(SimBoard::Access::RegisterRead), 7u);
}

TEST(SimBoard, JoinsCommandPacketsIntoFramesAndRefusesOthers)
{
    SimBoard board(0, SimBoard::Settings());
    // 2000 bytes need two packets, so the board has to join them, and being a multiple of 4 they
    // come back without padding.
    std::vector<uint8_t> frame(2000);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i);
    const uint32_t length = uint32_t(frame.size());
    // A frame starts with its own length in little-endian order, here D0 07 00 00 for 2000; the
    // board needs it to match what the packets carry.
    for (int i = 0; i < 4; ++i)
        frame[i] = uint8_t(length >> (8 * i));
    for (const auto& packet : Packets(frame))
        EXPECT_EQ(board.Write(packet.data(), uint32_t(packet.size())), 0u);
    ASSERT_EQ(board.ReceivedFrames().size(), 1u);
    EXPECT_EQ(board.ReceivedFrames().at(0), frame);

    // A message-type packet, a continuation without its first packet, a length that the
    // header does not give.
    const auto packets = Packets(frame);
    const auto wrongType = Packets(frame, 12);
    // A refused packet is no failure of the write: each call returns 0 and only the board's
    // counter shows the refusal.
    EXPECT_EQ(board.Write(wrongType[0].data(), uint32_t(wrongType[0].size())), 0u);
    EXPECT_EQ(board.Write(packets[1].data(), uint32_t(packets[1].size())), 0u);
    // The header announces 1024 bytes, but only 100 are handed over.
    EXPECT_EQ(board.Write(packets[0].data(), 100), 0u);
    EXPECT_EQ(board.RefusedPackets(), 3u);
    EXPECT_EQ(board.ReceivedFrames().size(), 1u);

    // Here the third flag is set, which makes packet writes fail with a code, unlike the refusals
    // above.
    board.SetFaults(SimBoard::Faults{false, false, true, false});
    EXPECT_EQ(board.Write(packets[0].data(), uint32_t(packets[0].size())), KsErr::HwPcieBoardWriteFailed);
}

TEST(SimBoard, MessageFramesTravelInOneMessagePacketEach)
{
    SimBoard board(0, SimBoard::Settings());
    const std::vector<uint8_t> frame{9, 0, 0, 0, 1, 2, 3, 4, 0};
    board.SendMsgFrame(frame.data(), uint32_t(frame.size()));
    // One byte more than the 1020 a message packet can carry, so this frame is dropped and only
    // the first one is queued.
    std::vector<uint8_t> tooLong(1021, 1);
    board.SendMsgFrame(tooLong.data(), uint32_t(tooLong.size()));
    EXPECT_EQ(board.DroppedFrames(), 1u);
    ASSERT_EQ(board.PendingReads(), 1u);
    const std::vector<uint8_t> packet = ReadItem(board);
    ASSERT_EQ(packet.size(), 1024u);
    // Type 12, first, last, length field 1023; the payload is the frame, then zeros.
    EXPECT_EQ(Le32(packet.data()), 0x0C001BFFu);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), packet.begin() + 4));
    EXPECT_EQ(packet[4 + frame.size()], 0);
}

TEST(SimBoard, AReadWaitsUntilDataOrItsStop)
{
    SimBoard board(0, SimBoard::Settings());
    std::vector<uint8_t> buffer(66048);
    std::atomic<bool> stop{false};
    uint32_t length = 0;
    // The delay makes it likely that the read is already waiting when the block arrives; the test
    // passes in either order.
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::vector<uint8_t> block(2 * 1032, 7);
        board.PushDataBlock(block.data(), uint32_t(block.size()));
    });
    EXPECT_EQ(board.Read(buffer.data(), uint32_t(buffer.size()), length, stop), 0u);
    producer.join();
    EXPECT_EQ(length, 2064u);

    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The flag has to be set before the wake-up. The other way round, the reader could wake,
        // find it clear and go back to waiting.
        stop = true;
        board.WakeReader();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(board.Read(buffer.data(), uint32_t(buffer.size()), length, stop),
              KsErr::HwPcieBoardReadStopped);
    stopper.join();
    // A generous limit against the 20 ms delay, so a slow machine does not fail the test while a
    // missed stop would.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(length, 0u);
}

// Takes every message and does nothing with it.
struct IgnoringHandler : MsgHandler
{
    void Led(bool) override {}
    void GenericMsg(uint32_t, int32_t, StatusSeverity, int32_t, const std::string&) override {}
    void CmdAckMsg(uint32_t, int32_t, bool) override {}
    void CmdAckValueMsg(uint32_t, int32_t, bool, int64_t) override {}
// Writes one empty override. Header picks the parameter list and, through the matching
// KCOM_MSG_UNUSED_ macro, the statements that keep the compiler from warning about unused
// parameters.
#define IGNORE_OP(Kind, id, Payload, key, Header, Op)                                                        \
    void Op(KCOM_MSG_PARAMS_##Header const ::Payload&) override                                              \
    {                                                                                                        \
        KCOM_MSG_UNUSED_##Header                                                                             \
    }
#define KCOM_MSG_UNUSED_SeqUuid                                                                              \
    (void)seqNr;                                                                                             \
    (void)uuid;
#define KCOM_MSG_UNUSED_Seq (void)seqNr;
#define KCOM_MSG_UNUSED_None
    // Expands the list of message kinds with the macro above, so a kind added to that part of the
    // list gets its override here without an edit. The helper macros are removed right after it.
    KCOM_MSG_KINDS(KCOM_KIND_SKIP, IGNORE_OP)
#undef KCOM_MSG_UNUSED_None
#undef KCOM_MSG_UNUSED_Seq
#undef KCOM_MSG_UNUSED_SeqUuid
#undef IGNORE_OP
};

// Sends two encoded commands through the packet path and decodes both answers as the host would.
TEST(SimBoardFirmware, TheProbeSoftwareAnswersSystemInformationAndRegisterReads)
{
    SimBoard::Settings settings;
    settings.scenario = SimScenario::TwoUnits();
    settings.scenario.featurePage = SimScenario::FeaturePage("B7");
    SimBoard board(0, settings);
    auto firmware = std::make_unique<SimBoardFirmware>(board);
    // The firmware is waited for before the board takes it over, so the commands below do not meet
    // software that is still starting.
    ASSERT_TRUE(firmware->WaitRunning());
    board.SetSoftware(std::move(firmware));

    // Each command holds the program's command lock while it exists.
    uint32_t infoSeqNr = 0;
    std::vector<uint8_t> infoFrame;
    {
        KComCmd_GetSystemInfo info;
        // The number is copied out because the command is gone when the answer, which repeats it,
        // is checked.
        infoSeqNr = info.getSequenceNr();
        infoFrame = Frame(info);
    }
    for (const auto& packet : Packets(infoFrame))
        board.Write(packet.data(), uint32_t(packet.size()));
    // A scratch register of unit 0's probe-unit area.
    board.Probe().Write(0x0100, 0x1234, 0xFFFF);
    std::vector<uint8_t> readFrame;
    uint32_t readSeqNr = 0;
    {
        KComCmd_ProbeRegisterAccess read;
        // Bank 1, index 0 and address 0 name the register written above at 0x0100, so the answer
        // has to carry 0x1234. The single data element asks for one value.
        read.Payload().setBank(1);
        read.Payload().setIndex(0);
        read.Payload().setAddr(0);
        read.Payload().ResizeData(1);
        readSeqNr = read.getSequenceNr();
        readFrame = Frame(read);
    }
    for (const auto& packet : Packets(readFrame))
        board.Write(packet.data(), uint32_t(packet.size()));
    // Waits up to 500 times 10 ms, 5 s in all, and goes on as soon as both answers are queued. The
    // check after it keeps ReadItem from waiting on an empty queue.
    for (int i = 0; i < 500 && board.PendingReads() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(board.PendingReads(), 2u);

    // Overrides just the two expected answers and keeps their sequence numbers and content; other
    // messages fall to the empty overrides.
    struct Answers : IgnoringHandler
    {
        void SystemInfoMsg(uint32_t seqNr, const SystemInfo& payload) override
        {
            infoSeqNr = seqNr;
            info = payload;
        }
        void ProbeRegisterAccess(uint32_t seqNr, const ::ProbeRegisterAccess& payload) override
        {
            regSeqNr = seqNr;
            values.clear();
            for (const RegisterAccessData& d : payload.getData())
                values.push_back(d.getValue());
        }
        uint32_t infoSeqNr = 0, regSeqNr = 0;
        SystemInfo info;
        std::vector<uint32_t> values;
    };
    auto answers = std::make_unique<Answers>();
    // The decoder takes ownership of the handler, so this plain pointer is kept to look at it
    // afterwards; it is valid as long as the decoder lives.
    Answers* seen = answers.get();
    KComMsgDecoder decoder(std::move(answers));
    for (int i = 0; i < 2; ++i) {
        const std::vector<uint8_t> packet = ReadItem(board);
        ASSERT_EQ(packet.size(), 1024u);
        // Skips the 4-byte packet header and passes the whole payload; the decoder has to cope
        // with the zeros after the frame.
        EXPECT_EQ(decoder.Decode(packet.data() + 4, 1020), KComDecodeStatus::Ok);
    }
    EXPECT_EQ(seen->infoSeqNr, infoSeqNr);
    EXPECT_EQ(seen->info.getSerialNumber().substr(0, 2), "B7");
    EXPECT_EQ(seen->info.NrOfProbeUnitInfos(), 2u);
    EXPECT_EQ(seen->regSeqNr, readSeqNr);
    EXPECT_EQ(seen->values, std::vector<uint32_t>{0x1234});
}

TEST(SimBoardRack, SettingsLinesTakeTheirKeysOverTheDefaults)
{
    int channel = -1;
    SimBoard::Settings settings;
    // The line holds every key once. The ".golden" suffix sets bit 15 of the revision, so 2.1.7
    // becomes 0x02018007, and the image error is read as hexadecimal. The text after "#" is
    // ignored.
    ASSERT_TRUE(SimBoardRack::ParseLine(
        "3 units=2 serial=B3 fpga=2.1.7.golden software=4.5 silent=1 image=4.6 imageerror=105 # x", channel,
        settings));
    EXPECT_EQ(channel, 3);
    EXPECT_EQ(settings.scenario.units.size(), 2u);
    EXPECT_EQ(settings.scenario.featurePage, SimScenario::FeaturePage("B3"));
    EXPECT_EQ(settings.fpgaRevision, 0x02018007u);
    EXPECT_EQ(settings.softwareRevision, 0x0405);
    EXPECT_TRUE(settings.silent);
    EXPECT_EQ(settings.imageRevision, 0x0406);
    EXPECT_EQ(settings.imageError, 0x105u);

    // Unusable values leave the defaults standing: "x" is no revision, 300 does not fit the 8-bit
    // major number and "bogus" has no value. The settings still hold the first line's values here,
    // so the checks also show that each line starts from the defaults, with a serial made from the
    // channel.
    ASSERT_TRUE(SimBoardRack::ParseLine("1 fpga=x software=300.1 bogus", channel, settings));
    EXPECT_EQ(settings.scenario.featurePage, SimScenario::FeaturePage("SIMBOARD1"));
    EXPECT_EQ(settings.fpgaRevision, SimBoard::Settings().fpgaRevision);
    EXPECT_EQ(settings.softwareRevision, SimBoard::Settings().softwareRevision);
    // A line without a channel number at its start is turned down.
    EXPECT_FALSE(SimBoardRack::ParseLine("# comment", channel, settings));
    EXPECT_FALSE(SimBoardRack::ParseLine("x units=2", channel, settings));
}

} // namespace

TEST(SimBoardFirmware, TheIpMailboxReachesTheTargetIpOfTheBoardsFpga)
{
    SimBoard board(0, SimBoard::Settings());
    // Declared after the board it refers to, so it is destroyed first.
    SimBoardFirmware firmware(board);
    ASSERT_TRUE(firmware.WaitRunning());

    // A read of the ROM port of the IP behind lane 2 of unit 0, as the software's driver sends
    // it: the board's own target IP sees it (it answers once that lane is synchronised).
    const SimIpMailbox::Words request = SimIpMailbox::Packet(13, 2, 0, 0, {0x40 | SimTargetIp::kRomPort, 0});
    // In the first request byte 0x40 marks a read and the rest is the port address, which is why
    // the target is expected to see the bare port and a read.
    ASSERT_EQ(firmware.Ip().Receive(request.data(), request.size()), 0);
    std::vector<SimTargetIp::Request> seen;
    // The requests are copied out, so the checks below need no access to the target itself.
    board.Probe().WithTargetIp([&seen](SimTargetIp& ip) { seen = ip.Requests(); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].index, 2);
    EXPECT_EQ(seen[0].address, SimTargetIp::kRomPort);
    EXPECT_TRUE(seen[0].read);
}
