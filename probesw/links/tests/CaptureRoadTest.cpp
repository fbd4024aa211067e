/*
 * Takes a capture along its whole road on the simulated probe: configure, START, trigger, store in
 * probe memory, ask for the size, upload. The uploaded packets are unpacked and compared with
 * samples computed from the simulated pattern, so the result does not rest on what the probe
 * software says about itself. The run actions have to come in order: 1 starts, 4 asks for the size
 * of what is stored, and 5 transfers it. The second test leaves the road during the transfer with
 * action 6.
 */
#include "probesw/links/CaptureUnit.h"
#include "probesw/links/ControlVector.h"
#include "probesw/links/TriggerVector.h"
#include "probesw/links/tests/CaptureBench.h"

#include <gtest/gtest.h>

#include <cstring>

using capturecfg::Equation;

namespace {

constexpr uint32_t kSlot = 0; // FIFO configuration 1 takes the link's first slot

// Two captures of 64 samples, 16 before the trigger; the trigger: the
// counter on probe bits 0-7 reads 0x25.
CaptureUnitConfig CounterTrigger(int32_t uuid = CaptureBench::kCapture, int32_t index = 0)
{
    CaptureUnitConfig c = capturecfg::Default(uuid, CaptureBench::kLinkId, index);
    c.getDataGroupSettings().getTriggerSettings().getTriggerEquation().getAndEquation().AddSignalEquation(
        Equation(0, 1, "00100101"));
    return c;
}

// Copied with memcpy because packet bytes need not be aligned for a 32-bit read. The packet must
// hold at least 4 bytes.
uint32_t HeaderOf(const SimUploadSink::Packet& p)
{
    uint32_t h = 0;
    std::memcpy(&h, p.data(), 4);
    return h;
}

// The uuid is the second word, so the packet must hold at least 8 bytes.
uint32_t UuidOf(const SimUploadSink::Packet& p)
{
    uint32_t u = 0;
    std::memcpy(&u, p.data() + 4, 4);
    return u;
}

struct Unpacked
{
    std::vector<uint8_t> samples; // type 0
    std::vector<uint8_t> timing;  // type 1
    // Counts the packets that carry the last flag; one upload must have exactly one.
    std::size_t lastFlags = 0;
    // True if the flag is on the final packet and that packet carries samples.
    bool lastIsLast = false;
};

// Joins the data of all packets by type, in arrival order, and checks on the way that each one
// belongs to the capture with this uuid.
Unpacked Unpack(const std::vector<SimUploadSink::Packet>& packets, uint32_t uuid)
{
    Unpacked u;
    for (const auto& p : packets) {
        const uint32_t h = HeaderOf(p);
        EXPECT_EQ(UuidOf(p), uuid);
        EXPECT_EQ(h & 0x4000u, 0u); // no fixed size: the length field counts
        // The length field holds the packet's size less one, with the 8 header bytes counted:
        // 0x107 stands for 264 bytes, of which 256 are data.
        const std::size_t data = (h & 0x7FF) + 1 - 8;
        std::vector<uint8_t>& into = ((h >> 24) & 0xF) == 1 ? u.timing : u.samples;
        into.insert(into.end(), p.begin() + 8, p.begin() + 8 + data);
        if (h & 0x800)
            ++u.lastFlags;
    }
    // The check for an empty list comes first, since back() must not be called on one.
    u.lastIsLast = !packets.empty() && (HeaderOf(packets.back()) & 0x800) &&
                   ((HeaderOf(packets.back()) >> 24) & 0xF) == 0;
    return u;
}

// Each capture starts before samples ahead of its trigger, so a trigger must not be smaller than
// before. With trigger 37, 16 before and 64 samples, it covers samples 21 to 84.
std::vector<uint8_t> Predicted(const SimPattern& pattern, const std::vector<uint64_t>& triggers,
                               uint64_t before, uint64_t samples)
{
    std::vector<uint8_t> bytes;
    for (uint64_t trigger : triggers)
        for (uint64_t i = 0; i < samples; ++i)
            pattern.AppendBytes(trigger - before + i, bytes);
    return bytes;
}

} // namespace

