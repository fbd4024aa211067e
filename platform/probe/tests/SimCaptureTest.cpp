#include "platform/probe/SimCaptureIp.h"
#include "platform/probe/SimPattern.h"
#include "platform/probe/SimUploadSink.h"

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
