#include "platform/probe/SimCaptureIp.h"
#include "platform/probe/SimPattern.h"
#include "platform/probe/SimProbe.h"
#include "platform/probe/SimUploadSink.h"
#include "probesw/core/RegBlock.h"
#include "probesw/links/CaptureFifo.h"
#include "probesw/links/CaptureFifoCtl.h"
#include "probesw/links/TransferParams.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uint32_t Word(const SimUploadSink::Packet& p, std::size_t at)
{
    uint32_t w = 0;
    std::memcpy(&w, p.data() + at, 4);
    return w;
}

} // namespace

TEST(SimPatternTest, EverySignalIsItsDocumentedFunctionOfTime)
{
    const SimPattern p(16, SimPattern::DefaultSignals(16, 0));
    EXPECT_EQ(SimPattern::Mix(0, 0), 0xE220A8397B1DCDAFull); // SplitMix64's first output from 0
    for (uint64_t t : {0ull, 6ull, 0x125ull, 99999ull}) {
        const uint16_t w = p.Sample(t)[0];
        EXPECT_EQ(w & 0xFF, t & 0xFF) << t;
        EXPECT_EQ((w >> 8) & 0xF, 1u << (t % 4)) << t;
        EXPECT_EQ(w >> 12, SimPattern::Mix(0, t) & 0xF) << t;
        EXPECT_EQ(p.Bit(t, 8 + t % 4), true);
    }
    // 20 probes: two words, the random bus reaching into the second.
    const SimPattern wide(20, SimPattern::DefaultSignals(20, 7));
    ASSERT_EQ(wide.Sample(3).size(), 2u);
    EXPECT_EQ(wide.Sample(3)[1], (SimPattern::Mix(7, 3) >> 4) & 0xF);
    std::vector<uint8_t> bytes;
    wide.AppendBytes(3, bytes);
    EXPECT_EQ(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 3); // little-endian, word 0 first
}

TEST(SimUploadSinkTest, TimingRecordsThenSamplesWithTheLastFlagAtTheEnd)
{
    SimCaptureRecord record;
    record.samplesPerCapture = 600;
    record.triggerPosition = 10;
    record.pattern = SimPattern(16, SimPattern::DefaultSignals(16, 0));
    record.triggers = {42};
    const auto packets = SimUploadSink::BuildUpload(0xABCD, record, 1, 1200);
    ASSERT_EQ(packets.size(), 3u);
    // Type 1: one 32-byte timing record, first packet of the upload.
    EXPECT_EQ(Word(packets[0], 0), (1u << 24) | (1u << 12) | (8 + 32 - 1));
    EXPECT_EQ(Word(packets[0], 4), 0xABCDu);
    EXPECT_EQ(Word(packets[0], 8), 42u);       // trigger time
    EXPECT_EQ(Word(packets[0], 8 + 12), 600u); // samples per capture
    EXPECT_EQ(Word(packets[0], 8 + 16), 10u);  // trigger position
    // Type 0: 1024 bytes, then the 176 left with the last flag.
    EXPECT_EQ(Word(packets[1], 0), 8u + 1024 - 1);
    EXPECT_EQ(Word(packets[2], 0), (1u << 11) | (8 + 176 - 1));
    const std::vector<uint8_t> samples = record.CaptureBytes(0);
    ASSERT_EQ(samples.size(), 1200u);
    EXPECT_EQ(samples[0], 32); // the first sample is at trigger - triggerPosition
    EXPECT_EQ(std::memcmp(packets[1].data() + 8, samples.data(), 1024), 0);
    EXPECT_EQ(std::memcmp(packets[2].data() + 8, samples.data() + 1024, 176), 0);
    EXPECT_EQ(packets[2][8 + 176], 0); // the rest of the slot is 0

    // Nothing to send still ends the transfer.
    const auto empty = SimUploadSink::BuildUpload(1, SimCaptureRecord{}, 0, 0);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(Word(empty[0], 0), (1u << 12) | (1u << 11) | 7u);
}

namespace {

// The samples AppendBytes gives, one at a time: what the fast paths must reproduce.
std::vector<uint8_t> SlowRows(const SimPattern& p, uint64_t t0, uint64_t rows)
{
    std::vector<uint8_t> bytes;
    for (uint64_t t = t0; t < t0 + rows; ++t)
        p.AppendBytes(t, bytes);
    return bytes;
}

// A pattern with signals that cross word boundaries, overlap, reach past the probes and are
// wider than 64 bits; 45 probes make 3-word (6-byte) rows, which straddle the packets.
SimPattern Awkward()
{
    return SimPattern(45, {{0, 8, SimSignal::kCounter, 3},
                           {5, 13, SimSignal::kWalkingOne, 1},
                           {14, 70, SimSignal::kRandom, 99},
                           {40, 9, SimSignal::kCounter, 250}});
}

struct Unpacked
{
    std::vector<uint8_t> timing;
    std::vector<uint8_t> samples;
    std::vector<uint32_t> headers;
};

Unpacked UnpackAll(const std::vector<SimUploadSink::Packet>& packets)
{
    Unpacked u;
    for (const auto& p : packets) {
        const uint32_t header = Word(p, 0);
        u.headers.push_back(header);
        const std::size_t bytes = (header & 0x7FF) + 1 - 8;
        auto& to = ((header >> 24) & 0xF) == 1 ? u.timing : u.samples;
        to.insert(to.end(), p.begin() + 8, p.begin() + 8 + long(bytes));
    }
    return u;
}

} // namespace