TEST(CaptureRoadTest, ConfigureRunStoreAndUploadThePredictedSamples)
{
    CaptureBench cb;
    ASSERT_TRUE(cb.enabled);
    const CaptureUnitConfig config = CounterTrigger();
    const auto configured = cb.Bench().Answer(cb.Configure(config));
    EXPECT_TRUE(LinkBench::Acked(configured)) << LinkBench::Texts(configured);

    // The model sees the nibble, the vectors and the FIFO selection.
    ASSERT_TRUE(cb.Until(
        [&] { return cb.Ip().fifoSelect == ((0 << 4) | kSlot) && !cb.Ip().units[0].control.empty(); }));
    // A copy made once the FIFO selection and the control vector have arrived, so the checks below
    // all look at the same moment.
    SimTargetIp::Ip ip = cb.Ip();
    EXPECT_EQ(ip.units[0].written, CaptureUnit::kLoadBit);
    EXPECT_EQ(std::count(ip.commands.begin(), ip.commands.end(), 4), 2);
    EXPECT_EQ(ip.units[0].trigger, TriggerVectorBuilder(config).Build());
    EXPECT_EQ(ip.units[0].control, ControlVectorBuilder(config).Build());
    EXPECT_EQ(ip.units[0].control.size(), 14u);
    EXPECT_EQ(cb.Probe().MemWriterSlot(0, kSlot).commits, 1u);

    // A synchronised START: the START bit waits for the queue's start, which
    // writes it whole and then the synchronised start command.
    cb.Probe().WithTargetIp([](SimTargetIp& t) { t.ClearRequests(); });
    const auto started = cb.Bench().Answer(cb.Run(1, {CaptureBench::kCapture}, true));
    EXPECT_TRUE(LinkBench::Acked(started)) << LinkBench::Texts(started);
    EXPECT_TRUE(
        LinkBench::HasText(cb.Bench().Msgs().All(), "Link(5)::Capture-Unit(0): Capture(1) START requested."));
    std::vector<SimTargetIp::Request> writes;
    cb.Probe().WithTargetIp([&](SimTargetIp& t) {
        for (const auto& r : t.Requests()) {
            // The latch and the start command share address 0x07, so the value has to be compared
            // too. Latches and reads are left out because they are not part of the start.
            const bool statusLatch = r.address == 0x07 && r.values == std::vector<uint8_t>{1};
            if (!r.read && !statusLatch)
                writes.push_back(r);
        }
    });
    // The nibble written whole (the START bit alone), then command 2.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].address, 0x08);
    EXPECT_EQ(writes[0].values, std::vector<uint8_t>{CaptureUnit::kStartBit});
    EXPECT_EQ(writes[1].address, 0x07);

    // Unasked states at 2 -> 3 (triggered: 2) and 4 -> 6 (stored: 4).
    ASSERT_TRUE(cb.WaitReported(CaptureBench::kCapture, KComCaptureState::Stored));
    const std::vector<KComCaptureState> reported = cb.Reported(CaptureBench::kCapture);
    // Nothing was reported unasked before the trigger, neither Idle nor Running.
    EXPECT_EQ(reported.front(), KComCaptureState::Triggered);
    const auto state = cb.State(CaptureBench::kCapture);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->getState(), KComCaptureState::Stored);
    EXPECT_EQ(state->getCaptureNr(), 2);
    EXPECT_TRUE(LinkBench::HasText(
        cb.Bench().Msgs().All(),
        "Link(5)::Capture-Unit(0): Transfer of samples from IP to probe memory Completed."));
    const SimCaptureRecord record = cb.Probe().StoredCaptures(0, kSlot);
    // 0x25 is 37, and an 8-bit counter reads it again 256 samples later, at 293, when the first
    // capture has long ended at sample 84.
    EXPECT_EQ(record.triggers, (std::vector<uint64_t>{37, 293}));

    // Upload: the size, then the transfer.
    const auto sized = cb.Bench().Answer(cb.Run(4, {CaptureBench::kCapture}));
    ASSERT_FALSE(sized.empty());
    EXPECT_EQ(sized.back().kind, "CmdAckValue");
    EXPECT_EQ(sized.back().value, 320); // 2 captures * 8 * ((64 * 16 >> 6) + 4)
    // Forgets earlier writes, so those found in 0x70 to 0x7F below belong to the transfer.
    cb.Probe().ClearLog();
    EXPECT_TRUE(LinkBench::Acked(cb.Bench().Answer(cb.Run(5, {CaptureBench::kCapture}))));
    ASSERT_TRUE(cb.WaitReported(CaptureBench::kCapture, KComCaptureState::Finished));
    EXPECT_TRUE(cb.links.WaitText("Link(5)::Capture-Unit(0): Capture DONE."));
    EXPECT_FALSE(cb.Probe().WritesIn(SimProbe::kMemory, 0, 0x70, 0x7F).empty());
    const SimFifoReader::Slot upload = cb.Probe().FifoReaderSlot(0, kSlot);
    EXPECT_EQ(upload.starts, 1u);
    EXPECT_EQ(upload.uuid, 1u);
    // Both counts are less one: 8 words of timing are 64 bytes and 32 words of samples are 256,
    // together the 320 bytes announced.
    EXPECT_EQ(upload.infoWordsMinus1, 7u);
    EXPECT_EQ(upload.sampleWordsMinus1, 31u);

    const Unpacked data = Unpack(cb.Probe().TakeUploadPackets(), 1);
    EXPECT_EQ(data.lastFlags, 1u);
    EXPECT_TRUE(data.lastIsLast);
    const SimPattern pattern = cb.Pattern();
    const std::vector<uint8_t> expected = Predicted(pattern, {37, 293}, 16, 64);
    EXPECT_EQ(data.samples, expected);
    EXPECT_EQ(data.samples.size() + data.timing.size(), 320u);
    ASSERT_EQ(data.timing.size(), 64u);
    EXPECT_EQ(data.timing[0], 37);
    // The sample at the trigger position shows the trigger: counter 0x25.
    EXPECT_EQ(data.samples[2 * 16], 0x25);
    EXPECT_TRUE(cb.Ip().notes.empty()) << cb.Ip().notes.front();
    EXPECT_EQ(cb.State(CaptureBench::kCapture)->getState(), KComCaptureState::Finished);
}