TEST(SimPatternTest, RowsMadeWordWiseEqualTheSamplesOneByOne)
{
    for (const SimPattern& p : {Awkward(), SimPattern(16, SimPattern::DefaultSignals(16, 5)),
                                SimPattern(128, SimPattern::DefaultSignals(128, 7)), SimPattern(3, {})}) {
        const uint64_t t0 = 0xFFFFFFF0ull;
        std::vector<uint8_t> fast(std::size_t(300) * p.Words() * 2, 0xEE);
        p.FillRows(t0, 300, fast.data());
        EXPECT_EQ(fast, SlowRows(p, t0, 300)) << p.NrProbes() << " probes";
    }
}

TEST(SimUploadStreamTest, PacketsMadeOnDemandHoldEveryCapturesSamplesAndZerosBeyond)
{
    SimCaptureRecord record;
    record.samplesPerCapture = 400;
    record.triggerPosition = 7;
    record.pattern = Awkward();
    record.triggers = {100, 5000, 90000};
    // Four captures of 3000 bytes: the record holds three, of 2400 bytes each.
    SimUploadStream upload(0x77, record, 4, 3000);
    ASSERT_EQ(upload.TotalPackets(), 1u + 12u); // 128 bytes of timing, 12000 of samples
    std::vector<SimUploadSink::Packet> packets;
    SimUploadSink::Packet p;
    while (upload.Next(p.data()))
        packets.push_back(p);
    ASSERT_EQ(packets.size(), 13u);
    EXPECT_TRUE(upload.Finished());

    const Unpacked u = UnpackAll(packets);
    std::vector<uint8_t> expected;
    for (uint64_t trigger : record.triggers) {
        std::vector<uint8_t> rows = SlowRows(record.pattern, trigger - 7, 400);
        rows.resize(3000, 0);
        expected.insert(expected.end(), rows.begin(), rows.end());
    }
    expected.resize(12000, 0);
    EXPECT_EQ(u.samples, expected);
    ASSERT_EQ(u.timing.size(), 128u);
    EXPECT_EQ(u.timing[32 + 0], 5000 & 0xFF);
    EXPECT_EQ(u.timing[32 + 1], 5000 >> 8);
    EXPECT_EQ(u.headers.front() & (1u << 12), 1u << 12);
    for (std::size_t i = 0; i + 1 < u.headers.size(); ++i)
        EXPECT_EQ(u.headers[i] & (1u << 11), 0u) << i;
    EXPECT_EQ(u.headers.back(), (1u << 11) | (8 + 12000 % 1024 - 1));
}

TEST(SimUploadStreamTest, FaultsShortenTheUploadOrCorruptOnePacket)
{
    SimCaptureRecord record;
    record.samplesPerCapture = 1024;
    record.pattern = SimPattern(16, SimPattern::DefaultSignals(16, 0));
    record.triggers = {0};
    SimUploadFaults faults;
    faults.shortBy = 1100;
    faults.corruptPacket = 2;
    SimUploadStream upload(1, record, 1, 2048, faults);
    EXPECT_EQ(upload.SampleBytes(), 948u);
    std::vector<SimUploadSink::Packet> packets;
    SimUploadSink::Packet p;
    while (upload.Next(p.data()))
        packets.push_back(p);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ((Word(packets[0], 0) >> 24) & 0xF, 1u);
    // The second packet would be type 0: it goes out as type 2, still with the last flag.
    EXPECT_EQ(Word(packets[1], 0), (2u << 24) | (1u << 11) | (8 + 948 - 1));
    EXPECT_EQ(std::memcmp(packets[1].data() + 8, record.CaptureBytes(0).data(), 948), 0);
}

TEST(SimUploadSinkTest, AHostThatDrainsTheUploadsHoldsTheDoneBitBackUntilItHasReadTheLast)
{
    SimProbe probe;
    int ready = 0;
    probe.SetUploadConsumer([&] { ++ready; });
    SimCaptureRecord record;
    record.samplesPerCapture = 32768; // 64 KiB of 16-bit samples
    record.pattern = SimPattern(16, SimPattern::DefaultSignals(16, 0));
    record.triggers = {0};
    probe.StoreCaptures(0, 2, record);
    RegBlock regs;
    regs.SetWriteCallback(&SimProbe::RegWrite, &probe);
    regs.SetReadCallback(&SimProbe::RegRead, &probe);
    CaptureFifoCtl ctl(regs);
    TransferParams t;
    t.infoWords = 4;
    t.sampleWords = 65536 / 8;
    t.uuid = 9;
    CaptureFifo fifo;
    fifo.slot = 2;
    ctl.Program(t, fifo);
    EXPECT_EQ(ready, 1);

    std::vector<uint8_t> slots(64 * SimUploadSink::kSlotBytes);
    EXPECT_EQ(probe.PullUpload(slots.data(), 64), 64u); // the timing packet and 63 of samples
    EXPECT_FALSE(ctl.IsDone(2));
    // The rest: one packet, the block ends after it though more slots are offered.
    EXPECT_EQ(probe.PullUpload(slots.data(), 64), 1u);
    EXPECT_EQ(slots[1] & 0x08, 0x08); // last flag (bit 11)
    EXPECT_TRUE(ctl.IsDone(2));
    EXPECT_EQ(probe.PullUpload(slots.data(), 64), 0u);

    // An abort before anything was read: one empty packet with the first and last flags.
    ctl.Program(t, fifo);
    ctl.Abort(2);
    EXPECT_TRUE(ctl.IsDone(2));
    EXPECT_EQ(probe.PullUpload(slots.data(), 64), 1u);
    EXPECT_EQ(Word(*reinterpret_cast<const SimUploadSink::Packet*>(slots.data()), 0),
              (1u << 12) | (1u << 11) | 7u);
}