TEST(CaptureRoadTest, AbortDuringTheTransferEndsInReportedState8)
{
    CaptureBench cb;
    ASSERT_TRUE(cb.enabled);
    SimFifoReader::Faults slow;
    // So many polls keep the transfer busy until the abort arrives.
    slow.polls = 1000000;
    cb.Probe().SetUploadFaults(slow);
    ASSERT_TRUE(LinkBench::Acked(cb.Bench().Answer(cb.Configure(CounterTrigger()))));
    ASSERT_TRUE(cb.UntilState(CaptureBench::kCapture, KComCaptureState::Idle));
    ASSERT_TRUE(LinkBench::Acked(cb.Bench().Answer(cb.Run(1, {CaptureBench::kCapture}))));
    ASSERT_TRUE(cb.WaitReported(CaptureBench::kCapture, KComCaptureState::Stored));
    cb.Bench().Answer(cb.Run(4, {CaptureBench::kCapture}));
    cb.Bench().Answer(cb.Run(5, {CaptureBench::kCapture}));
    // The reader must have started first, or there would be no running transfer for action 6 to
    // abort.
    ASSERT_TRUE(cb.Until([&] { return cb.Probe().FifoReaderSlot(0, kSlot).starts == 1; }));
    EXPECT_EQ(cb.State(CaptureBench::kCapture)->getState(), KComCaptureState::Uploading);
    EXPECT_TRUE(LinkBench::Acked(cb.Bench().Answer(cb.Run(6, {CaptureBench::kCapture}))));
    ASSERT_TRUE(cb.WaitReported(CaptureBench::kCapture, KComCaptureState::TransferAborted));
    EXPECT_EQ(cb.State(CaptureBench::kCapture)->getState(), KComCaptureState::TransferAborted);
    const Unpacked data = Unpack(cb.Probe().TakeUploadPackets(), 1);
    EXPECT_EQ(data.lastFlags, 1u); // the abort still ends the host's transfer
    // A full upload would bring 2 captures of 64 samples at 2 bytes, which is 256.
    EXPECT_LT(data.samples.size(), 256u);
}
